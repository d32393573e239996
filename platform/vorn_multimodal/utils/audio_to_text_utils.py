"""``get_audio_from_file_path``: the audio of a file, when the file is audio."""

from __future__ import annotations

import os

__all__ = ["get_audio_from_file_path"]


def get_audio_from_file_path(file_path: str) -> bytes | None:
    """Return the bytes of the audio file at ``file_path``, or None when the
    path is not a regular file or its content is not audio (by libmagic's MIME
    type). Errors other than a missing file propagate."""
    import magic

    if not isinstance(file_path, (str, os.PathLike)) or not os.path.isfile(file_path):
        return None
    mime = magic.from_file(os.fspath(file_path), mime=True)
    if not mime.startswith("audio/"):
        return None
    with open(file_path, "rb") as f:
        return f.read() or None
