from collections.abc import Callable
from typing import Any

from vorn_tavrine.loader.exception.unsupported_file_extension_error import (
    UnsupportedFileExtensionError as UnsupportedFileExtensionError
)
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


MAX_PACKAGE_MEMBER_SIZE: int = 268435456

MAX_PACKAGE_SIZE: int = 1073741824

MAX_TABLE_CELLS: int = 10000000

MAX_TABLE_TEXT_SIZE: int = 268435456

MAX_JSON_FILE_SIZE: int = 268435456

MAX_PDF_STREAM_SIZE: int = 134217728

def validate_file_extension(expected_extensions: str | list[str], loader_name: str) -> Callable[[Callable[..., Any]], Callable[..., Any]]:
    """
    Decorator factory: guards a loader's `load` with a file-extension check.

    The wrapper takes the source from the first positional argument after the loader, or else from the
    `source` option, and passes when the text after its last "." equals one of `expected_extensions`
    (one extension or a list, without the dot, any letter case); otherwise it raises
    UnsupportedFileExtensionError(extension, loader_name) and `func` is not called.
    """

def create_base_element_metadata(source: str, source_type: str) -> ElementMetadata:
    """
    The base `ElementMetadata` of one load: `source` (the base name when it names an existing file),
    `source_type` and `loaded_datetime` (local time now, "%Y-%m-%d %H:%M:%S").
    """

def trim_table_empty_cells(table: list[list[str]]) -> list[list[str]]:
    """
    A copy of the table without the blank cells at the end of each row and without blank rows, every row
    padded with "" to the longest one.
    """
