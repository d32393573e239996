"""``build_modality_converter``: one converter from its modalities, task and approach."""

from __future__ import annotations

from typing import Any

from vorn_multimodal.constants import Modality, ModalityConverterApproach, ModalityConverterTask
from vorn_multimodal.modality_converter.audio_to_text.audio_to_text import (
    BaseAudioToText,
    WhisperAudioToText,
    YouTubeTranscriptAudioToText,
)

__all__ = ["build_modality_converter"]


def build_modality_converter(
    *,
    source_modality: Modality,
    target_modality: Modality,
    task_type: ModalityConverterTask,
    approach_type: ModalityConverterApproach | str,
    preset: str | None = None,
    **kwargs: Any,
) -> BaseAudioToText:
    """Build the converter for an approach; unknown combinations raise ValueError."""
    if (Modality(source_modality), Modality(target_modality), ModalityConverterTask(task_type)) != (
        Modality.AUDIO,
        Modality.TEXT,
        ModalityConverterTask.TRANSCRIPT,
    ):
        raise ValueError(f"No converter from {source_modality} to {target_modality} for task {task_type}")
    try:
        approach = ModalityConverterApproach(approach_type)
    except ValueError:
        raise ValueError(f"Unknown approach type: {approach_type}") from None
    if approach is ModalityConverterApproach.YOUTUBE:
        return YouTubeTranscriptAudioToText(preset=preset, **kwargs)
    if approach is ModalityConverterApproach.WHISPER:
        return WhisperAudioToText(preset=preset, **kwargs)
    from vorn_multimodal import testing

    return testing.build_scripted_audio_to_text(preset=preset, **kwargs)
