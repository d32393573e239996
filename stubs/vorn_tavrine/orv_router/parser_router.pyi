from typing import Any

from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.parser_type import ParserType as ParserType
import vorn_tavrine.orv_router.base_orv_router
from vorn_tavrine.orv_router.base_orv_router import (
    BaseORVRouter as BaseORVRouter
)


PARSER_TYPE_KEY: str = 'parser_type'

PDF: str = 'pdf'

DOCX: str = 'docx'

PPTX: str = 'pptx'

XLSX: str = 'xlsx'

HTML: str = 'html'

CSV: str = 'csv'

TXT: str = 'txt'

AUDIO: str = 'audio'

VIDEO: str = 'video'

IMAGE: str = 'image'

GOOGLE_DOCS: str = 'google_docs'

class ParserRouter(vorn_tavrine.orv_router.base_orv_router.BaseORVRouter):
    """
    Routes loaded elements to a parser kind by the `source_type` of the first element.
    """

    def __init__(self) -> None:
        """
        Creates the router's logger and its `source_type_to_parser_type` table.
        """

    def route(self, source: str | list[dict[str, Any]], *args: Any, **kwargs: Any) -> dict[str, ParserType]:
        """
        {"parser_type": kind} for the element mappings `source`, or for those stored in the
        element-list file whose path `source` is: the kind of the first element's `source_type`, or
        UNCATEGORIZED (with a warning for a source that cannot be read or converted, or is empty).
        Further arguments are ignored.
        """
