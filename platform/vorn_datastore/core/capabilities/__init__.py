"""Capability contracts of the data stores."""

from vorn_datastore.core.capabilities.graph_capability import BaseGraphCapability

__all__ = ["BaseGraphCapability"]
