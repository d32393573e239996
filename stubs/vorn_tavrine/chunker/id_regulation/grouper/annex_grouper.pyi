"""
Annex grouping: one article group per annex heading with the annex content after it.
"""

from typing import Any

from vorn_tavrine.chunker.id_regulation.grouper.utils import (
    ArticleGroup as ArticleGroup
)
from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)


def group_annex(parsed_elements: list[dict[str, Any]]) -> list[ArticleGroup]:
    """
    One annex group per annex heading, in input order; other elements are passed over.
    """
