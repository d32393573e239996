import parsel

from vorn_tavrine.loader.html.utils.string_utils import (
    StringUtils as StringUtils
)
from vorn_tavrine.utils.html_constants import (
    HTMLTags as HTMLTags,
    TableConstants as TableConstants
)


class TableUtils:
    """
    Builds the grid of one HTML table element (spans expanded), the type of each row and the text width of each column, and draws such a table as text.
    """

    def __init__(self, table_selector: parsel.Selector) -> None:
        """Keeps the table element to read; no columns and no open row spans yet."""

    def get_table(self) -> dict:
        """
        {"table_meta": {"table_row_type": [...], "max_char_count_per_column": [...]}, "table_content": grid}; an error prints one line and gives empty parts.
        """

    def extract_table(self) -> list[list[str]]:
        """The table's grid of cell texts, spans expanded."""

    def extract_table_row_type(self) -> list[str]:
        """The type of each table row, in order."""

    def get_row_type(self, row: parsel.Selector) -> str:
        """"header", "body" or "footer" for one table row."""

    def update_col_count(self, row_cells: list[parsel.Selector], prev_rowspans: list[int]) -> None:
        """Raises the column count to this row's width estimate."""

    def extract_max_char_count(self, table: list[list[str]]) -> list[int]:
        """The length of the longest cell of each column."""

    @staticmethod
    def convert_to_texts(table: dict) -> list[str]:
        """The table drawn as text between bars, one text per run of header rows."""

    @staticmethod
    def print_row(row: list[str], col_size: list[int] | None = None) -> str:
        """One row line: each cell padded to its width between bars."""

    @staticmethod
    def print_table_separator(row: list[int]) -> str:
        """One dashed separator line for the column widths."""
