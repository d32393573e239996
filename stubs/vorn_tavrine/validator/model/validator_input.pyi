import io
import os
import types
from typing import Self, Union

import pydantic.main


class ValidatorInput(pydantic.main.BaseModel):
    """
    The file under validation: base name, lower-case extension without the dot, size in bytes, an open
    binary handle shared by the validators, and the MIME type guessed from the name (None when unknown).
    The record owns the handle: `close()`, or leaving a `with` block, closes it.
    """

    name: str
    extension: str
    size: int
    file: io.IOBase
    content_type: Union[str, None] = ...

    @staticmethod
    def from_path(path: str | os.PathLike[str]) -> ValidatorInput:
        """
        Builds the record for the file at `path` and opens it for binary reading (the handle is opened
        last, so a missing or unreadable path leaves nothing open). A path that is not a regular file
        (a FIFO, a socket, a device) is refused with OSError before it is opened.
        """

    def close(self) -> None:
        """
        Closes the handle unless it is already closed; never fails and may be called any number of times.
        """

    def __enter__(self) -> Self:
        """Returns the record itself."""

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None, traceback: types.TracebackType | None) -> bool:
        """Closes the handle; an error that ends the block goes on unchanged."""
