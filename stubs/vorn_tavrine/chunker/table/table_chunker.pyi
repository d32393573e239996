from typing import Any

import vorn_tavrine.chunker.base_chunker
from vorn_tavrine.chunker.base_chunker import (
    BaseChunker as BaseChunker
)
from vorn_tavrine.chunker.utils import (
    create_base_chunk_metadata as create_base_chunk_metadata
)
from vorn_tavrine.model.element import Element as Element


TABLE: str = 'table'

MARKDOWN: str = 'markdown'

CSV: str = 'csv'

HTML: str = 'html'

YAML: str = 'yaml'

class TableChunker(vorn_tavrine.chunker.base_chunker.BaseChunker):
    """
    Cuts one table element into chunks that repeat the table's captions and header.
    """

    def __init__(self, chunk_size: int = 4000, chunk_overlap: int = 0, table_format: str = ...) -> None:
        """
        Stores the settings and builds `table_splitter` for the format ("markdown", "csv", "html" or
        "yaml").
        """

    def chunk(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Cuts the one table element of `elements` into row chunks that repeat its caption and header, in
        `table_format`, linked by ids; a table that fits stays one chunk. Anything but a single table
        element is a ValueError.

        Options (keyword arguments):
          is_table_need_index (default True): the renderings show each data row's position in an index
            column.
        """
