"""Capability contracts of the data stores."""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "BaseGraphCapability": "vorn_datastore.core.capabilities.graph_capability",
}

__all__ = ["BaseGraphCapability"]


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
