"""Neo4j graph store over the official ``neo4j`` driver."""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "Neo4jGraphCapability": "vorn_datastore.data_store.neo4j.graph",
}

__all__ = ["Neo4jGraphCapability"]


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
