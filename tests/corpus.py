"""Where the shared corpus of real documents is, for every test that reads it.

The shared folder sits beside the repository (`../shared/corpus`, as on CI)
or beside the folder of worktrees (`../../shared/corpus`). A test that needs a
part of it that is missing is skipped, except under CI (the `CI` variable
set, as `.ci/run` does), where it fails: there the corpus is part of what is
checked, and a silent skip would hide that it was never read.

    from corpus import CORPUS, corpus_files, needs, require

    PAGES = corpus_files("html", "*.html")   # sorted; at collection

    @needs(CORPUS / "pdf" / "annotations.pdf")   # skip (fail under CI) when absent
    def test_x(): ...

    path = require(CORPUS / "pdf" / name)    # the same, inside a test or fixture
    if present(CORPUS / "pdf" / name): ...    # a test that also runs without it
"""

from __future__ import annotations

import os
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
CORPUS = next((p / "shared" / "corpus" for p in (ROOT.parent, ROOT.parents[1]) if (p / "shared" / "corpus").is_dir()),
              ROOT.parent / "shared" / "corpus")
UNDER_CI = os.environ.get("CI", "").strip().lower() not in ("", "0", "false", "no")


def _absent(path: Path) -> str:
    return (f"{path} is missing (the shared corpus is looked for at ../shared/corpus beside the checkout and "
            "beside the folder of worktrees)")


def require(path: Path) -> Path:
    """`path` when it exists; otherwise the calling test is skipped, or fails under CI."""
    if path.exists():
        return path
    if UNDER_CI:
        pytest.fail(_absent(path), pytrace=False)
    pytest.skip(_absent(path))


def present(path: Path) -> bool:
    """Whether a corpus path is there, for a test that also has work without it; under CI its absence fails."""
    if not path.exists() and UNDER_CI:
        pytest.fail(_absent(path), pytrace=False)
    return path.exists()


def needs(*paths: Path) -> pytest.MarkDecorator:
    """Marks a test that reads these corpus paths: tests/conftest.py checks them with `require` before it runs."""
    return pytest.mark.corpus(*paths)


def corpus_files(folder: str, pattern: str = "*", *, recursive: bool = False) -> list[Path]:
    """The files of a corpus folder that match `pattern`, sorted: for parametrizing at collection.

    Empty when the folder is missing (its tests are then skipped as an empty
    parameter set); under CI a missing or empty folder fails the collection."""
    base = CORPUS / folder
    found = sorted(p for p in (base.rglob(pattern) if recursive else base.glob(pattern)) if p.is_file())
    if not found and UNDER_CI:
        raise RuntimeError(_absent(base) if not base.is_dir() else f"{base} holds no {pattern} files")
    return found
