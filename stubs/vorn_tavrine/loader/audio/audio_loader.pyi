from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


UNCATEGORIZED_TEXT: str = 'uncategorized'

AUDIO: str = 'audio'

class AudioLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads an audio file or a YouTube link into one transcript element per segment, through an ordered list of speech-to-text converters: the first that does not fail gives the transcript.
    """

    def __init__(self, converter_configs: list[dict[str, Any]] | None = None, converter_api_keys: dict[str, str] | None = None) -> None:
        """
        ``converter_configs``: the converter configs tried in order (the list itself is kept), or None for the defaults (YouTube, then Whisper with OPENAI_API_KEY, read now). Each config holds "approach_type" and optionally "preset" and "kwargs" (further builder arguments, "api_key" among them). ``converter_api_keys``: fallback API keys by approach type, used for a config whose kwargs hold no "api_key". No converter is built here.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Transcribes the audio file or link into one element per transcript segment, with its start_time, end_time and lang_id.

        Options (keyword arguments): ``original_source`` (default None): the source recorded in the metadata, when given and not empty; ``converter_configs`` (default None): the converter configs for this call instead of the instance's (an empty list included); ``converter_api_keys`` (default None): API keys by approach type laid over the instance's for this call.
        """
