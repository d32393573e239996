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
from tamo_connectors_sdk.connector import TamoConnectors
from tamo_connectors_sdk.models.file import ConnectorFile

__all__ = ["ConnectorFile", "TamoConnectors"]
