from typing import Any

from vorn_tavrine.loader.html.utils.html_utils import (
    is_html_json as is_html_json
)
from vorn_tavrine.loader.image.image_loader import (
    ImageLoader as ImageLoader
)
from vorn_tavrine.loader.txt.txt_loader import TXTLoader as TXTLoader
from vorn_tavrine.loader.video.video_loader_utils import (
    is_supported_video_file as is_supported_video_file
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.loader_type import LoaderType as LoaderType
import vorn_tavrine.orv_router.base_orv_router
from vorn_tavrine.orv_router.base_orv_router import (
    BaseORVRouter as BaseORVRouter
)


LOADER_TYPE_KEY: str = 'loader_type'

PDF: str = 'pdf'

DOCX: str = 'docx'

PPTX: str = 'pptx'

XLSX: str = 'xlsx'

HTML: str = 'html'

CSV_VARIANTS: list = ['csv', 'tsv', 'psv', 'ssv']

JSON: str = 'json'

class LoaderRouter(vorn_tavrine.orv_router.base_orv_router.BaseORVRouter):
    """
    Routes a local file or a YouTube link to a loader kind: by link pattern, extension (any letter
    case), the keys of a ".json" file, and the audio, video, image and text probes.
    """

    def __init__(self) -> None:
        """
        Creates the router's logger and the text and image loaders it probes with.
        """

    def route(self, source: str, *args: Any, **kwargs: Any) -> dict[str, LoaderType]:
        """
        {"loader_type": kind} for `source`: AUDIO_LOADER for a YouTube link, the kind of an existing
        regular file, else UNCATEGORIZED. Further arguments are ignored.
        """
