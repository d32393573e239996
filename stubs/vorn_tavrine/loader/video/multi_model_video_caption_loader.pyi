from typing import Any

import vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption
from vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption import (
    HybridPreset
)

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.video.video_caption_loader import (
    VideoCaptionLoader as VideoCaptionLoader
)


class MultiModelVideoCaptionLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Captions a video with a hybrid video-to-caption converter built for each call from a preset and the captioner and transcriber configurations, through a VideoCaptionLoader.
    """

    REQUIRED_KWARGS_BY_PRESET: dict = ...

    def __init__(self, model_api_keys: dict[str, str] | None = None, default_preset_name: HybridPreset | None = None, default_video_captioner_kwargs: dict[str, Any] | None = None, default_video_transcriber_kwargs: dict[str, Any] | None = None) -> None:
        """
        Keeps the API keys by model id and the default preset and configurations (used, as one set, only by a call that names no preset and no configuration), and sets the logger, named after the concrete class.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Builds the converter for this call, captions the video with a VideoCaptionLoader and gives its elements that have text.

        Options (keyword arguments): ``preset_name`` (default None): the HybridPreset of this call; ``video_captioner_kwargs`` (default None): the captioner configuration (``model_id``, optionally ``api_key`` and ``lm_invoker_kwargs``, and the captioner's own options); ``video_transcriber_kwargs`` (default None): the transcriber configuration (``model_id``, optionally ``api_key``, and the transcriber's own options); ``segment_level_elements`` (default False): one element per segment when true; ``original_source`` (default: ``source``): the source recorded in the metadata.
        """
