"""``get_image_binary``: the bytes of an image given as base64 text or a URL."""

from __future__ import annotations

import base64
import binascii

__all__ = ["get_image_binary"]


async def get_image_binary(image_source: str) -> tuple[bytes, str | None]:
    """Return (bytes, MIME type) of an image.

    ``image_source`` is an http(s) URL, fetched, or base64 text, possibly
    preceded by a data-URL header that ends at the first comma. The MIME type
    is the header's or the server's; None when neither gives one. Bad base64
    text raises ValueError; a failed fetch raises httpx's error.
    """
    if not isinstance(image_source, str):
        raise TypeError("image source must be a string")
    if image_source.startswith(("http://", "https://")):
        import httpx

        async with httpx.AsyncClient(follow_redirects=True, timeout=30) as client:
            response = await client.get(image_source)
            response.raise_for_status()
            content_type = response.headers.get("content-type")
            return response.content, content_type.split(";")[0].strip() if content_type else None
    mime = None
    payload = image_source
    if image_source.startswith("data:"):
        header, sep, payload = image_source.partition(",")
        if not sep:
            raise ValueError("data URL without a comma")
        mime = header[5:].split(";")[0] or None
    try:
        return base64.b64decode(payload, validate=True), mime
    except binascii.Error as e:
        raise ValueError(f"Invalid base64 image content: {e}") from e
