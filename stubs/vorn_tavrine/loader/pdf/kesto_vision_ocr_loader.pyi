from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.loader.pdf.kesto_vision_ocr_raw_loader import (
    KESTOVisionOCRRawLoader as KESTOVisionOCRRawLoader
)
from vorn_tavrine.loader.pdf.pdf_loader_utils import (
    merge_loaded_elements_by_coordinates as merge_loaded_elements_by_coordinates
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


UNCATEGORIZED_TEXT: str = 'uncategorized'

TABLE: str = 'table'

PDF: str = 'pdf'

class KESTOVisionOCRLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a PDF through the KESTO Vision OCR general-document operation into text and table elements.
    """

    def __init__(self, raw_loader: KESTOVisionOCRRawLoader) -> None:
        """Stores the raw loader and creates the logger."""

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        The text and table element mappings of the PDF file at `source`, the tables folded into the text
        by coordinates; `loaded_elements` is not read.

        Options (keyword arguments):
          raw_output (default None): the service's answer; when not empty the service is not called.
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
          username, password, api_key, endpoint, timeout (default absent): passed on to the raw loader.
          is_object_inside_box_threshold (default 1), merge_element_with_duplicates (default the
            merge's own combiner): read by the merge, which receives every option.
        """
