from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    trim_table_empty_cells as trim_table_empty_cells,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.loader.pdf.pdf_loader_utils import (
    merge_loaded_elements_by_coordinates as merge_loaded_elements_by_coordinates
)
from vorn_tavrine.loader.pdf.pdf_miner_word_loader import (
    PDFMinerWordLoader as PDFMinerWordLoader
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


TABLE: str = 'table'

PDF: str = 'pdf'

COORDINATES_LENGTH: int = 4

class TextInjectPDFPlumberLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads the tables of a PDF file with pdfplumber, every cell refilled with the exact words inside
    it, as Markdown table elements merged into the elements of an earlier loader of the chain.
    """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        One table element mapping per table that pdfplumber finds on the pages of the PDF file at
        `source`, every cell refilled with the words of `PDFMinerWordLoader` inside its box (words set
        larger than the threshold left out; a word may cross a box's edge by 2 units and goes to the
        innermost cell that holds it, the tables of a page refilled smallest first); a table whose cells
        all end up empty gives no element. With earlier element mappings in `loaded_elements`, the
        tables are merged into them by coordinates
        (`merge_loaded_elements_by_coordinates`, which receives every option) and the merged list is
        returned.

        Options (keyword arguments):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
          font_size_threshold (default None): the largest word font size that may enter a cell; None
            means twice the most frequent word font size of the document.
          is_object_inside_box_threshold (default 1), merge_element_with_duplicates (default the
            merge's own combiner): read by the merge.
        """
