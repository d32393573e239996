"""
Same-regulation citations (Pasal, ayat) of a regulation chunk, each with the clause it stands in.
"""

import re

from vorn_tavrine.chunker.id_regulation.models import (
    CitationData as CitationData,
    ClauseData as ClauseData
)
from vorn_tavrine.utils.id_regulation_constants import (
    CitationType as CitationType
)


CITATION_ARTICLE_CLAUSE_RE: re.Pattern = ...

CITATION_ARTICLE_RE: re.Pattern = ...

CITATION_CLAUSE_ONLY_RE: re.Pattern = ...

CITATION_COORDINATED_CLAUSE_RE: re.Pattern = ...

CITATION_TAX_TERM_PREFIX_RE: re.Pattern = ...

ARTICLE_KEYWORD_RE: re.Pattern = ...

CLAUSE_SPLIT_RE: re.Pattern = ...

def extract_citations(text: str, clauses: list[ClauseData]) -> list[CitationData]:
    """
    The intra-regulation citations of a chunk text: the text before the first clause, then each clause, each segment's citations in text order.
    """
