from typing import Any

import langchain_text_splitters
import langchain_text_splitters.character

import vorn_tavrine.chunker.base_chunker
from vorn_tavrine.chunker.base_chunker import (
    BaseChunker as BaseChunker
)
from vorn_tavrine.chunker.structured_element.chunk_enricher import (
    enrich_chunk as enrich_chunk
)
import vorn_tavrine.chunker.table.table_chunker
from vorn_tavrine.chunker.table.table_chunker import (
    TableChunker as TableChunker
)
from vorn_tavrine.chunker.utils import (
    create_base_chunk_metadata as create_base_chunk_metadata
)
from vorn_tavrine.model.element import Element as Element


NON_TEXT_STRUCTURE: set = ...

BOUNDARY_STRUCTURES: set = ...

def default_text_splitter() -> langchain_text_splitters.RecursiveCharacterTextSplitter:
    """
    A new recursive character splitter with the chunker's default separators, chunk size 1800 and overlap 360.
    """

class StructuredElementChunker(vorn_tavrine.chunker.base_chunker.BaseChunker):
    """
    Chunks parsed elements: runs of text elements are joined into marked text and cut with a recursive character splitter, tables are cut by the table chunker, every chunk gets the titles and headings above it and the chunks are linked by ids.
    """

    default_text_splitter: langchain_text_splitters.character.RecursiveCharacterTextSplitter = ...

    default_table_chunker: vorn_tavrine.chunker.table.table_chunker.TableChunker = ...

    def __init__(self, text_splitter: langchain_text_splitters.RecursiveCharacterTextSplitter = ..., table_chunker: BaseChunker = ..., is_parent_structure_info_included: bool = True, enable_smart_bypass: bool = False, small_document_threshold_chars: int = 5000, medium_document_threshold_chars: int = 25000) -> None:
        """
        Stores the six settings unchanged: the text splitter and table chunker (by default the shared
        class attributes), whether chunk texts carry their heading context, and the size-based bypass
        with its two thresholds in characters.
        """

    def chunk(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Chunks parsed element mappings and returns chunk element mappings: runs of text elements are
        joined into Markdown-marked text and cut by the call's text splitter, each table is cut by the
        call's table chunker, every chunk gets the titles and headings above it and the chunks are linked
        by ids. With `enable_smart_bypass`, a small document stays one chunk and a medium one is cut only
        at its headings.

        Options (keyword arguments, for this call only; None counts as absent for the first six,
        `excluded_structures` and `file_id`):
          text_separators (default the text splitter's separators): separators of the call's splitter.
          text_chunk_size (default the text splitter's chunk size): chunk size of the call's splitter.
          text_chunk_overlap (default the text splitter's overlap): overlap of the call's splitter.
          table_chunk_size (default the table chunker's chunk_size): chunk size of the call's table chunker.
          table_chunk_overlap (default the table chunker's chunk_overlap): its overlap.
          table_format (default the table chunker's table_format): "markdown", "csv", "html" or "yaml".
          is_parent_structure_info_included (default the instance's setting): whether chunk texts start
            with the titles and headings above them; a present key is used whatever its value.
          excluded_structures (default ["header", "footer", "footnote", "image", "video", "audio", "page"]):
            elements of these structures are dropped before chunking.
          enrich_chunk (default chunk_enricher.enrich_chunk): called with each chunk and its source
            elements; the Element it returns takes the chunk's place.
          file_id (default derived from the input): the chunks' file_id and the base of their ids.
        """
