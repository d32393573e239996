"""
Standard article grouping: front matter, one group per article, then explanation and annex groups.
"""

from typing import Any

from vorn_tavrine.chunker.id_regulation.grouper.annex_grouper import (
    group_annex as group_annex
)
from vorn_tavrine.chunker.id_regulation.grouper.explanation_grouper import (
    group_explanation as group_explanation
)
from vorn_tavrine.chunker.id_regulation.grouper.utils import (
    ArticleGroup as ArticleGroup
)
from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)


def group_by_article(parsed_elements: list[dict[str, Any]]) -> list[ArticleGroup]:
    """
    The front-matter group, one group per article in document order, the trailing groups, then the explanation and annex groups of the whole list.
    """
