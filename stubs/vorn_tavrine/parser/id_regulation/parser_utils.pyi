"""
Stateless helpers of the regulation taggers: boilerplate, content walk, document metadata, presplit.
"""

import re
from typing import Any, Callable, Iterator, NamedTuple

import vorn_tavrine.parser.id_regulation.models
from vorn_tavrine.parser.id_regulation.models import (
    RODevizizozaVizezoMetadata as RODevizizozaVizezoMetadata
)
import vorn_tavrine.utils.id_regulation_constants
from vorn_tavrine.utils.id_regulation_constants import (
    AmendmentGroupLevel as AmendmentGroupLevel,
    AmendmentOperation as AmendmentOperation,
    RegulationStructure as RegulationStructure
)
from vorn_tavrine.utils.id_regulation_utils import (
    match_article_structural_trailing_re as match_article_structural_trailing_re,
    match_ordinal_header_re as match_ordinal_header_re,
    parse_indonesian_part_number as parse_indonesian_part_number,
    parse_roman_numeral as parse_roman_numeral,
    resolve_inline_title as resolve_inline_title
)


ARTICLE_SPLIT_RE: re.Pattern = ...

PAGE_NUMBER_BOILERPLATE_RE: re.Pattern = ...

PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE: re.Pattern = ...

SCANNER_WATERMARK_BOILERPLATE_RE: re.Pattern = ...

STRUCTURAL_ANCHOR_STRUCTURES: frozenset = ...

STRUCTURAL_METADATA_KEYS: tuple = ...

ENACTMENT_START_RE: re.Pattern = ...

GAZETTE_HEADER_START_RE: re.Pattern = ...

AMENDMENT_GROUP_SUBJECT_RE: re.Pattern = ...

AMENDMENT_GROUP_LOCATIVE_RE: re.Pattern = ...

GROUP_LEVEL_DEPTH: dict = ...

TETAP_ONLY_ITEM_RE: re.Pattern = ...

AMENDMENT_OPERATION_RE: re.Pattern = ...

GROUP_INSERT_KIND_RE: re.Pattern = ...

TARGET_ARTICLE_RE: re.Pattern = ...

CHAPTER_RE: re.Pattern = ...

PART_RE: re.Pattern = ...

PARAGRAPH_RE: re.Pattern = ...

SUBPARAGRAPH_RE: re.Pattern = ...

OFFICIAL_MEMORANDUM_POINT_HEADER_RE: re.Pattern = ...

INSTRUCTION_HEADER_RE: re.Pattern = ...

OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE: re.Pattern = ...

OFFICIAL_MEMORANDUM_CLOSING_RE: re.Pattern = ...

DISTRIBUTION_LIST_RE: re.Pattern = ...

PREAMBLE_LIST_RE: re.Pattern = ...

MIN_LIST_RUN: int = 3

MAX_MARKER_GAP: int = 2

POINT_MARKER_KIND: str = 'point'

ORDINAL_MARKER_KIND: str = 'ordinal'

def is_page_boilerplate(text: str) -> bool:
    """
    Whether the whole text, white space normalised, is a page number, the masthead, a scanner's stamp or a page-foot catchword (an article heading followed by a dot leader).
    """

def iter_content_elements(elements: list[dict[str, Any]], result: list[dict[str, Any]], document_metadata: dict[str, Any]) -> Iterator[tuple[int, dict[str, Any]]]:
    """
    The content elements with their content indices, lazily; each boilerplate element passed is appended to `result` in its output form.
    """

def collect_content_texts(elements: list[dict[str, Any]]) -> list[str]:
    """The stripped texts of the content elements, by content index."""

def count_structural_anchors(elements: list[dict[str, Any]]) -> int:
    """
    The number of tagged elements that open an article, point, clause, instruction, chapter, annex or explained article.
    """

def num_to_str(value: int | None) -> str | None:
    """The decimal string of an integer, or None."""

def build_document_metadata(regulation_metadata: RODevizizozaVizezoMetadata) -> dict[str, Any]:
    """The 15 document keys every tagged element carries, dates in ISO form."""

def is_enactment_tail_start(text: str) -> bool:
    """
    Whether the text opens a regulation's closing block (promulgation formula, place-and-date lines, state-gazette header).
    """

def is_page_foot_catchword(match: re.Match[str]) -> bool:
    """
    Whether a subparagraph header match is the repeated heading at a page's foot (a remainder without letters or digits, such as a dot leader).
    """

def match_explanation_article(text: str) -> str | None:
    """
    The article number of an explanation article header (Pasal 5, Pasal 5 Cukup jelas., Pasal I Angka 1 as I-1), or None.
    """

def is_tetap_only(text: str) -> bool:
    """
    Whether an amendment item only declares provisions unchanged (tetap) and carries no operation verb.
    """

def extract_amendment_target(directive_text: str, operation: AmendmentOperation | None, verb_match: re.Match[str] | None = None) -> str | None:
    """
    The article an amendment directive targets: the last Pasal reference of an insert, the first of any other operation, none for the insert of a whole group.
    """

class AmendmentGroupTarget(NamedTuple):
    level: Any
    number: Any
    parent_chapter_number: Any
    parent_part_number: Any
    parent_paragraph_number: Any

def match_amendment_group_header(text: str) -> tuple[AmendmentGroupLevel, str | None, str | None] | None:
    """
    The level, number and inline title of a chapter, part, paragraph or subparagraph header quoted as amendment payload, or None.
    """

def extract_amendment_group_subject(directive_text: str) -> AmendmentGroupTarget | None:
    """
    The group whose heading a directive targets (Judul ...), with the enclosing units its dalam clauses name.
    """

def read_point_marker(text: str) -> int | None:
    """
    The number of a top-level point marker (digits, a full stop, white space) opening the text, or None.
    """

def read_ordinal_marker(text: str) -> int | None:
    """
    The position of the ordinal-word list item (KESATU, UNTUK KEDUA, ...) the text opens, or None.
    """

def presplit_official_memorandum_inline_sub_points(elements: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """
    The elements cut after every '; dan' or '; atau' that a fused sub-item marker follows; an element without one comes back as the same mapping.
    """

def find_longest_marker_run(texts: list[str], read_marker: Callable[[str], int | None]) -> int | None:
    """
    The content index where the longest ascending run of list markers begins, between the preamble's list blocks and the closing block, or None when no run reaches three markers.
    """

PREFERRED_MARKER_KIND: dict = ...

def presplit_at_article_boundaries(elements: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """
    The elements cut at line-start article headers, at a heading fused with the article header after it, and before an article header that ends the element after the end of a sentence; an element that is not cut comes back as the same mapping.
    """
