"""The office and delimited-text loaders build their records from the `Element` and `ElementMetadata` their
module holds when a document is loaded, so a host that patches either sees every record go through its class."""

from __future__ import annotations

import importlib
import re
from unittest import mock

import docx
import openpyxl
import pptx
import pytest

from vorn_tavrine.model import Element, ElementMetadata


def _docx(path):
    document = docx.Document()
    document.add_heading("Title", level=1)
    document.add_paragraph("A paragraph.")
    table = document.add_table(rows=2, cols=2)
    for r, row in enumerate(table.rows):
        for c, cell in enumerate(row.cells):
            cell.text = f"r{r}c{c}"
    document.sections[0].header.paragraphs[0].text = "Header"
    document.save(path)


def _pptx(path):
    deck = pptx.Presentation()
    slide = deck.slides.add_slide(deck.slide_layouts[5])
    slide.shapes.title.text = "Slide title"
    shape = slide.shapes.add_table(2, 2, 0, 0, 4000000, 1000000)
    for r in range(2):
        for c in range(2):
            shape.table.cell(r, c).text = f"r{r}c{c}"
    deck.save(path)


def _xlsx(path):
    book = openpyxl.Workbook()
    book.active.append(["name", "count"])
    book.active.append(["apple", 3])
    book.save(path)


def _csv(path):
    path.write_text("name,count\napple,3\n", encoding="utf-8")


def _timeless(records):
    for record in records:
        assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", record["metadata"].pop("loaded_datetime"))
    return records


CASES = [
    ("vorn_tavrine.loader.docx.docx2python_loader", "DOCX2PythonLoader", ".docx", _docx),
    ("vorn_tavrine.loader.docx.python_docx_loader", "PythonDOCXLoader", ".docx", _docx),
    ("vorn_tavrine.loader.pptx.python_pptx_loader", "PythonPPTXLoader", ".pptx", _pptx),
    ("vorn_tavrine.loader.xlsx.openpyxl_loader", "OpenpyxlLoader", ".xlsx", _xlsx),
    ("vorn_tavrine.loader.csv.pandas_loader", "PandasLoader", ".csv", _csv),
]


@pytest.mark.parametrize(("module_name", "class_name", "suffix", "write"), CASES, ids=[c[1] for c in CASES])
def test_patched_record_classes_build_every_record(tmp_path, module_name, class_name, suffix, write):
    module = importlib.import_module(module_name)
    source = tmp_path / f"doc{suffix}"
    write(source)
    plain = getattr(module, class_name)().load(str(source))
    made = {"elements": 0, "metadata": 0}

    class HostElement(Element):
        def __init__(self, **fields):
            made["elements"] += 1
            super().__init__(**fields)

    class HostMetadata(ElementMetadata):
        def __init__(self, **fields):
            made["metadata"] += 1
            super().__init__(**fields)

    with mock.patch.object(module, "Element", HostElement), mock.patch.object(module, "ElementMetadata", HostMetadata):
        patched = getattr(module, class_name)().load(str(source))
    # The two loads may straddle a second, so their load times are compared by shape only.
    assert _timeless(patched) == _timeless(plain)
    assert made["elements"] >= len(plain) > 0
    assert made["metadata"] > 0
