"""
Regulation grouping: article groups and the readers over their elements.
"""

from vorn_tavrine.chunker.id_regulation.grouper.amendment_grouper import (
    group_by_article_amendment as group_by_article_amendment
)
from vorn_tavrine.chunker.id_regulation.grouper.standard_grouper import (
    group_by_article as group_by_article
)
from vorn_tavrine.chunker.id_regulation.grouper.utils import (
    ArticleGroup as ArticleGroup,
    detect_article_section_type as detect_article_section_type,
    extract_clauses as extract_clauses,
    join_text as join_text,
    page_of as page_of,
    positions_of as positions_of
)


ELEMENT_JOIN_SEPARATOR: str = '\n\n'

__all__: list = ['ELEMENT_JOIN_SEPARATOR', 'ArticleGroup', 'detect_article_section_type', 'extract_clauses', 'group_by_article', 'group_by_article_amendment', 'join_text', 'page_of', 'positions_of']
