"""OpenSearch data store over the ``opensearch-py`` client."""

from __future__ import annotations

from typing import Any

from vorn_datastore.data_store.base import BaseDataStore, BaseFulltextCapability, BaseVectorCapability, _Backend
from vorn_datastore.data_store.search_engine import SearchEngineBackend

__all__ = ["OpenSearchDataStore", "OpenSearchFulltextCapability", "OpenSearchVectorCapability"]


class OpenSearchFulltextCapability(BaseFulltextCapability):
    """Full-text capability of an OpenSearch index."""

    async def delete(self, filters: Any = None, conflicts: str | None = None) -> Any:
        """Delete-by-query; ``conflicts="proceed"`` counts records changed meanwhile instead of failing."""
        return self._backend.delete(filters, conflicts)


class OpenSearchVectorCapability(BaseVectorCapability):
    """Vector capability of an OpenSearch index (vectors are stored, not searched)."""

    async def delete(self, filters: Any = None, conflicts: str | None = None) -> Any:
        """Delete-by-query; ``conflicts="proceed"`` counts records changed meanwhile instead of failing."""
        return self._backend.delete(filters, conflicts)


class OpenSearchDataStore(BaseDataStore):
    """One OpenSearch index, reached at ``url`` (for example ``http://127.0.0.1:9200``).

    The client makes no retries of its own: a connection failure reaches the
    caller at once as the client's ``ConnectionError``.
    """

    def __init__(self, index_name: str, url: str, username: str | None = None, password: str | None = None,
                 timeout: float = 30.0, refresh: bool = True) -> None:
        super().__init__()
        if not isinstance(index_name, str) or not index_name:
            raise ValueError("index_name must be a non-empty string")
        from opensearchpy import OpenSearch
        from opensearchpy.exceptions import NotFoundError

        auth = (username, password) if username is not None else None
        self.index_name = index_name
        self.client = OpenSearch(hosts=[url], http_auth=auth, timeout=timeout, max_retries=0,
                                 retry_on_timeout=False)
        self._store = SearchEngineBackend(self.client, index_name, refresh, NotFoundError, self._cluster_health,
                                          timeout)

    def _cluster_health(self, request_timeout: float, **query: Any) -> Any:
        return self.client.cluster.health(**query, request_timeout=request_timeout, ignore=408)

    def _backend(self) -> _Backend:
        return self._store

    def with_fulltext(self) -> "OpenSearchDataStore":
        """Attaches the full-text capability (creating the index when it does not exist)."""
        self._store.ensure_index()
        self._fulltext = OpenSearchFulltextCapability(self._store)
        return self

    def with_vector(self, em_invoker: Any) -> "OpenSearchDataStore":
        """Attaches the vector capability, embedding with ``em_invoker`` (creating the index when it does not exist)."""
        self._store.ensure_index()
        self._vector = OpenSearchVectorCapability(self._store, em_invoker)
        return self
