from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    trim_table_empty_cells as trim_table_empty_cells,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.loader.pdf.pdf_loader_utils import (
    bbox_to_coordinates as bbox_to_coordinates,
    merge_loaded_elements_by_coordinates as merge_loaded_elements_by_coordinates
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


TABLE: str = 'table'

PDF: str = 'pdf'

class PDFPlumberLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads the ruled tables of a PDF file with pdfplumber as Markdown table elements, merged into
    the elements of an earlier loader of the chain.
    """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        One table element mapping per ruled table with a non-blank cell on the pages of the PDF file at
        `source` (pdfplumber, "lines" strategies; rectangles more than 3 units thick both ways, shading
        and frames, left out, thinner ones kept as rulings). With earlier element mappings in
        `loaded_elements`, the tables are merged into them by coordinates
        (`merge_loaded_elements_by_coordinates`, which receives every option) and the merged list is
        returned.

        Options (keyword arguments):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
          is_object_inside_box_threshold (default 1), merge_element_with_duplicates (default the
            merge's own combiner): read by the merge.
        """
