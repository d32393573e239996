"""Elasticsearch data store over the ``elasticsearch`` client (8.x)."""

from __future__ import annotations

from typing import Any

from vorn_datastore.data_store.base import BaseDataStore, BaseFulltextCapability, BaseVectorCapability, _Backend
from vorn_datastore.data_store.search_engine import SearchEngineBackend

__all__ = ["ElasticsearchDataStore", "ElasticsearchFulltextCapability", "ElasticsearchVectorCapability"]


class ElasticsearchFulltextCapability(BaseFulltextCapability):
    """Full-text capability of an Elasticsearch index."""

    async def delete(self, filters: Any = None, conflicts: str | None = None) -> Any:
        """Delete-by-query; ``conflicts="proceed"`` counts records changed meanwhile instead of failing."""
        return self._backend.delete(filters, conflicts)


class ElasticsearchVectorCapability(BaseVectorCapability):
    """Vector capability of an Elasticsearch index (vectors are stored, not searched)."""

    async def delete(self, filters: Any = None, conflicts: str | None = None) -> Any:
        """Delete-by-query; ``conflicts="proceed"`` counts records changed meanwhile instead of failing."""
        return self._backend.delete(filters, conflicts)


class ElasticsearchDataStore(BaseDataStore):
    """One Elasticsearch index, reached at ``url`` (for example ``http://127.0.0.1:9200``).

    The client makes no retries of its own: a connection failure reaches the
    caller at once as the client's ``ConnectionError``.
    """

    def __init__(self, index_name: str, url: str, api_key: str | None = None, username: str | None = None,
                 password: str | None = None, timeout: float = 30.0, refresh: bool = True) -> None:
        super().__init__()
        if not isinstance(index_name, str) or not index_name:
            raise ValueError("index_name must be a non-empty string")
        from elasticsearch import Elasticsearch
        from elasticsearch.exceptions import NotFoundError

        options: dict[str, Any] = {"request_timeout": timeout, "max_retries": 0, "retry_on_timeout": False}
        if api_key is not None:
            options["api_key"] = api_key
        elif username is not None:
            options["basic_auth"] = (username, password or "")
        self.index_name = index_name
        self.client = Elasticsearch(url, **options)
        self._store = SearchEngineBackend(self.client, index_name, refresh, NotFoundError, self._cluster_health,
                                          timeout)

    def _cluster_health(self, request_timeout: float, **query: Any) -> Any:
        return self.client.options(request_timeout=request_timeout, ignore_status=408).cluster.health(**query)

    def _backend(self) -> _Backend:
        return self._store

    def with_fulltext(self) -> "ElasticsearchDataStore":
        """Attaches the full-text capability (creating the index when it does not exist)."""
        self._store.ensure_index()
        self._fulltext = ElasticsearchFulltextCapability(self._store)
        return self

    def with_vector(self, em_invoker: Any) -> "ElasticsearchDataStore":
        """Attaches the vector capability, embedding with ``em_invoker`` (creating the index when it does not exist)."""
        self._store.ensure_index()
        self._vector = ElasticsearchVectorCapability(self._store, em_invoker)
        return self
