"""Client of the Tamo Connectors service (stand-in), over requests.

``TamoConnectors(api_key=..., api_base_url=...)`` authenticates a user
(``POST /v1/users/authenticate``), asks for the user's integrations
(``GET /v1/users/integrations``) and runs connector actions
(``POST /v1/connectors/{name}/actions/{action}``). An action's answer becomes
a list of items ``{"data": ...}``: a JSON body gives its value (a list gives
one item per entry), any other body a ``ConnectorFile``; a multipart/mixed
body one item per part, read the same way. A failed HTTP answer to an action
is not raised: its JSON error envelope arrives as an item's data.
"""
import importlib

_EXPORTS = {
    "TamoConnectors": "tamo_connectors_sdk.connector",
    "ConnectorFile": "tamo_connectors_sdk.models.file",
}

__all__ = ["ConnectorFile", "TamoConnectors"]


def __getattr__(name: str):
    # Each name is imported from its module when first read: importing the
    # package imports none of its modules, so a thread never holds the
    # package's import lock while it waits for a module that another thread,
    # importing it directly, holds while it waits for the package.
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
