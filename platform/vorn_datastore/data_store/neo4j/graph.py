"""Neo4j graph capability over the official ``neo4j`` driver.

The driver is the synchronous one: its connection pool is not bound to an
event loop, so the capability's coroutines work from any loop (``syncify``
runs each call on a fresh one) and run the blocking driver call in a worker
thread. Every statement runs in one explicit transaction, committed before
the call returns. A transaction that the database rolls back with an error the
driver marks retryable (a deadlock between concurrent writers, a leader
switch) runs again, as the driver's managed transactions run their work
again: after 1 s, each later wait twice the one before, every wait varied by
a fifth either way, and no attempt once 30 s have passed since the first
failure (the last wait ends there); its last error is raised then. The
driver's managed transactions are not used because they also wait out a
failed connection for those 30 s: here a server that cannot be reached fails
the call at once, as every other error does.
"""

from __future__ import annotations

import asyncio
import random
import re
import time
from typing import Any

from vorn_core.schema.graph import Edge, Node
from vorn_datastore.core.capabilities.graph_capability import BaseGraphCapability

__all__ = ["Neo4jGraphCapability"]

_PLAIN_NAME = re.compile(r"[A-Za-z0-9_]+")

# The driver's own retry policy for transactions: the first wait, the factor of
# each later one, the jitter and the time after the first failure past which
# no attempt starts (seconds).
_FIRST_RETRY_DELAY, _RETRY_DELAY_MULTIPLIER, _RETRY_DELAY_JITTER, _MAX_RETRY_TIME = 1.0, 2.0, 0.2, 30.0


def _quoted_name(name: str) -> str:
    """A label or relationship type, backtick-quoted; anything but a plain name is refused."""
    if not isinstance(name, str) or not _PLAIN_NAME.fullmatch(name):
        raise ValueError(f"Invalid graph label or relationship type {name!r}: use letters, digits and underscores")
    return f"`{name}`"


def _import_driver() -> Any:
    """The ``neo4j`` driver; without it, the ModuleNotFoundError that names the extra bringing it."""
    try:
        import neo4j
    except ModuleNotFoundError as error:
        if error.name is None or error.name.split(".")[0] != "neo4j":
            raise
        missing = ModuleNotFoundError(
            f"{__name__} needs neo4j, which is not installed; it comes with the optional extra \"graph\": "
            'pip install "vorn-tavrine[graph]"', name=error.name)
        missing.extra = "graph"  # type: ignore[attr-defined]
        raise missing from error
    return neo4j


class Neo4jGraphCapability(BaseGraphCapability):
    """One Neo4j database reached at ``url`` (``bolt://127.0.0.1:7687``, ``neo4j://...``).

    ``username`` and ``password`` are sent when both are given; ``database``
    None uses the server's default database.
    """

    def __init__(self, url: str, username: str | None = None, password: str | None = None,
                 database: str | None = None, connection_timeout: float = 10.0) -> None:
        neo4j = _import_driver()

        auth = (username, password) if username is not None and password is not None else None
        self.database = database
        # Deprecation notices (such as CALL subqueries without a scope clause,
        # which Neo4j 4.4 needs) are not logged on every statement.
        self._driver = neo4j.GraphDatabase.driver(
            url, auth=auth, connection_timeout=connection_timeout, max_transaction_retry_time=0,
            notifications_disabled_categories=[neo4j.NotificationDisabledCategory.DEPRECATION])
        self._neo4j = neo4j

    def _run(self, statement: str, parameters: dict[str, Any] | None, write: bool,
             max_results: int | None) -> list[dict[str, Any]]:
        """The statement's rows; a transaction the database rolled back as retryable runs again."""
        first_failure: float | None = None
        delay = _FIRST_RETRY_DELAY
        while True:
            try:
                return self._transaction(statement, parameters, write, max_results)
            except self._neo4j.exceptions.Neo4jError as error:  # reported by the database, not the connection
                if not error.is_retryable():
                    raise
                now = time.monotonic()
                if first_failure is None:
                    first_failure = now
                left = _MAX_RETRY_TIME - (now - first_failure)
                if left <= 0:
                    raise
            jitter = _RETRY_DELAY_JITTER * delay
            time.sleep(min(delay - jitter + 2 * jitter * random.random(), left))
            delay *= _RETRY_DELAY_MULTIPLIER

    def _transaction(self, statement: str, parameters: dict[str, Any] | None, write: bool,
                     max_results: int | None) -> list[dict[str, Any]]:
        """One attempt: the statement in one explicit transaction, committed."""
        mode = self._neo4j.WRITE_ACCESS if write else self._neo4j.READ_ACCESS
        with self._driver.session(database=self.database, default_access_mode=mode) as session:
            with session.begin_transaction() as tx:
                result = tx.run(statement, parameters or {})
                rows: list[dict[str, Any]] = []
                for record in result:
                    if max_results is not None and len(rows) >= max_results:
                        break
                    rows.append(record.data())
                result.consume()
                tx.commit()
                return rows

    async def query(self, query: str, parameters: dict[str, Any] | None = None) -> list[dict[str, Any]]:
        """Runs one Cypher statement on the read-write path as one transaction (run again while the
        database rolls it back as retryable, for at most 30 s); the rows as mappings."""
        return await asyncio.to_thread(self._run, query, parameters, True, None)

    async def retrieve(self, query: str, parameters: dict[str, Any] | None = None,
                       max_results: int | None = None) -> list[dict[str, Any]]:
        """Runs one read-only Cypher statement (retried as ``query`` is); at most ``max_results`` rows
        (all when None)."""
        return await asyncio.to_thread(self._run, query, parameters, False, max_results)

    async def upsert_node(self, node: Node) -> Any:
        """MERGE on (label, id), then the node's metadata merged into its properties; the id."""
        label = _quoted_name(node.type or "Node")
        rows = await self.query(f"MERGE (n:{label} {{id: $id}}) SET n += $properties RETURN n.id AS id",
                                {"id": node.id, "properties": dict(node.metadata)})
        return rows[0]["id"] if rows else None

    async def upsert_relationship(self, edge: Edge) -> Any:
        """MERGE of the relationship between the nodes of the two ids; None when one is missing."""
        source = f"a:{_quoted_name(edge.source_type)}" if edge.source_type else "a"
        target = f"b:{_quoted_name(edge.target_type)}" if edge.target_type else "b"
        relation = _quoted_name(edge.type)
        rows = await self.query(
            f"MATCH ({source} {{id: $source}}) MATCH ({target} {{id: $target}}) "
            f"MERGE (a)-[r:{relation}]->(b) SET r += $properties RETURN type(r) AS type LIMIT 1",
            {"source": edge.source_id, "target": edge.target_id, "properties": dict(edge.metadata)})
        return rows[0]["type"] if rows else None

    async def close(self) -> None:
        """Closes the driver's connections."""
        await asyncio.to_thread(self._driver.close)
