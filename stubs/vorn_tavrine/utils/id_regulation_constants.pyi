"""
The shared vocabulary of Indonesian regulations: enumerations, metadata keys, number words and month names, and the compiled patterns over the terms of Indonesian legislation.
"""

import enum
import logging
import re


class AmendmentOperation(enum.StrEnum):
    UPDATE = 'update'

    INSERT = 'insert'

    DELETE = 'delete'

class AmendmentGroupLevel(enum.StrEnum):
    CHAPTER = 'chapter'

    PART = 'part'

    PARAGRAPH = 'paragraph'

    SUBPARAGRAPH = 'subparagraph'

class CitationType(enum.StrEnum):
    INTRA = 'intra'

class VersionType(enum.StrEnum):
    ORIGINAL = 'original'

    AMENDED = 'amended'

    REPEALED = 'repealed'

class RegulationStructure(enum.StrEnum):
    FRONT_MATTER = 'front_matter'

    CHAPTER_HEADER = 'chapter_header'

    CHAPTER_TITLE = 'chapter_title'

    PART_HEADER = 'part_header'

    PART_TITLE = 'part_title'

    PARAGRAPH_HEADER = 'paragraph_header'

    PARAGRAPH_TITLE = 'paragraph_title'

    SUBPARAGRAPH_HEADER = 'subparagraph_header'

    SUBPARAGRAPH_TITLE = 'subparagraph_title'

    ARTICLE_HEADER = 'article_header'

    POINT_HEADER = 'point_header'

    DECISION_CLAUSE_HEADER = 'decision_clause_header'

    INSTRUCTION_HEADER = 'instruction_header'

    BODY = 'body'

    AMENDMENT_ITEM_DIRECTIVE = 'amendment_item_directive'

    AMENDMENT_ITEM_SKIPPED = 'amendment_item_skipped'

    AMENDMENT_TARGET_ARTICLE_HEADER = 'amendment_target_article_header'

    AMENDMENT_GROUP_HEADER = 'amendment_group_header'

    AMENDMENT_GROUP_TITLE = 'amendment_group_title'

    EXPLANATION = 'explanation'

    EXPLANATION_ARTICLE_HEADER = 'explanation_article_header'

    EXPLANATION_AMENDMENT_ITEM = 'explanation_amendment_item'

    EXPLANATION_BODY = 'explanation_body'

    ENACTMENT_TAIL = 'enactment_tail'

    ANNEX_HEADER = 'annex_header'

    ANNEX = 'annex'

    UNKNOWN = 'unknown'

class NodeLabel(enum.StrEnum):
    REGULATION = 'Regulation'

    CHAPTER = 'Chapter'

    PART = 'Part'

    PARAGRAPH = 'Paragraph'

    SUBPARAGRAPH = 'Subparagraph'

    ARTICLE = 'Article'

    ARTICLE_VERSION = 'ArticleVersion'

    CLAUSE = 'Clause'

    CONCEPT = 'Concept'

    OBLIGATION = 'Obligation'

    CHUNK = 'Chunk'

    EXPLANATION = 'Explanation'

class RelationType(enum.StrEnum):
    AMENDS = 'AMENDS'

    REVOKES = 'REVOKES'

    CITES = 'CITES'

    CONTAINS_OBLIGATION = 'CONTAINS_OBLIGATION'

    HAS_ARTICLE = 'HAS_ARTICLE'

    HAS_CHAPTER = 'HAS_CHAPTER'

    HAS_CLAUSE = 'HAS_CLAUSE'

    HAS_PARAGRAPH = 'HAS_PARAGRAPH'

    HAS_SUBPARAGRAPH = 'HAS_SUBPARAGRAPH'

    HAS_PART = 'HAS_PART'

    HAS_VERSION = 'HAS_VERSION'

    IMPLEMENTS = 'IMPLEMENTS'

    MENTIONS = 'MENTIONS'

    MENTIONS_CONCEPT = 'MENTIONS_CONCEPT'

    HAS_EXPLANATION = 'HAS_EXPLANATION'

GROUP_LEVEL_DEPTH: dict = ...

OPERATION_MAP: dict = ...

DOCUMENT_TAIL_STRUCTURES: frozenset = ...

STRUCTURAL_ANCHOR_STRUCTURES: frozenset = ...

OWNED_RELATION_TYPES: frozenset = ...

AMENDMENT_ITEM_NUMBER_KEY: str = 'amendment_item_number'

OPERATION_KEY: str = 'operation'

TARGET_ARTICLE_NUMBER_KEY: str = 'target_article_number'

CHUNK_ELEMENT_JSON_KEY: str = 'element_json'

CHUNK_ORDER_KEY: str = 'order'

AMENDMENT_GROUP_EXTRAS_KEYS: tuple = ...

STRUCTURAL_METADATA_KEYS: tuple = ...

INDONESIAN_NUMBER_MAP: dict = ...

FIRST_ORDINAL_WORD: str = 'pertama'

MONTH_ID: dict = ...

MIN_LIST_RUN: int = 3

MAX_MARKER_GAP: int = 2

POINT_MARKER_KIND: str = 'point'

ORDINAL_MARKER_KIND: str = 'ordinal'

EFFECTIVE_DATE_ESTABLISHED_INDEX: int = 4

ARTICLE_HEADER_CORE: str = 'Pasal\\s*(\\d+[A-Z]?)'

ARTICLE_ROMAN_CORE: str = 'Pasal\\s+([IVXLCDM]+)'

PAGE_NUMBER_BOILERPLATE_PATTERN: str = '[-–—−]\\s*\\d+\\s*[-–—−]'

ARTICLE_HEADER_RE: re.Pattern = ...

ARTICLE_HEADER_PREFIX_RE: re.Pattern = ...

ARTICLE_SPLIT_RE: re.Pattern = ...

ARTICLE_ROMAN_RE: re.Pattern = ...

ARTICLE_STRUCTURAL_TRAILING_RE: re.Pattern = ...

EXPLANATION_RE: re.Pattern = ...

PASAL_DEMI_PASAL_RE: re.Pattern = ...

EXPLANATION_AMENDMENT_ITEM_RE: re.Pattern = ...

EXPLANATION_ANGKA_RE: re.Pattern = ...

EXPLANATION_ANGKA_PREFIX_RE: re.Pattern = ...

CHAPTER_RE: re.Pattern = ...

PART_RE: re.Pattern = ...

PARAGRAPH_RE: re.Pattern = ...

SUBPARAGRAPH_RE: re.Pattern = ...

OFFICIAL_MEMORANDUM_TITLE_RE: re.Pattern = ...

OFFICIAL_MEMORANDUM_POINT_HEADER_RE: re.Pattern = ...

OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE: re.Pattern = ...

OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE: re.Pattern = ...

OFFICIAL_MEMORANDUM_CLOSING_RE: re.Pattern = ...

DECISION_DECLARATION_RE: re.Pattern = ...

DECISION_CLAUSE_HEADER_RE: re.Pattern = ...

INSTRUCTION_DECLARATION_RE: re.Pattern = ...

INSTRUCTION_HEADER_RE: re.Pattern = ...

PAGE_NUMBER_BOILERPLATE_RE: re.Pattern = ...

PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE: re.Pattern = ...

SCANNER_WATERMARK_BOILERPLATE_RE: re.Pattern = ...

PREAMBLE_LIST_RE: re.Pattern = ...

DISTRIBUTION_LIST_RE: re.Pattern = ...

ANNEX_HEADING_RE: re.Pattern = ...

ANNEX_REFERENCE_HEADING_RE: re.Pattern = ...

CLOSING_START_RE: re.Pattern = ...

ENACTMENT_START_RE: re.Pattern = ...

GAZETTE_HEADER_START_RE: re.Pattern = ...

REGULATION_CITATION_RE: re.Pattern = ...

AMENDMENT_INDICATOR_RE: re.Pattern = ...

AMENDMENT_SUBJECT_RE: re.Pattern = ...

RATIFICATION_RE: re.Pattern = ...

AMENDMENT_ITEM_RE: re.Pattern = ...

AMENDMENT_OPERATION_RE: re.Pattern = ...

AMENDMENT_DIRECTIVE_LEAD_RE: re.Pattern = ...

GROUP_INSERT_KIND_RE: re.Pattern = ...

AMENDMENT_GROUP_SUBJECT_RE: re.Pattern = ...

AMENDMENT_GROUP_LOCATIVE_RE: re.Pattern = ...

TETAP_ONLY_ITEM_RE: re.Pattern = ...

TARGET_ARTICLE_RE: re.Pattern = ...

INSERT_SECTION_HEADER_RES: tuple = ...

AMENDMENT_DECLARATION_RE: re.Pattern = ...

AMENDMENT_QUOTED_ITEM_RE: re.Pattern = ...

AMENDMENT_ROMAN_ARTICLE_BOUND_RE: re.Pattern = ...

REVOCATION_INDICATOR_RE: re.Pattern = ...

REVOCATION_ITEM_SPLIT_RE: re.Pattern = ...

REVOCATION_SCOPE_UNIT_RE: re.Pattern = ...

REVOCATION_SCOPE_UNIT_LEADING_RE: re.Pattern = ...

REVOCATION_SCOPE_CONNECTOR_RE: re.Pattern = ...

REVOCATION_ARBITRARY_SCOPE_RE: re.Pattern = ...

REGULATION_NUMBER_RE: re.Pattern = ...

NOMOR_TAHUN_ALPHA_RE: re.Pattern = ...

NOMOR_TAHUN_ROMAN_RE: re.Pattern = ...

NOMOR_TAHUN_RE: re.Pattern = ...

YEAR_RE: re.Pattern = ...

LEGISLATION_TYPE_FROM_NUMBER_RE: re.Pattern = ...

STATE_GAZETTE_CONTEXT_RE: re.Pattern = ...

COURT_CONTEXT_RE: re.Pattern = ...

TENTANG_RE: re.Pattern = ...

LEGAL_BASIS_BLOCK_RE: re.Pattern = ...

LEGAL_BASIS_ITEM_SPLIT_RE: re.Pattern = ...

DITETAPKAN_RE: re.Pattern = ...

DISAHKAN_RE: re.Pattern = ...

DIUNDANGKAN_RE: re.Pattern = ...

ISSUANCE_RE: re.Pattern = ...

EFFECTIVE_DATE_RE: re.Pattern = ...

CLAUSE_SPLIT_RE: re.Pattern = ...

CITATION_ARTICLE_CLAUSE_RE: re.Pattern = ...

CITATION_ARTICLE_RE: re.Pattern = ...

CITATION_CLAUSE_ONLY_RE: re.Pattern = ...

CITATION_COORDINATED_CLAUSE_RE: re.Pattern = ...

ARTICLE_KEYWORD_RE: re.Pattern = ...

CITATION_TAX_TERM_PREFIX_RE: re.Pattern = ...

logger: logging.Logger = ...
