"""An in-process HTTP server on 127.0.0.1 that answers the Elasticsearch 8
REST requests the Elasticsearch data store sends: index exists, create and
delete, cluster health (always green: an index is ready once made), bulk
index (with sequence-number guards), search with term and bool filters,
sort, from and size, count, and delete-by-query with its summary.

Records live in memory. ``inject_delete_conflicts`` makes the next
delete-by-query calls skip and count records as version conflicts, the way
the engine reports records that changed while the delete ran.
"""

from __future__ import annotations

import json
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any
from urllib.parse import parse_qs, urlsplit

_HEADERS = {"X-Elastic-Product": "Elasticsearch",
            "Content-Type": "application/vnd.elasticsearch+json;compatible-with=8"}


def _lookup(source: Any, path: str) -> tuple[bool, Any]:
    value = source
    for part in path.split("."):
        if not isinstance(value, dict) or part not in value:
            return False, None
        value = value[part]
    return True, value


def _matches(doc: dict[str, Any], query: dict[str, Any]) -> bool:
    (kind, spec), = query.items()
    if kind == "match_all":
        return True
    if kind == "term":
        (field, expected), = spec.items()
        if isinstance(expected, dict):
            expected = expected["value"]
        found, value = _lookup(doc["_source"], field)
        if not found:
            return False
        values = value if isinstance(value, list) else [value]
        return any(v == expected for v in values)
    if kind == "ids":
        return doc["_id"] in spec["values"]
    if kind == "bool":
        filters = spec.get("filter", []) + spec.get("must", [])
        if isinstance(filters, dict):
            filters = [filters]
        return all(_matches(doc, q) for q in filters)
    raise ValueError(f"unsupported query {kind}")


class _Index:
    def __init__(self, body: dict[str, Any]) -> None:
        self.body = body
        self.docs: dict[str, dict[str, Any]] = {}


class FakeElasticsearch:
    def __init__(self) -> None:
        self.indices: dict[str, _Index] = {}
        self.lock = threading.Lock()
        self.seq_no = 0
        self.pending_conflicts: list[int] = []
        self.requests: list[tuple[str, str]] = []
        self._server: ThreadingHTTPServer | None = None
        self._thread: threading.Thread | None = None
        self._connections: set[Any] = set()

    # ---- control ----
    @property
    def url(self) -> str:
        assert self._server is not None
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def start(self, port: int = 0) -> "FakeElasticsearch":
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args: Any) -> None:
                pass

            def setup(self) -> None:
                super().setup()
                with fake.lock:
                    fake._connections.add(self.connection)

            def finish(self) -> None:
                with fake.lock:
                    fake._connections.discard(self.connection)
                super().finish()

            def _handle(self) -> None:
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                status, body = fake.dispatch(self.command, self.path, raw)
                data = b"" if body is None else json.dumps(body).encode()
                self.send_response(status)
                for k, v in _HEADERS.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle

        self._server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        """Stops serving and drops the open client connections, as a server that went away."""
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
        with self.lock:
            connections, self._connections = list(self._connections), set()
        for sock in connections:
            try:
                sock.shutdown(socket.SHUT_RDWR)
                sock.close()
            except OSError:
                pass

    def inject_delete_conflicts(self, *counts: int) -> None:
        """The next delete-by-query calls leave that many matching records and report them as conflicts."""
        with self.lock:
            self.pending_conflicts.extend(counts)

    # ---- protocol ----
    @staticmethod
    def _error(status: int, kind: str, reason: str, **extra: Any) -> tuple[int, dict[str, Any]]:
        cause = {"type": kind, "reason": reason, **extra}
        return status, {"error": {"root_cause": [cause], **cause}, "status": status}

    def _missing(self, name: str) -> tuple[int, dict[str, Any]]:
        return self._error(404, "index_not_found_exception", f"no such index [{name}]", index=name)

    def dispatch(self, method: str, target: str, raw: bytes) -> tuple[int, Any]:
        parts = urlsplit(target)
        path = [p for p in parts.path.split("/") if p]
        params = {k: v[-1] for k, v in parse_qs(parts.query).items()}
        self.requests.append((method, parts.path))
        with self.lock:
            if not path:
                return 200, {"name": "fake", "cluster_name": "fake", "version": {"number": "8.19.0"},
                             "tagline": "You Know, for Search"}
            if path == ["_bulk"]:
                return self._bulk(raw)
            if path[:2] == ["_cluster", "health"]:
                shards = len(self.indices)
                return 200, {"cluster_name": "fake", "status": "green", "timed_out": False, "number_of_nodes": 1,
                             "active_primary_shards": shards, "active_shards": shards, "initializing_shards": 0,
                             "unassigned_shards": 0}
            name = path[0]
            if len(path) == 1:
                if method == "HEAD":
                    return (200 if name in self.indices else 404), None
                if method == "PUT":
                    if name in self.indices:
                        return self._error(400, "resource_already_exists_exception",
                                           f"index [{name}] already exists", index=name)
                    self.indices[name] = _Index(json.loads(raw or b"{}"))
                    return 200, {"acknowledged": True, "shards_acknowledged": True, "index": name}
                if method == "DELETE":
                    if self.indices.pop(name, None) is None:
                        return self._missing(name)
                    return 200, {"acknowledged": True}
            if len(path) == 2 and path[1] == "_bulk":
                return self._bulk(raw, default_index=name)
            index = self.indices.get(name)
            if index is None:
                return self._missing(name)
            body = json.loads(raw) if raw else {}
            query = body.get("query", {"match_all": {}})
            if path[1] == "_search":
                return self._search(index, body, query)
            if path[1] == "_count":
                return 200, {"count": sum(1 for d in index.docs.values() if _matches(d, query))}
            if path[1] == "_delete_by_query":
                return self._delete_by_query(index, query, params)
        return self._error(400, "illegal_argument_exception", f"unsupported request {method} {parts.path}")

    def _bulk(self, raw: bytes, default_index: str | None = None) -> tuple[int, Any]:
        lines = [json.loads(line) for line in raw.splitlines() if line.strip()]
        items = []
        errors = False
        for i in range(0, len(lines), 2):
            (op, meta), = lines[i].items()
            source = lines[i + 1]
            name = meta.get("_index", default_index)
            index = self.indices.setdefault(name, _Index({}))
            doc_id = meta["_id"]
            current = index.docs.get(doc_id)
            if "if_seq_no" in meta and (current is None or current["_seq_no"] != meta["if_seq_no"]):
                errors = True
                items.append({op: {"_index": name, "_id": doc_id, "status": 409,
                                   "error": {"type": "version_conflict_engine_exception",
                                             "reason": f"[{doc_id}]: version conflict"}}})
                continue
            self.seq_no += 1
            index.docs[doc_id] = {"_id": doc_id, "_source": source, "_seq_no": self.seq_no, "_primary_term": 1}
            items.append({op: {"_index": name, "_id": doc_id, "status": 200 if current else 201,
                               "result": "updated" if current else "created", "_seq_no": self.seq_no,
                               "_primary_term": 1}})
        return 200, {"took": 1, "errors": errors, "items": items}

    def _search(self, index: _Index, body: dict[str, Any], query: dict[str, Any]) -> tuple[int, Any]:
        hits = [d for d in index.docs.values() if _matches(d, query)]
        for spec in reversed(body.get("sort", [])):
            (field, order), = spec.items()
            desc = isinstance(order, dict) and order.get("order") == "desc"

            def key(d: dict[str, Any], field: str = field) -> tuple[int, Any]:
                found, value = _lookup(d["_source"], field)
                return (1, 0) if not found or value is None else (0, value)

            present = [d for d in hits if key(d)[0] == 0]
            missing = [d for d in hits if key(d)[0] == 1]
            present.sort(key=key, reverse=desc)
            hits = present + missing
        start = int(body.get("from", 0))
        size = int(body.get("size", 10))
        page = hits[start:start + size]
        out = []
        for d in page:
            hit = {"_index": "x", "_id": d["_id"], "_score": None, "_source": d["_source"]}
            if body.get("seq_no_primary_term"):
                hit["_seq_no"], hit["_primary_term"] = d["_seq_no"], d["_primary_term"]
            out.append(hit)
        return 200, {"took": 1, "timed_out": False, "hits": {"total": {"value": len(hits), "relation": "eq"},
                                                              "max_score": None, "hits": out}}

    def _delete_by_query(self, index: _Index, query: dict[str, Any], params: dict[str, str]) -> tuple[int, Any]:
        matching = [d["_id"] for d in index.docs.values() if _matches(d, query)]
        skipped = min(self.pending_conflicts.pop(0), len(matching)) if self.pending_conflicts else 0
        if skipped and params.get("conflicts") != "proceed":
            return 409, {"took": 1, "timed_out": False, "total": len(matching), "deleted": 0,
                         "version_conflicts": skipped, "failures": [{"cause": {"type": "version_conflict_engine_exception"}}]}
        deleted = matching[skipped:]
        for doc_id in deleted:
            del index.docs[doc_id]
        return 200, {"took": 1, "timed_out": False, "total": len(matching), "deleted": len(deleted),
                     "batches": 1, "version_conflicts": skipped, "noops": 0,
                     "retries": {"bulk": 0, "search": 0}, "throttled_millis": 0,
                     "requests_per_second": -1.0, "throttled_until_millis": 0, "failures": []}
