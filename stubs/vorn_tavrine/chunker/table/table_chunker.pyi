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

    def __init__(self, chunk_size: object | None = 4000, chunk_overlap: object | None = 0, table_format: object | None = 'markdown') -> None: ...

    def chunk(self, elements: object | None, **kwargs) -> object: ...
