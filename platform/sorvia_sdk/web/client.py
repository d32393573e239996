"""The asynchronous client of the Sorvia web API."""

from __future__ import annotations

from types import TracebackType
from typing import Any

import httpx

from sorvia_sdk.web.models import GetWebPageRequest

__all__ = ["WebSearchClient"]


class WebSearchClient:
    """Async client; use it as ``async with WebSearchClient(base_url=...) as client``."""

    def __init__(self, base_url: str) -> None:
        self.base_url = base_url.rstrip("/")
        self._http: httpx.AsyncClient | None = None
        self._session_token: str | None = None

    async def __aenter__(self) -> WebSearchClient:
        self._http = httpx.AsyncClient(base_url=self.base_url, timeout=60.0)
        return self

    async def __aexit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                        tb: TracebackType | None) -> None:
        if self._http is not None:
            await self._http.aclose()
            self._http = None
        self._session_token = None

    def _client(self) -> httpx.AsyncClient:
        if self._http is None:
            raise RuntimeError("WebSearchClient is used outside its 'async with' block")
        return self._http

    async def authenticate(self, token: str) -> None:
        """Exchanges the access token for a session token."""
        response = await self._client().post("/v1/auth/token", json={"token": token})
        response.raise_for_status()
        self._session_token = response.json()["session_token"]

    async def fetch_web_page(self, request: GetWebPageRequest, timeout: float | None = None) -> dict[str, Any]:
        """The page record of ``request``: source, metadata, fetched_at, markdown, json, html."""
        if self._session_token is None:
            raise RuntimeError("authenticate first")
        response = await self._client().post(
            "/v1/web/page",
            json=request.model_dump(),
            headers={"Authorization": f"Bearer {self._session_token}"},
            timeout=httpx.USE_CLIENT_DEFAULT if timeout is None else timeout,
        )
        response.raise_for_status()
        return response.json()
