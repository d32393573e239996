import langchain_text_splitters.character

import vorn_tavrine.chunker.base_chunker
from vorn_tavrine.chunker.base_chunker import (
    BaseChunker as BaseChunker
)
import vorn_tavrine.chunker.structured_element.chunk_enricher
import vorn_tavrine.chunker.table.table_chunker
from vorn_tavrine.chunker.table.table_chunker import (
    TableChunker as TableChunker
)
from vorn_tavrine.chunker.utils import (
    create_base_chunk_metadata as create_base_chunk_metadata
)
from vorn_tavrine.model.element import Element as Element


enrich_chunk: vorn_tavrine.chunker.structured_element.chunk_enricher._EnricherFunction = ...

NON_TEXT_STRUCTURE: set = ...

BOUNDARY_STRUCTURES: set = ...

def default_text_splitter() -> object:
    """
    A new recursive character splitter with the chunker's default separators, chunk size 1800 and overlap 360.
    """

class StructuredElementChunker(vorn_tavrine.chunker.base_chunker.BaseChunker):
    """
    Chunks parsed elements: runs of text elements are joined into marked text and cut with a recursive character splitter, tables are cut by the table chunker, every chunk gets the titles and headings above it and the chunks are linked by ids.
    """

    default_text_splitter: langchain_text_splitters.character.RecursiveCharacterTextSplitter = ...

    default_table_chunker: vorn_tavrine.chunker.table.table_chunker.TableChunker = ...

    def __init__(self, text_splitter: object | None = ..., table_chunker: object | None = ..., is_parent_structure_info_included: object | None = True, enable_smart_bypass: object | None = False, small_document_threshold_chars: object | None = 5000, medium_document_threshold_chars: object | None = 25000) -> None: ...

    def chunk(self, elements: object | None, **kwargs) -> object:
        """Chunks element mappings and returns chunk element mappings."""
