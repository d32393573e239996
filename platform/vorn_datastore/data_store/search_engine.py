"""Shared record operations of the Elasticsearch and OpenSearch data stores.

Both engines speak the same REST API for what is used here: one index per
store, created when a capability is attached (or on the first write) with string metadata mapped as keywords (so
that filters match whole values) and ``metadata.order`` as a number; filters
become ``term`` queries in a ``bool`` filter; deletes are delete-by-query and
answer with the engine's summary ("deleted", "version_conflicts", ...);
metadata updates read the matching records and write them back guarded by
their sequence numbers. Writes refresh the index by default, so a read right
after a write sees it.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from typing import Any

from vorn_datastore.core.constants import CHUNK_KEYS
from vorn_datastore.core.errors import DataStoreError
from vorn_datastore.core.filters import AndFilter, FieldFilter, QueryFilter, QueryOptions
from vorn_datastore.data_store.base import Record, _Backend, merge_update

MAX_RESULT_WINDOW = 10_000

INDEX_BODY: dict[str, Any] = {
    "settings": {"number_of_shards": 1, "number_of_replicas": 0},
    "mappings": {
        "dynamic_templates": [
            {"metadata_strings": {"path_match": "metadata.*", "match_mapping_type": "string",
                                  "mapping": {"type": "keyword", "ignore_above": 8191}}},
        ],
        "properties": {
            CHUNK_KEYS.ID: {"type": "keyword"},
            CHUNK_KEYS.CONTENT: {"type": "text"},
            CHUNK_KEYS.METADATA: {"properties": {"order": {"type": "double"}}},
            CHUNK_KEYS.VECTOR: {"type": "float", "index": False},
        },
    },
}


def to_query(query_filter: QueryFilter | None) -> dict[str, Any]:
    if query_filter is None:
        return {"match_all": {}}
    if isinstance(query_filter, AndFilter):
        return {"bool": {"filter": [to_query(f) for f in query_filter.filters]}}
    if isinstance(query_filter, FieldFilter):
        if query_filter.value is None or isinstance(query_filter.value, dict | list):
            raise ValueError(f"Cannot filter {query_filter.field!r} on a {type(query_filter.value).__name__} value")
        return {"term": {query_filter.field: query_filter.value}}
    raise TypeError(f"Not a filter: {type(query_filter).__name__}")


def _body(response: Any) -> Any:
    # The Elasticsearch client wraps bodies in a response object.
    return getattr(response, "body", response)


class SearchEngineBackend(_Backend):
    """Record operations over a synchronous Elasticsearch or OpenSearch client."""

    def __init__(self, client: Any, index_name: str, refresh: bool, not_found: type[Exception],
                 cluster_health: Callable[..., Any], timeout: float) -> None:
        self.client = client
        self.index_name = index_name
        self.refresh = refresh
        self._not_found = not_found
        self._cluster_health = cluster_health
        self._timeout = timeout
        self._index_ready = False

    def ensure_index(self) -> None:
        """Makes the index unless it exists, then waits until it takes requests.

        An index that another writer has just made (found, or refused here as
        "resource_already_exists") may still be starting its primary shard;
        requests to it fail until then, so the readiness wait runs whether
        this writer made the index or not.
        """
        if self._index_ready:
            return
        if not self.client.indices.exists(index=self.index_name):
            try:
                self.client.indices.create(index=self.index_name, body=INDEX_BODY)
            except Exception as exc:  # another writer made it meanwhile
                if "resource_already_exists" not in str(exc):
                    raise
        self._wait_until_ready()
        self._index_ready = True

    def _wait_until_ready(self) -> None:
        """Waits, at most the store's ``timeout`` seconds, until the index's shards are active: its
        cluster health at least yellow with no shard initializing (a new index reads yellow while its
        primary shard is still starting); an index that is not ready by then is a ``DataStoreError``.

        ``cluster_health(seconds, **query)`` is the engine client's cluster health request for
        ``query``, given ``seconds`` more than the engine's own wait on the client side, and answering
        the engine's 408 (its wait ran out) with the body rather than an error.
        """
        seconds = max(1, math.ceil(self._timeout))
        response = _body(self._cluster_health(seconds + 10, index=self.index_name, wait_for_status="yellow",
                                              wait_for_no_initializing_shards=True, timeout=f"{seconds}s"))
        if response.get("timed_out") or response.get("status") not in ("yellow", "green") \
                or response.get("initializing_shards"):
            raise DataStoreError(
                f"{self.index_name}: the index is not ready (cluster health {response.get('status')!r}, "
                f"{response.get('initializing_shards', 0)} shard(s) initializing, "
                f"{response.get('unassigned_shards', 0)} unassigned) after {seconds} s")

    def _bulk(self, operations: list[dict[str, Any]]) -> None:
        response = _body(self.client.bulk(body=operations, refresh="true" if self.refresh else "false"))
        if response.get("errors"):
            for item in response.get("items", []):
                outcome = next(iter(item.values()))
                if outcome.get("error"):
                    error = outcome["error"]
                    reason = error.get("reason", error) if isinstance(error, dict) else error
                    raise DataStoreError(
                        f"{self.index_name}: write of record {outcome.get('_id')!r} failed: {reason}")
            raise DataStoreError(f"{self.index_name}: bulk write failed")

    def write(self, records: list[Record]) -> None:
        self.ensure_index()
        operations: list[dict[str, Any]] = []
        for record in records:
            operations.append({"index": {"_index": self.index_name, "_id": record[CHUNK_KEYS.ID]}})
            operations.append(record)
        self._bulk(operations)

    def _hits(self, query_filter: QueryFilter | None, options: QueryOptions | None,
              with_versions: bool = False) -> list[dict[str, Any]]:
        options = options or QueryOptions()
        body: dict[str, Any] = {"query": to_query(query_filter),
                                "size": MAX_RESULT_WINDOW if options.limit is None else options.limit}
        if options.offset:
            body["from"] = options.offset
        if options.order_by:
            body["sort"] = [{options.order_by: {"order": "desc" if options.order_desc else "asc",
                                                "unmapped_type": "double"}}]
        if with_versions:
            body["seq_no_primary_term"] = True
        response = _body(self.client.search(index=self.index_name, body=body))
        return list(response["hits"]["hits"])

    def search(self, query_filter: QueryFilter | None, options: QueryOptions | None) -> list[Record]:
        records = []
        for hit in self._hits(query_filter, options):
            source = dict(hit["_source"])
            source.setdefault(CHUNK_KEYS.ID, hit["_id"])
            records.append(source)
        return records

    def count(self, query_filter: QueryFilter | None) -> int:
        response = _body(self.client.count(index=self.index_name, body={"query": to_query(query_filter)}))
        return int(response["count"])

    def delete(self, query_filter: QueryFilter | None, conflicts: str | None) -> Any:
        params: dict[str, Any] = {"refresh": "true" if self.refresh else "false"}
        if conflicts is not None:
            params["conflicts"] = conflicts
        try:
            response = self.client.delete_by_query(index=self.index_name, body={"query": to_query(query_filter)},
                                                   **params)
        except self._not_found:
            self._index_ready = False  # the next write makes it again, with its mapping
            raise
        return dict(_body(response))

    def update(self, query_filter: QueryFilter | None, update_values: dict[str, Any]) -> int:
        hits = self._hits(query_filter, None, with_versions=True)
        operations: list[dict[str, Any]] = []
        for hit in hits:
            operations.append({"index": {"_index": self.index_name, "_id": hit["_id"],
                                         "if_seq_no": hit["_seq_no"], "if_primary_term": hit["_primary_term"]}})
            operations.append(merge_update(hit["_source"], update_values))
        if operations:
            self._bulk(operations)
        return len(hits)
