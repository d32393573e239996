import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
import vorn_tavrine.loader.loader_utils
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    trim_table_empty_cells as trim_table_empty_cells,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


PPTX: str = 'pptx'

UNTITLED_CHART: str = 'Untitled Chart'

class PythonPPTXLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a PPTX presentation into text, table, chart and picture elements, slide by slide.
    """

    def __init__(self, include_hidden_slides: object | None = False) -> None: ...

    load: vorn_tavrine.loader.loader_utils._FileExtensionGuard = ...
