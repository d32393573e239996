"""
Stateless helpers of the regulation taggers: boilerplate, content walk, document metadata, presplit.
"""

from typing import Any, Iterator

import re

from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)
from vorn_tavrine.utils.id_regulation_utils import (
    match_article_structural_trailing_re as match_article_structural_trailing_re
)


ARTICLE_SPLIT_RE: re.Pattern = ...

PAGE_NUMBER_BOILERPLATE_RE: re.Pattern = ...

PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE: re.Pattern = ...

SCANNER_WATERMARK_BOILERPLATE_RE: re.Pattern = ...

STRUCTURAL_ANCHOR_STRUCTURES: frozenset = ...

STRUCTURAL_METADATA_KEYS: tuple = ...

def is_page_boilerplate(text: str) -> bool:
    """
    Whether the whole text, white space normalised, is a page number, the masthead or a scanner's stamp.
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

def presplit_at_article_boundaries(elements: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """
    The elements cut at line-start article headers and at a heading fused with the article header after it; an element that is not cut comes back as the same mapping.
    """
