from __future__ import annotations

import sys
import traceback
from collections.abc import Iterator
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "servers"))

from file_server import FileServer  # noqa: E402


@pytest.fixture(scope="session")
def file_server() -> Iterator[FileServer]:
    server = FileServer()
    yield server
    server.close()


def _everything_shown(error: BaseException) -> str:
    """The printed traceback of ``error`` with its whole chain, and each error's str, repr and args."""
    parts = ["".join(traceback.format_exception(error))]
    seen: set[int] = set()
    stack: list[BaseException | None] = [error]
    while stack:
        current = stack.pop()
        if current is None or id(current) in seen:
            continue
        seen.add(id(current))
        parts += [str(current), repr(current), repr(current.args), str(getattr(current, "url", ""))]
        stack += [current.__cause__, current.__context__]
    return "\n".join(parts)


@pytest.fixture
def shown_of_error():
    return _everything_shown
