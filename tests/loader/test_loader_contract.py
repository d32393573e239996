"""Loader contract, loader errors and the shared loader helpers."""

from __future__ import annotations

import functools
import inspect
import os
import re

import pytest

import vorn_tavrine.loader as loader_pkg
from vorn_tavrine.loader import BaseLoader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoaderFromModule
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError, VideoConversionError
from vorn_tavrine.loader.exception.unsupported_file_extension_error import (
    UnsupportedFileExtensionError as UFEFromModule,
)
from vorn_tavrine.loader.exception.video_conversion_error import VideoConversionError as VCEFromModule
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata,
    trim_table_empty_cells,
    validate_file_extension,
)
from vorn_tavrine.model import ElementMetadata


def test_package_exports():
    assert BaseLoader is BaseLoaderFromModule
    assert set(loader_pkg.__all__) == {"BaseLoader", "PipelineLoader"}
    import vorn_tavrine.loader.exception as exc_pkg

    assert set(exc_pkg.__all__) == {"UnsupportedFileExtensionError", "VideoConversionError"}
    assert UnsupportedFileExtensionError is UFEFromModule
    assert VideoConversionError is VCEFromModule


def test_base_loader_is_abstract():
    with pytest.raises(TypeError):
        BaseLoader()

    class NoLoad(BaseLoader):
        pass

    with pytest.raises(TypeError):
        NoLoad()

    class Loads(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            return [source]

    assert Loads().load("x") == ["x"]
    assert isinstance(Loads(), BaseLoader)


def test_unsupported_file_extension_error():
    err = UnsupportedFileExtensionError("DOCX", "PDF Miner Loader")
    assert type(err).__mro__[1] is Exception
    assert err.message == "File extension 'DOCX' is not supported for 'PDF Miner Loader'"
    assert str(err) == err.message
    assert err.args == (err.message,)
    assert (
        UnsupportedFileExtensionError("x", "Bob's Loader").message
        == "File extension 'x' is not supported for \"Bob's Loader\""
    )
    assert (
        UnsupportedFileExtensionError("x", "Bob's \"Loader\"").message
        == "File extension 'x' is not supported for 'Bob\\'s \"Loader\"'"
    )


def test_video_conversion_error():
    err = VideoConversionError("/tmp/it's.mp4", "no audio")
    assert type(err).__mro__[1] is Exception
    assert err.message == "Video to audio conversion failed for '/tmp/it's.mp4': no audio"
    assert str(err) == err.message
    assert err.args == (err.message,)


class _Recorder(BaseLoader):
    calls: list

    def __init__(self):
        self.calls = []

    @validate_file_extension("PDF", "Test Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        """Loads a test source."""
        self.calls.append((source, loaded_elements, kwargs))
        return ["loaded", source]


@pytest.mark.parametrize(
    ("source", "expected", "taken", "passes"),
    [
        ("report.pdf", "PDF", "pdf", True),
        ("report.PDF", "pdf", "PDF", True),
        ("data.TSV", ["csv", "tsv"], "TSV", True),
        ("archive.tar.gz", "gz", "gz", True),
        ("README", "PDF", "README", False),
        ("notes.", "PDF", "", False),
        ("/data/release.2/report", "PDF", "2/report", False),
        ("http://h/doc.pdf?x=1", "PDF", "pdf?x=1", False),
        ("report.pdf", ".pdf", "pdf", False),
        ("report.pdf", [], "pdf", False),
    ],
)
def test_extension_check_table(source, expected, taken, passes):
    @validate_file_extension(expected, "Test Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        return "ran"

    if passes:
        assert load(None, source) == "ran"
        assert load(None, source=source) == "ran"
    else:
        with pytest.raises(UnsupportedFileExtensionError) as info:
            load(None, source)
        assert info.value.message == f"File extension {taken!r} is not supported for 'Test Loader'"


def test_guard_on_a_host_method_binds_and_passes_arguments_unchanged():
    loader = _Recorder()
    assert loader.load("a.pdf", [1], x=2) == ["loaded", "a.pdf"]
    assert loader.load(source="b.PDF", loaded_elements=None) == ["loaded", "b.PDF"]
    assert loader.calls == [("a.pdf", [1], {"x": 2}), ("b.PDF", None, {})]
    with pytest.raises(UnsupportedFileExtensionError):
        loader.load("c.docx")
    assert len(loader.calls) == 2  # the refused call never reached load
    # functools.wraps-like metadata
    assert _Recorder.load.__name__ == "load"
    assert _Recorder.load.__doc__ == "Loads a test source."
    assert _Recorder.load.__wrapped__.__name__ == "load"
    assert list(inspect.signature(loader.load).parameters) == ["source", "loaded_elements", "kwargs"]
    # unbound call through the class
    assert _Recorder.load(loader, "d.pdf") == ["loaded", "d.pdf"]


@pytest.mark.parametrize("owner", ["PyMuPDFLoader", "host"])
def test_help_on_a_guarded_load_shows_the_wrapped_function(owner):
    # As functools.wraps gives: the wrapped function's name, signature and docstring, for help() and inspect.
    import pydoc

    from vorn_tavrine.loader.pdf import PyMuPDFLoader

    cls = PyMuPDFLoader if owner == "PyMuPDFLoader" else _Recorder
    guarded, wrapped = cls.load, cls.load.__wrapped__
    text = pydoc.render_doc(guarded, renderer=pydoc.plaintext)
    assert "_FileExtensionGuard" not in text and "Guard" not in text.splitlines()[0]
    assert (guarded.__name__, guarded.__qualname__, guarded.__doc__) == (
        wrapped.__name__, wrapped.__qualname__, wrapped.__doc__)
    assert inspect.signature(guarded) == inspect.signature(wrapped)
    assert f"load{inspect.signature(wrapped)}" in text and inspect.getdoc(wrapped).splitlines()[0] in text


def test_guard_errors_before_the_loader_runs():
    loader = _Recorder()
    with pytest.raises(KeyError, match="source"):
        loader.load()
    with pytest.raises(AttributeError):
        loader.load(None)
    from pathlib import Path

    with pytest.raises(AttributeError):
        loader.load(Path("a.pdf"))
    with pytest.raises(TypeError):
        loader.load(b"a.pdf")
    assert loader.calls == []

    # a malformed expected value fails only when the guarded load is called
    guard = validate_file_extension(("pdf",), "Test Loader")

    @guard
    def load(self, source):
        return "ran"

    with pytest.raises(AttributeError):
        load(None, "a.pdf")


def test_guard_lets_loader_errors_through():
    @validate_file_extension("txt", "Test Loader")
    def load(self, source):
        raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        load(None, "a.txt")


def test_create_base_element_metadata(tmp_path, monkeypatch):
    path = tmp_path / "in" / "report.pdf"
    path.parent.mkdir()
    path.write_bytes(b"%PDF")
    meta = create_base_element_metadata(str(path), "pdf")
    assert isinstance(meta, ElementMetadata)
    assert meta.model_dump() == {
        "source": "report.pdf",
        "source_type": "pdf",
        "loaded_datetime": meta.loaded_datetime,
    }
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", meta.loaded_datetime)
    for kept in (str(tmp_path / "in"), str(tmp_path / "missing.pdf"), "https://x.org/a.pdf", "some content",
                 "a\0b"):
        assert create_base_element_metadata(kept, "txt").source == kept
    # relative paths against the working directory, symbolic links followed
    monkeypatch.chdir(tmp_path / "in")
    assert create_base_element_metadata("report.pdf", "pdf").source == "report.pdf"
    link = tmp_path / "link.pdf"
    os.symlink(path, link)
    assert create_base_element_metadata(str(link), "pdf").source == "link.pdf"


def test_create_base_element_metadata_follows_the_module_clock(monkeypatch):
    import datetime as real

    import vorn_tavrine.loader.loader_utils as utils

    class Frozen(real.datetime):
        @classmethod
        def now(cls, tz=None):
            return real.datetime(2024, 3, 5, 7, 8, 9, 123456)

    monkeypatch.setattr(utils, "datetime", Frozen)
    assert create_base_element_metadata("x", "txt").loaded_datetime == "2024-03-05 07:08:09"


@pytest.mark.parametrize(
    ("table", "expected"),
    [
        ([], []),
        ([[], []], []),
        ([[" ", "\t"], ["\n\u00a0"]], []),
        ([["a", "", "b", " ", ""]], [["a", "", "b"]]),
        ([["  x  ", " "]], [["  x  "]]),
        ([["", "x"]], [["", "x"]]),
        ([["a"], [" "], ["b", "c"]], [["a", ""], ["b", "c"]]),
        ([["a", "\u200b"]], [["a", "\u200b"]]),  # zero-width space is not white space
        ([["a", "\u2028\x1c\x85"]], [["a"]]),
    ],
)
def test_trim_table_empty_cells(table, expected):
    snapshot = [list(r) for r in table]
    assert trim_table_empty_cells(table) == expected
    assert table == snapshot
