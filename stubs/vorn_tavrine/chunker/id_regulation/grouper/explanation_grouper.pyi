"""
Explanation grouping: the general explanation and one group per explained article or amendment item.
"""

from typing import Any

from vorn_tavrine.chunker.id_regulation.grouper.utils import (
    ArticleGroup as ArticleGroup
)
from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)


def group_explanation(parsed_elements: list[dict[str, Any]], is_amendment: bool = False) -> list[ArticleGroup]:
    """
    The general explanation group, then one group per explained article (or, with is_amendment, per amendment item and amended article); elements of other roles are passed over.
    """
