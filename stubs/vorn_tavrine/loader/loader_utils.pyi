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

def validate_file_extension(expected_extensions: object, loader_name: object) -> object:
    """
    Decorator factory: guards a loader's `load` with a file-extension check.
    """

def create_base_element_metadata(source: object | None, source_type: object | None) -> object:
    """
    The base `ElementMetadata` of one load: source (base name of an existing file), source type, load time.
    """

def trim_table_empty_cells(table: object) -> list:
    """
    Drops trailing blank cells and blank rows and pads rows to the longest one.
    """
