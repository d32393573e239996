from typing import Any

from vorn_multimodal.modality_converter.video_to_text.video_to_caption.video_to_caption import (
    BaseVideoToCaption
)

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata
)
from vorn_tavrine.loader.video.video_loader_utils import (
    extract_video_frame_at_timestamp as extract_video_frame_at_timestamp
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


VIDEO: str = 'video'

VIDEO_ELEMENT_METADATA: str = 'video'

class VideoCaptionLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a video into video elements from a video-to-caption converter's segments, with the keyframe images captured from the video as base64 PNG media.
    """

    def __init__(self, video_to_caption: BaseVideoToCaption, segment_level_elements: bool = False) -> None:
        """
        Keeps the converter and the default output mode (True: one element per segment; False: one element for the whole video), and sets the logger, named after the concrete class.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Captions the video with the converter and gives its video elements (earlier elements are not carried on).

        Options (keyword arguments): ``segment_level_elements`` (default: the constructor's setting): one element per segment when true, one element for the whole video when false; ``original_source`` (default None): the source recorded in the metadata, when given and not empty (the frames are always read from ``source``).
        """
