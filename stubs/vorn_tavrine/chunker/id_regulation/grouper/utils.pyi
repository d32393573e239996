"""
Article groups and the readers over their elements: joined text, page, positions, section type, clauses.
"""

from dataclasses import dataclass
import logging
import re
from typing import Any, Union

from vorn_tavrine.chunker.id_regulation.models import (
    ClauseData as ClauseData
)
from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)


CLOSING_START_RE: re.Pattern = ...

CLAUSE_SPLIT_RE: re.Pattern = ...

logger: logging.Logger = ...

ELEMENT_JOIN_SEPARATOR: str = '\n\n'

@dataclass
class ArticleGroup:
    """
    The elements of one article, amendment item, explanation part or annex, with its labels.
    """

    article_number: Union[str, None]
    chapter_number: Union[str, None]
    chapter_title: Union[str, None]
    part_number: Union[str, None]
    part_title: Union[str, None]
    paragraph_number: Union[str, None]
    paragraph_title: Union[str, None]
    subparagraph_number: Union[str, None]
    subparagraph_title: Union[str, None]
    elements: list[dict[str, Any]]
    amendment_extras: Union[dict[str, Any], None] = None
    section_type: Union[str, None] = None
    annex_number: Union[str, None] = None

def join_text(elements: list[dict[str, Any]]) -> str:
    """
    The stripped texts of the elements, blank ones skipped, joined with ELEMENT_JOIN_SEPARATOR.
    """

def page_of(elements: list[dict[str, Any]]) -> int | None:
    """The first page number stored on the elements, or None."""

def positions_of(elements: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """
    One {"coordinates", "page_number"} entry per element that carries both.
    """

def detect_article_section_type(article_text: str) -> str:
    """
    "closing" when the text begins with the closing formula of an enactment, else "body".
    """

def extract_clauses(article_text: str) -> list[ClauseData]:
    """
    The numbered clauses of an article text in text order, a clause cut by a page break joined again.
    """
