import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
import vorn_tavrine.loader.loader_utils
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


XLSX: str = 'xlsx'

class OpenpyxlLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """Loads an XLSX workbook into one table element per worksheet."""

    load: vorn_tavrine.loader.loader_utils._FileExtensionGuard = ...
