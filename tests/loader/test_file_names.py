"""File names that are not valid UTF-8 (held with surrogate escapes) through the loaders."""

from __future__ import annotations

import logging
import os

import openpyxl
import pytest
from pptx import Presentation

from vorn_datastore.cache.hybrid_cache import InMemoryHybridCache
from vorn_tavrine.loader import PipelineLoader
from vorn_tavrine.loader.pptx import PythonPPTXLoader
from vorn_tavrine.loader.txt.txt_loader import TXTLoader
from vorn_tavrine.loader.xlsx import OpenpyxlLoader


def undecodable(tmp_path, stem: bytes, suffix: str) -> str:
    """A path whose name holds the byte 0xE9 (Latin-1 é), as Python decodes it."""
    return os.fsdecode(os.fsencode(str(tmp_path)) + b"/" + stem + b"\xe9" + suffix.encode())


def make_txt(path):
    with open(path, "w", encoding="utf-8") as f:
        f.write("one\ntwo\n")


def make_pptx(path):
    prs = Presentation()
    box = prs.slides.add_slide(prs.slide_layouts[6]).shapes.add_textbox(0, 0, 100, 100)
    box.text_frame.text = "slide text"
    prs.save(path)


def make_xlsx(path):
    wb = openpyxl.Workbook()
    wb.active["A1"] = "cell"
    wb.save(path)


LOADERS = [(TXTLoader, make_txt, ".txt"), (PythonPPTXLoader, make_pptx, ".pptx"), (OpenpyxlLoader, make_xlsx, ".xlsx")]


@pytest.mark.parametrize(("loader_cls", "make", "suffix"), LOADERS, ids=lambda v: getattr(v, "__name__", v))
def test_loaders_read_undecodable_names_as_python_does(loader_cls, make, suffix, tmp_path, caplog):
    path = undecodable(tmp_path, b"caf", suffix)
    make(path)
    plain = str(tmp_path / f"plain{suffix}")
    make(plain)
    caplog.set_level(logging.DEBUG)
    elements = loader_cls().load(path)
    expected = loader_cls().load(plain)
    assert [e["text"] for e in elements] == [e["text"] for e in expected]
    assert {e["metadata"]["source"] for e in elements} == {os.path.basename(path)}
    assert "surrogates not allowed" not in caplog.text


def test_the_text_probe_reports_an_undecodable_name_as_python_would(tmp_path, caplog):
    path = undecodable(tmp_path, b"bin", ".txt")
    with open(path, "wb") as f:
        f.write(b"\xff\xfe\x00binary")
    caplog.set_level(logging.INFO)
    assert TXTLoader().is_text_file(path) is False
    with pytest.raises(ValueError, match="File is not a text file."):
        TXTLoader().load(path)
    assert f"File {path} is not readable as text:" in caplog.text
    assert f"File {path} is not a text file." in caplog.text


def test_the_pipeline_caches_undecodable_names_and_attributes(tmp_path, caplog):
    path = undecodable(tmp_path, b"caf", ".txt")
    make_txt(path)
    loader = TXTLoader()
    loader.origin = os.path.dirname(path) + os.fsdecode(b"/r\xe9pertoire")
    pipeline = PipelineLoader(InMemoryHybridCache())
    pipeline.add_loader(loader)
    caplog.set_level(logging.INFO)
    first = pipeline.load(path)
    second = pipeline.load(path)
    assert first == second and [e["text"] for e in first] == ["one\n", "two\n"]
    assert f"Cache found for {path} with cache key: " in caplog.text
    assert repr(loader.origin)[1:-1] in pipeline._get_pipeline_loader_cache_key_prefix()
