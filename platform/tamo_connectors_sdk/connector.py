"""The connectors client."""

from __future__ import annotations

import email
import json
from dataclasses import dataclass
from typing import Any

import requests

from tamo_connectors_sdk.models.file import ConnectorFile

__all__ = ["TamoConnectors"]

_TIMEOUT = 30.0


@dataclass
class User:
    identifier: str
    token: str


class ActionResponse:
    def __init__(self, items: list[dict[str, Any]]) -> None:
        self._items = items

    def get_all_items(self) -> list[dict[str, Any]]:
        return list(self._items)


def _item(content_type: str, body: bytes, filename: str | None) -> list[dict[str, Any]]:
    if content_type.split(";")[0].strip().lower() == "application/json":
        value = json.loads(body or b"null")
        return [{"data": v} for v in value] if isinstance(value, list) else [{"data": value}]
    return [{"data": ConnectorFile(filename=filename, file=body)}]


def _items(response: requests.Response) -> list[dict[str, Any]]:
    content_type = response.headers.get("Content-Type", "")
    if content_type.lower().startswith("multipart/"):
        message = email.message_from_bytes(b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + response.content)
        items: list[dict[str, Any]] = []
        for part in message.get_payload():
            items += _item(part.get_content_type(), part.get_payload(decode=True) or b"", part.get_filename())
        return items
    filename = None
    disposition = response.headers.get("Content-Disposition", "")
    if disposition:
        message = email.message_from_string(f"Content-Disposition: {disposition}\r\n\r\n")
        filename = message.get_filename()
    return _item(content_type, response.content, filename)


class _Action:
    def __init__(self, client: TamoConnectors, connector: str, name: str) -> None:
        self._client, self._connector, self._name = client, connector, name
        self._params: dict[str, Any] = {}
        self._token: str | None = None

    def params(self, parameters: dict[str, Any]) -> _Action:
        self._params = dict(parameters)
        return self

    def token(self, user_token: str) -> _Action:
        self._token = user_token
        return self

    def run(self) -> ActionResponse:
        response = self._client._request(
            "POST", f"/v1/connectors/{self._connector}/actions/{self._name}", json=self._params, token=self._token,
            raise_errors=False)
        return ActionResponse(_items(response))


class Connector:
    def __init__(self, client: TamoConnectors, name: str) -> None:
        self._client, self.name = client, name

    def action(self, name: str) -> _Action:
        return _Action(self._client, self.name, name)


class TamoConnectors:
    """One client per API key and base URL."""

    def __init__(self, api_key: str | None = None, api_base_url: str | None = None) -> None:
        if not api_base_url:
            raise ValueError("api_base_url is required")
        self.api_base_url = api_base_url.rstrip("/")
        self._api_key = api_key
        self._session = requests.Session()

    def _request(self, method: str, path: str, token: str | None = None, raise_errors: bool = True,
                 **kwargs: Any) -> requests.Response:
        headers = {"x-api-key": self._api_key or ""}
        if token:
            headers["Authorization"] = f"Bearer {token}"
        response = self._session.request(method, self.api_base_url + path, headers=headers, timeout=_TIMEOUT,
                                         **kwargs)
        if raise_errors:
            response.raise_for_status()
        return response

    def authenticate(self, identifier: str, secret: str) -> User:
        answer = self._request("POST", "/v1/users/authenticate", json={"identifier": identifier, "secret": secret})
        return User(identifier=identifier, token=answer.json()["token"])

    def user_has_integration(self, name: str, token: str) -> bool:
        answer = self._request("GET", "/v1/users/integrations", token=token)
        return name in answer.json().get("integrations", [])

    def connect(self, name: str) -> Connector:
        return Connector(self, name)
