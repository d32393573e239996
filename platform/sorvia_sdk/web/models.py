"""Request records of the Sorvia web API."""

from __future__ import annotations

from typing import Any

from pydantic import BaseModel

__all__ = ["GetWebPageRequest"]


class GetWebPageRequest(BaseModel):
    """One page to fetch.

    Attributes:
        source: The page URL.
        return_html: True for the page's raw HTML, False for cleaned text.
        json_schema: A JSON Schema of structured data to extract, or None.
    """

    source: str
    return_html: bool | None = False
    json_schema: dict[str, Any] | None = None
