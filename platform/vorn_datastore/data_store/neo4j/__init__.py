"""Neo4j graph store over the official ``neo4j`` driver."""

from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability

__all__ = ["Neo4jGraphCapability"]
