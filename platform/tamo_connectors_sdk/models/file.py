"""A file handed back by a connector action."""

from __future__ import annotations

from dataclasses import dataclass

__all__ = ["ConnectorFile"]


@dataclass
class ConnectorFile:
    """The file's name as the service reports it (may be empty or None) and its whole content."""

    filename: str | None
    file: bytes
