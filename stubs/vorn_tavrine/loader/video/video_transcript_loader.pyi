from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata
)
from vorn_tavrine.loader.video.video_loader_utils import (
    convert_video_to_audio_bytes as convert_video_to_audio_bytes,
    is_supported_video_file as is_supported_video_file
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


UNCATEGORIZED_TEXT: str = 'uncategorized'

VIDEO: str = 'video'

class VideoTranscriptLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads the speech of a video file into one element per transcript segment, through an ordered list of speech-to-text converters: the first that does not fail gives the transcript.
    """

    def __init__(self, converter_configs: list[dict[str, Any]] | None = None) -> None:
        """
        ``converter_configs``: the converter configurations tried in order (the list itself is kept, an empty one included), or None for the default (Whisper, with OPENAI_API_KEY as its API key when set, read now). Each configuration holds "approach_type" and optionally "preset" and "kwargs" (further builder arguments). No converter is built here.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Transcribes the video's audio track (16 kHz mono WAV, as base64 text) into one element per segment, with its start_time, end_time and lang_id in the metadata.

        Options (keyword arguments): ``converter_configs`` (default None): the converter configurations for this call instead of the instance's (an empty list included); ``original_source`` (default None): the source recorded in the metadata, when given and not empty.
        """
