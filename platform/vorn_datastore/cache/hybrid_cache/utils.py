"""Cache-key derivation."""

from __future__ import annotations

import hashlib
import os

__all__ = ["generate_cache_key"]


def _sha256_text(text: str) -> str:
    # Any text hashes, file names Python holds with surrogate escapes included.
    return hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()


def generate_cache_key(source: str | os.PathLike[str], prefix: str) -> str:
    """Derive a cache key from a document source and a prefix.

    When ``source`` names an existing regular file, the key depends on the
    file's content (read in blocks), not on its path: the same bytes at two
    paths share a key, and a path reused for new content gets a new one.
    Any other ``source`` is hashed as UTF-8 text.

    ``prefix`` (typically processing settings, which may contain
    credentials) enters the key only as a digest as well, so the key reveals
    neither the path nor the prefix.

    Returns:
        ``"{source_sha256_hex}:{prefix_sha256_hex}"``.

    Raises:
        OSError: ``source`` is a regular file that cannot be read.
    """
    path = os.fspath(source)
    if os.path.isfile(path):
        with open(path, "rb") as fh:
            source_digest = hashlib.file_digest(fh, "sha256").hexdigest()
    else:
        source_digest = _sha256_text(path)
    return f"{source_digest}:{_sha256_text(prefix)}"
