from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.utils.html_constants import (
    HTMLTags as HTMLTags,
    ItemDataKeys as ItemDataKeys,
    TableConstants as TableConstants
)


class FlatTableUtils:
    """
    Turns the row elements of one HTML table into dense grids of cell texts, one per run of header rows, each starting with exactly one header row. One instance serves one table at a time.
    """

    def __init__(self) -> None:
        """Starts with no columns and no open row spans."""

    def generate_tables(self, content: list[Element]) -> list[list[list[str]]]:
        """The tables of the row elements; an error prints one line and gives []."""

    def filter_table(self, table_content: list[Element]) -> tuple[list[Element], list[Element]]:
        """
        The row elements (tag path holding "tr") and all other elements, each in order.
        """

    def find_and_update_table_media(self, table_element: Element, elements: list[Element]) -> tuple[Element, list[Element]]:
        """
        A copy of the table element with the media of the elements it shows, and those elements.
        """
