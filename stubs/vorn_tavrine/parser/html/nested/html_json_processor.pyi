from typing import Any

from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.parser.html.nested.nested_element import (
    NestedElement as NestedElement
)
from vorn_tavrine.utils.html_constants import (
    ContentDataKeys as ContentDataKeys,
    ErrorMessage as ErrorMessage,
    HTMLTags as HTMLTags,
    ItemDataKeys as ItemDataKeys,
    MetaDataKeys as MetaDataKeys,
    Structure as Structure,
    TableConstants as TableConstants
)


FORMATTING_TAGS: dict = ...

SPACING: str = '    '

PARAGRAPH: str = 'paragraph'

TITLE: str = 'title'

TABLE: str = 'table'

class HTMLJsonProcessor:
    """
    Walks the nested node tree of one web page into a title element and numbered text, media and
    table elements whose metadata records the links, lists, formats and groups they stood in.
    """

    def __init__(self) -> None:
        """A processor with ``element_id`` 1 and an empty ``processor_result``."""

    def process_item(self, item: list[dict[str, Any]]) -> list[Element]:
        """
        The elements of one page's node list; an empty list when any node fails (logged).
        """

    def add_title_element(self, item: list[dict[str, Any]]) -> None:
        """
        Emits the page-title element from the first node's metadata, or logs that there is none.
        """

    def extract_data(self, current: dict[str, Any], data: NestedElement) -> None:
        """Hands one node to the table, media, text or element handling."""

    def handle_table_data(self, current: dict[str, Any], data: NestedElement) -> None:
        """Emits one element per block of a table node."""

    def handle_media_data(self, current: dict[str, Any], data: NestedElement) -> None:
        """Emits the element of a media node."""

    def handle_string_content(self, current: dict[str, Any], data: NestedElement) -> None:
        """Emits the element of a text node."""

    def handle_other_cases(self, current: dict[str, Any], data: NestedElement) -> None:
        """Records an element node's tag, then walks its children."""

    def handle_current_tag(self, current: dict[str, Any], data: NestedElement) -> tuple[NestedElement, dict[str, Any]]:
        """
        Records the node's structure, list, group or link on ``data``; gives the children's arguments.
        """

    def handle_content(self, current: dict[str, Any], data: NestedElement, args: dict[str, Any]) -> None:
        """Walks the node's children, each with its own deep copy of ``data``."""

    def add_result(self, data: NestedElement) -> None:
        """
        Numbers ``data`` and appends its plain element to ``processor_result``.
        """

    def add_link(self, data: NestedElement) -> NestedElement:
        """Writes the text as a link when the element lies inside one."""

    def add_index(self, data: NestedElement) -> NestedElement:
        """Puts the list-item prefix before the first element of a list item."""

    def handle_media(self, current: dict[str, Any], data: NestedElement) -> NestedElement:
        """Sets the media structure and the text "[alt ...](source)"."""

    def handle_table(self, current: dict[str, Any], data: NestedElement) -> list[NestedElement]:
        """The table's blocks as pipe-table elements."""

    def print_row(self, row: list[str], col_size: list[int] | None = None) -> str:
        """One row line, cells filled to their widths."""

    def print_table_separator(self, row: list[int]) -> str:
        """The separator line for the width list ``row``."""
