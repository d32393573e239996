"""Full-text indexer module."""

from vorn_tavrine.indexer.fulltext.fulltext_db_indexer import (
    FulltextDBIndexer as FulltextDBIndexer
)


__all__: list = ['FulltextDBIndexer']
