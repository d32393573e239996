from abc import abstractmethod

import vorn_tavrine.indexer.base_indexer
from vorn_tavrine.indexer.base_indexer import (
    BaseIndexer as BaseIndexer
)


class BaseGraphRAGIndexer(vorn_tavrine.indexer.base_indexer.BaseIndexer):
    """
    Abstract base class for Graph RAG Indexer.

    This class defines the interface for a Graph RAG Indexer.
    """

    @abstractmethod
    def resolve_entities(self) -> None:
        """Resolve entities in the graph."""
