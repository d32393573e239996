"""``HybridVideoToCaption``: a captioner built from a preset, a vision-language
captioner configuration and an audio transcriber configuration.

Model ids name a provider and a model ("provider/name"). Hosted providers
cannot be reached here (``ConnectionError`` when captioning); the provider
"scripted" answers from a captioner registered in :mod:`vorn_multimodal.testing`.
"""

from __future__ import annotations

from enum import StrEnum
from typing import Any

from vorn_multimodal.modality_converter.schema import TextResult
from vorn_multimodal.modality_converter.video_to_text.video_to_caption.video_to_caption import BaseVideoToCaption

__all__ = ["HybridPreset", "HybridVideoToCaption"]


class HybridPreset(StrEnum):
    E2E_LM_ONLY = "e2e_lm_only"
    E2E_AUDIO_DRIVEN = "e2e_audio_driven"
    KALMIR_E2E_AUDIO_DRIVEN = "kalmir_e2e_audio_driven"


_AUDIO_DRIVEN = (HybridPreset.E2E_AUDIO_DRIVEN, HybridPreset.KALMIR_E2E_AUDIO_DRIVEN)


class HybridVideoToCaption(BaseVideoToCaption):
    """Captions with a language model alone, or lets a transcription drive the
    segmentation (the audio-driven presets)."""

    def __init__(
        self,
        preset_name: HybridPreset,
        video_captioner_kwargs: dict[str, Any] | None = None,
        transcriber_kwargs: dict[str, Any] | None = None,
    ) -> None:
        self.preset_name = HybridPreset(preset_name)
        self.video_captioner_kwargs = dict(video_captioner_kwargs or {})
        self.transcriber_kwargs = dict(transcriber_kwargs or {})
        # True when the captioner reports times as fractions of the video's
        # length, which are then turned into seconds.
        self.denormalize_time = False

    def __repr__(self) -> str:
        return f"{type(self).__name__}(preset_name={self.preset_name!s})"

    @classmethod
    def from_preset(
        cls,
        preset_name: HybridPreset,
        video_captioner_kwargs: dict[str, Any] | None = None,
        transcriber_kwargs: dict[str, Any] | None = None,
    ) -> HybridVideoToCaption:
        return cls(preset_name, video_captioner_kwargs, transcriber_kwargs)

    def _model_id(self) -> str | None:
        if self.preset_name in _AUDIO_DRIVEN:
            return self.transcriber_kwargs.get("model_id")
        return (self.video_captioner_kwargs.get("lm_invoker_kwargs") or {}).get("model_id")

    async def convert(self, source: str, **kwargs: Any) -> TextResult:
        model_id = self._model_id()
        if not model_id:
            raise ValueError(f"No model id for preset {self.preset_name}")
        provider, _, name = str(model_id).partition("/")
        if provider != "scripted":
            raise ConnectionError(f"The model {model_id} cannot be reached from this machine")
        from vorn_multimodal import testing

        return await testing.scripted_video_to_caption(name).caption(self, source)
