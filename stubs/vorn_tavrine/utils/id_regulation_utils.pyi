"""
Text helpers of the regulation vertical: structure tests, guarded header matches and number readers.
"""

import re
from typing import Any

from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)


ARTICLE_STRUCTURAL_TRAILING_RE: re.Pattern = ...

FIRST_ORDINAL_WORD: str = 'pertama'

INDONESIAN_NUMBER_MAP: dict = ...

def is_known_regulation_structure(regulation_structure: Any) -> bool:
    """
    Whether a structure value names document content (anything but RegulationStructure.UNKNOWN).
    """

def match_article_structural_trailing_re(text: str) -> re.Match[str] | None:
    """
    A chapter, part, paragraph or subparagraph header fused with the article header after it, or None when the title between them reads as prose.
    """

def match_ordinal_header_re(pattern: re.Pattern[str], group_name: str, text: str) -> re.Match[str] | None:
    """
    An ordinal header match at the start of the text; a colon glued to the ordinal requires it in capitals.
    """

def parse_indonesian_part_number(text: str) -> int | None:
    """
    The number of an Indonesian ordinal phrase (Kesatu, Kedua Puluh Satu, Ketiga Belas), or None.
    """

def parse_roman_numeral(text: str) -> int | None:
    """
    The value of a Roman numeral in either case, or None when it is not one.
    """

def is_meaningful_title(text: str) -> bool:
    """Whether the text holds at least one letter or digit."""

def resolve_inline_title(inline: str | None) -> str | None:
    """
    The stripped inline title, or None when it is empty or carries no letter or digit.
    """
