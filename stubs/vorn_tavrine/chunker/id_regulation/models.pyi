"""
Records of regulation chunks: clauses, citations, article metadata and the chunk itself.
"""

from dataclasses import dataclass
from typing import Any, Union

import vorn_tavrine.parser.id_regulation.models
from vorn_tavrine.parser.id_regulation.models import (
    RODevizizozaVizezoMetadata as RODevizizozaVizezoMetadata
)
import vorn_tavrine.utils.id_regulation_constants
from vorn_tavrine.utils.id_regulation_constants import (
    AmendmentOperation as AmendmentOperation,
    CitationType as CitationType
)


@dataclass
class ClauseData:
    """One numbered clause (ayat) of an article."""

    clause_number: str
    text: str

@dataclass
class CitationData:
    """One same-regulation citation found in a regulation chunk."""

    citation_type: vorn_tavrine.utils.id_regulation_constants.CitationType
    raw: str
    article: Union[str, None]
    clause: Union[str, None]
    source_clause: Union[str, None] = None

@dataclass
class ChunkArticleMetadata:
    """The structural facts of one regulation chunk or sub-chunk."""

    chapter_number: Union[str, None]
    chapter_title: Union[str, None]
    part_number: Union[str, None]
    part_title: Union[str, None]
    paragraph_number: Union[str, None]
    paragraph_title: Union[str, None]
    subparagraph_number: Union[str, None]
    subparagraph_title: Union[str, None]
    article_number: Union[str, None]
    page: Union[int, None]
    clauses: list[ClauseData]
    section_type: str
    amendment_item_number: Union[int, None] = None
    operation: Union[vorn_tavrine.utils.id_regulation_constants.AmendmentOperation, None] = None
    target_article_number: Union[str, None] = None
    amendment_group_level: Union[str, None] = None
    amendment_group_number: Union[str, None] = None
    amendment_group_title: Union[str, None] = None
    amendment_group_parent_chapter_number: Union[str, None] = None
    amendment_group_parent_part_number: Union[str, None] = None
    amendment_group_parent_paragraph_number: Union[str, None] = None
    annex_number: Union[str, None] = None
    citations: list[CitationData] = ...
    position: list[dict[str, Any]] = ...

@dataclass
class RegulationChunk:
    """One article-boundary regulation chunk or sub-chunk."""

    text: str
    regulation_metadata: vorn_tavrine.parser.id_regulation.models.RODevizizozaVizezoMetadata
    metadata: ChunkArticleMetadata
    sub_chunk_index: Union[int, None] = None
