"""
Records of regulation chunks: clauses, citations, article metadata and the chunk itself.
"""

import dataclasses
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


class ClauseData:
    """One numbered clause (ayat) of an article."""

    __dataclass_params__: dataclasses._DataclassParams = ...

    __dataclass_fields__: dict = ...

    def __init__(self, clause_number: str, text: str) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: None = None

    __match_args__: tuple = ('clause_number', 'text')

class CitationData:
    """One same-regulation citation found in a regulation chunk."""

    source_clause: None = None

    __dataclass_params__: dataclasses._DataclassParams = ...

    __dataclass_fields__: dict = ...

    def __init__(self, citation_type: vorn_tavrine.utils.id_regulation_constants.CitationType, raw: str, article: Union[str, None], clause: Union[str, None], source_clause: Union[str, None] = None) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: None = None

    __match_args__: tuple = ...

class ChunkArticleMetadata:
    """The structural facts of one regulation chunk or sub-chunk."""

    amendment_item_number: None = None

    operation: None = None

    target_article_number: None = None

    amendment_group_level: None = None

    amendment_group_number: None = None

    amendment_group_title: None = None

    amendment_group_parent_chapter_number: None = None

    amendment_group_parent_part_number: None = None

    amendment_group_parent_paragraph_number: None = None

    annex_number: None = None

    __dataclass_params__: dataclasses._DataclassParams = ...

    __dataclass_fields__: dict = ...

    def __init__(self, chapter_number: Union[str, None], chapter_title: Union[str, None], part_number: Union[str, None], part_title: Union[str, None], paragraph_number: Union[str, None], paragraph_title: Union[str, None], subparagraph_number: Union[str, None], subparagraph_title: Union[str, None], article_number: Union[str, None], page: Union[int, None], clauses: list[ClauseData], section_type: str, amendment_item_number: Union[int, None] = None, operation: Union[vorn_tavrine.utils.id_regulation_constants.AmendmentOperation, None] = None, target_article_number: Union[str, None] = None, amendment_group_level: Union[str, None] = None, amendment_group_number: Union[str, None] = None, amendment_group_title: Union[str, None] = None, amendment_group_parent_chapter_number: Union[str, None] = None, amendment_group_parent_part_number: Union[str, None] = None, amendment_group_parent_paragraph_number: Union[str, None] = None, annex_number: Union[str, None] = None, citations: list[CitationData] = ..., position: list[dict[str, Any]] = ...) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: None = None

    __match_args__: tuple = ...

class RegulationChunk:
    """One article-boundary regulation chunk or sub-chunk."""

    sub_chunk_index: None = None

    __dataclass_params__: dataclasses._DataclassParams = ...

    __dataclass_fields__: dict = ...

    def __init__(self, text: str, regulation_metadata: vorn_tavrine.parser.id_regulation.models.RODevizizozaVizezoMetadata, metadata: ChunkArticleMetadata, sub_chunk_index: Union[int, None] = None) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: None = None

    __match_args__: tuple = ...
