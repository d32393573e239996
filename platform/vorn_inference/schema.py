"""Records exchanged with model invokers: model ids, outputs, attachments, vectors."""

from __future__ import annotations

import base64
import binascii
import mimetypes
import re
from typing import Any
from urllib.parse import urlsplit

from pydantic import BaseModel, ConfigDict

__all__ = ["Attachment", "LMOutput", "ModelId", "Vector"]

# An embedding: one float per dimension.
Vector = list[float]

_PROVIDER = re.compile(r"[a-z0-9][a-z0-9_.-]*")


class ModelId(BaseModel):
    """A model named by its provider and the provider's own model name.

    The text form is ``"{provider}/{name}"`` (``"google/gemini-2.5-flash"``);
    the name may itself hold slashes (``"openrouter/meta/llama-3"``).
    """

    model_config = ConfigDict(frozen=True)

    provider: str
    name: str

    @classmethod
    def from_string(cls, model_id: str) -> ModelId:
        """Parse ``"provider/name"``; a text without a provider or a name is a ``ValueError``."""
        if not isinstance(model_id, str):
            raise TypeError(f"model_id must be a string or a ModelId, got {type(model_id).__name__}")
        provider, sep, name = model_id.partition("/")
        provider = provider.strip().lower()
        if not sep or not name.strip() or not _PROVIDER.fullmatch(provider):
            raise ValueError(f"Invalid model id {model_id!r}: expected 'provider/model-name'.")
        return cls(provider=provider, name=name.strip())

    @classmethod
    def parse(cls, model_id: str | ModelId) -> ModelId:
        """A ``ModelId`` as given, or parsed from its text form."""
        return model_id if isinstance(model_id, ModelId) else cls.from_string(model_id)

    def __str__(self) -> str:
        return f"{self.provider}/{self.name}"


class LMOutput(BaseModel):
    """What a language model answered.

    ``text`` is the answer text (possibly empty); ``structured_output`` is the
    answer parsed into the invoker's response schema, when it has one.
    """

    text: str = ""
    structured_output: Any = None

    def __str__(self) -> str:
        return self.text


_DATA_URL = re.compile(r"data:(?P<mime>[\w.+-]+/[\w.+-]+)?(?:;[\w=.+-]+)*;base64,(?P<data>.*)", re.S)

_SIGNATURES: tuple[tuple[bytes, str], ...] = (
    (b"\x89PNG\r\n\x1a\n", "image/png"),
    (b"\xff\xd8\xff", "image/jpeg"),
    (b"GIF87a", "image/gif"),
    (b"GIF89a", "image/gif"),
    (b"%PDF-", "application/pdf"),
)


def _sniff(data: bytes) -> str:
    for signature, mime in _SIGNATURES:
        if data.startswith(signature):
            return mime
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "image/webp"
    return "application/octet-stream"


class Attachment(BaseModel):
    """A file sent with a model request: inline bytes or a URL that the provider fetches.

    Building an attachment never touches the network: a URL is only checked
    for its form and kept as it is.
    """

    model_config = ConfigDict(frozen=True)

    data: bytes | None = None
    url: str | None = None
    mime_type: str = "application/octet-stream"

    @classmethod
    def from_base64(cls, content: str) -> Attachment:
        """Decode base64 text, bare or as a ``data:`` URL.

        Text that is not valid base64 (or is empty) raises ``ValueError``.
        """
        if not isinstance(content, str):
            raise TypeError(f"base64 content must be a string, got {type(content).__name__}")
        mime = None
        match = _DATA_URL.fullmatch(content.strip())
        payload = match.group("data") if match else content
        if match:
            mime = match.group("mime")
        payload = "".join(payload.split())
        if not payload:
            raise ValueError("Attachment content is empty.")
        try:
            data = base64.b64decode(payload, validate=True)
        except binascii.Error as exc:
            raise ValueError(f"Attachment content is not valid base64: {exc}") from None
        return cls(data=data, mime_type=mime or _sniff(data))

    @classmethod
    def from_url(cls, url: str) -> Attachment:
        """Refer to a file by its ``http``, ``https`` or ``data`` URL (never fetched here)."""
        if not isinstance(url, str):
            raise TypeError(f"attachment URL must be a string, got {type(url).__name__}")
        text = url.strip()
        if text.startswith("data:"):
            return cls.from_base64(text)
        parts = urlsplit(text)
        if parts.scheme not in ("http", "https") or not parts.netloc:
            raise ValueError(f"Attachment URL must be an http or https URL, got {url!r}.")
        guessed, _ = mimetypes.guess_type(parts.path)
        return cls(url=text, mime_type=guessed or "application/octet-stream")
