"""
The Indonesian-regulation chunker: one chunk per article, amendment item, explanation part or annex.
"""

import logging
from typing import Any

import vorn_tavrine.chunker.base_chunker
from vorn_tavrine.chunker.base_chunker import (
    BaseChunker as BaseChunker
)
from vorn_tavrine.chunker.id_regulation.citation_extractor import (
    extract_citations as extract_citations
)
from vorn_tavrine.chunker.id_regulation.grouper.amendment_grouper import (
    group_by_article_amendment as group_by_article_amendment
)
from vorn_tavrine.chunker.id_regulation.grouper.standard_grouper import (
    group_by_article as group_by_article
)
from vorn_tavrine.chunker.id_regulation.grouper.utils import (
    ArticleGroup as ArticleGroup,
    detect_article_section_type as detect_article_section_type,
    extract_clauses as extract_clauses,
    join_text as join_text,
    page_of as page_of,
    positions_of as positions_of
)
from vorn_tavrine.chunker.id_regulation.models import (
    ChunkArticleMetadata as ChunkArticleMetadata,
    CitationData as CitationData,
    ClauseData as ClauseData,
    RegulationChunk as RegulationChunk
)
from vorn_tavrine.chunker.utils import (
    create_base_chunk_metadata as create_base_chunk_metadata
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)
from vorn_tavrine.parser.id_regulation.models import (
    RODevizizozaVizezoMetadata as RODevizizozaVizezoMetadata
)
from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)
from vorn_tavrine.utils.id_regulation_utils import (
    is_known_regulation_structure as is_known_regulation_structure
)


logger: logging.Logger = ...

PARAGRAPH: str = 'paragraph'

AMENDMENT_ITEM_NUMBER_KEY: str = 'amendment_item_number'

OPERATION_KEY: str = 'operation'

TARGET_ARTICLE_NUMBER_KEY: str = 'target_article_number'

AMENDMENT_GROUP_EXTRAS_KEYS: tuple = ...

ELEMENT_JOIN_SEPARATOR: str = '\n\n'

DEFAULT_MAX_CHUNK_CHARS: int = 10000

class IDRegulationChunker(vorn_tavrine.chunker.base_chunker.BaseChunker):
    """
    Chunks a regulation tagged by the regulation parser: one chunk per article, roman-article lead-in, amendment item (per target article), explanation part or annex, and the front matter; a group longer than max_chunk_chars is split.
    """

    def __init__(self, max_chunk_chars: int = ...) -> None:
        """
        Keeps the chunk text limit; the oversize splitter is built on first need.
        """

    def chunk(self, elements: list[dict[str, Any]] | None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Chunks the tagged elements of one regulation into chunk element mappings.

        Options (keyword arguments): ``file_id`` (default None): the file id of every chunk; without it, the SHA-256 of the element texts joined by line feeds.
        """
