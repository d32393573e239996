"""Chunk elements and the three stores the indexer tests run on: embedded Chroma
in a temporary folder, the session's OpenSearch node and the Elasticsearch fake."""

from __future__ import annotations

import logging
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import pytest

ENGINES = ["chroma", "elasticsearch", "opensearch"]
SEARCH_ENGINES = ["elasticsearch", "opensearch"]


def element(chunk_id: str, file_id: str = "file-a", order: float = 1.0, text: str | None = None,
            structure: str = "paragraph", **extra: Any) -> dict[str, Any]:
    return {
        "text": text if text is not None else f"text of {chunk_id}",
        "structure": structure,
        "metadata": {"source": "doc.txt", "source_type": "txt", "loaded_datetime": "2026-01-02 03:04:05",
                     "file_id": file_id, "chunk_id": chunk_id, "order": order, **extra},
    }


def chain(file_id: str, count: int, start: int = 1) -> list[dict[str, Any]]:
    return [element(f"{file_id}-{i}", file_id, float(i)) for i in range(start, start + count)]


@dataclass
class Engine:
    name: str
    config: dict[str, Any]
    fake: Any = None
    url: str = ""
    patched: list[Any] = field(default_factory=list)

    def drop(self, store: Any) -> None:
        """Removes the store's index or collection behind the indexer's back."""
        if self.name == "chroma":
            store.client.delete_collection(self.config["collection_name"])
        else:
            store.client.indices.delete(index=self.config["index_name"])

    def conflict_next_deletes(self, store: Any, calls: int) -> None:
        """Makes every record that the next `calls` deletes match change while the delete runs."""
        if self.name == "elasticsearch":
            self.fake.inject_delete_conflicts(*([10**9] * calls))
            return
        client = store.client
        real = client.delete_by_query
        left = [calls]
        index = self.config["index_name"]

        def delete_by_query(*args: Any, **kwargs: Any) -> Any:
            if left[0] > 0:
                left[0] -= 1
                # Rewrite every matching record without a refresh: the delete's
                # search still sees the old versions, its deletes then conflict.
                client.indices.put_settings(index=index, body={"index": {"refresh_interval": "-1"}})
                hits = client.search(index=index, body={"query": kwargs["body"]["query"], "size": 10000,
                                                         "seq_no_primary_term": True})["hits"]["hits"]
                for hit in hits:
                    client.index(index=index, id=hit["_id"], body=hit["_source"], refresh="false")
            elif left[0] == 0:
                # The other writer is done: its records become visible.
                left[0] = -1
                client.indices.put_settings(index=index, body={"index": {"refresh_interval": None}})
                client.indices.refresh(index=index)
            return real(*args, **kwargs)

        client.delete_by_query = delete_by_query


def make_chroma(tmp_path: Path) -> Engine:
    return Engine("chroma", {"collection_name": f"t-{uuid.uuid4().hex[:12]}",
                             "persist_directory": str(tmp_path / "chroma")})


def make_engine(request: pytest.FixtureRequest, name: str, tmp_path: Path) -> Engine:
    unique = f"t-{uuid.uuid4().hex[:12]}"
    if name == "chroma":
        return make_chroma(tmp_path)
    if name == "elasticsearch":
        fake = request.getfixturevalue("elasticsearch_fake")
        return Engine(name, {"index_name": unique, "url": fake.url}, fake=fake, url=fake.url)
    url = request.getfixturevalue("opensearch_url")
    return Engine(name, {"index_name": unique, "url": url}, url=url)


_CLIENT_LOGGERS = {"elastic_transport", "elasticsearch", "opensearch", "opensearchpy", "urllib3", "chromadb",
                   "httpx", "httpcore", "asyncio"}


def messages(caplog: pytest.LogCaptureFixture, level: int | None = None) -> list[str]:
    """The library's own log lines (the clients' lines left out)."""
    return [r.getMessage() for r in caplog.records
            if (level is None or r.levelno == level) and r.name.split(".")[0] not in _CLIENT_LOGGERS]
