"""
Amendment item grouping: front matter, roman-article lead-ins, items and their target articles.
"""

from typing import Any

from vorn_tavrine.chunker.id_regulation.grouper.annex_grouper import (
    group_annex as group_annex
)
from vorn_tavrine.chunker.id_regulation.grouper.explanation_grouper import (
    group_explanation as group_explanation
)
from vorn_tavrine.chunker.id_regulation.grouper.standard_grouper import (
    group_by_article as group_by_article
)
from vorn_tavrine.chunker.id_regulation.grouper.utils import (
    ArticleGroup as ArticleGroup
)
from vorn_tavrine.utils.id_regulation_constants import (
    AmendmentOperation as AmendmentOperation,
    RegulationStructure as RegulationStructure
)


AMENDMENT_ITEM_NUMBER_KEY: str = 'amendment_item_number'

OPERATION_KEY: str = 'operation'

TARGET_ARTICLE_NUMBER_KEY: str = 'target_article_number'

AMENDMENT_GROUP_EXTRAS_KEYS: tuple = ...

INSERT_SECTION_HEADER_RES: tuple = ...

def group_by_article_amendment(parsed_elements: list[dict[str, Any]]) -> list[ArticleGroup]:
    """
    The front-matter group, the roman-article lead-ins, amendment items (one group per target article), then the explanation and annex groups of the whole list.
    """
