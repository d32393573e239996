"""The python-docx loader: section walk, paragraph and table elements, real documents, bad packages."""

from __future__ import annotations

import os
import zipfile
from pathlib import Path
from unittest import mock

import docx
import pytest
from docx.table import Table
from docx.text.paragraph import Paragraph

import vorn_tavrine.loader.docx as docx_package
from vorn_tavrine.loader import loader_utils
from vorn_tavrine.loader.docx import PythonDOCXLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError

CORPUS = Path(__file__).resolve().parents[4].parent / "shared" / "corpus" / "docx"
if not CORPUS.is_dir():
    CORPUS = Path("/work/shared/corpus/docx")


def corpus_files() -> list[Path]:
    return sorted(CORPUS.glob("*.docx")) if CORPUS.is_dir() else []


def build(tmp_path, fill, name="doc.docx") -> str:
    document = docx.Document()
    fill(document)
    path = tmp_path / name
    document.save(path)
    return str(path)


def test_package_exports():
    assert docx_package.__all__ == ["PythonDOCXLoader", "PythonDOCXTableLoader", "DOCX2PythonLoader"]


def test_section_walk(tmp_path):
    def fill(d):
        d.sections[0].header.paragraphs[0].text = ""
        d.add_paragraph("  lead and trail  ")
        d.add_paragraph("   ")
        t = d.add_table(rows=2, cols=3)
        t.cell(0, 0).text, t.cell(0, 1).text = " a ", "b"
        t.cell(1, 0).text = "c"
        d.add_paragraph("after", style="Heading 1")
        d.sections[0].footer.paragraphs[0].text = "   "

    elements = PythonDOCXLoader().load(build(tmp_path, fill), [{"text": "earlier"}])
    assert [(e["structure"], e["text"]) for e in elements] == [
        ("header", ""),
        ("uncategorized", "  lead and trail"),
        ("table", elements[2]["text"]),
        ("uncategorized", "after"),
        ("footer", ""),
    ]
    table = elements[2]["metadata"]
    assert list(table) == ["source", "source_type", "loaded_datetime", "raw_table"]
    assert table["raw_table"] == [["a", "b"], ["c", ""]]
    assert elements[3]["metadata"]["style_name"] == "Heading 1"
    assert len({(e["metadata"]["loaded_datetime"], e["metadata"]["source"]) for e in elements}) == 1
    assert elements[0]["metadata"]["source_type"] == "docx"


def test_table_shapes(tmp_path):
    def fill(d):
        merged = d.add_table(rows=2, cols=2)
        merged.cell(0, 0).merge(merged.cell(0, 1)).text = "wide"
        merged.cell(1, 0).text, merged.cell(1, 1).text = "x", "1.50"
        blanks = d.add_table(rows=3, cols=2)
        blanks.cell(0, 0).text = "top"
        blanks.cell(2, 0).text = "bottom"
        d.add_table(rows=2, cols=2)  # all blank
        outer = d.add_table(rows=1, cols=1)
        cell = outer.cell(0, 0)
        cell.text = "first"
        cell.add_paragraph("second")
        cell.add_table(rows=1, cols=1).cell(0, 0).text = "nested"

    tables = [e for e in PythonDOCXLoader().load(build(tmp_path, fill)) if e["structure"] == "table"]
    assert [t["metadata"]["raw_table"] for t in tables] == [
        [["wide", "wide"], ["x", "1.50"]],
        [["top"], ["bottom"]],
        [["first\nsecond"]],
    ]
    assert " 1.50 " in tables[0]["text"]


def test_shared_header_repeats_per_section(tmp_path):
    def fill(d):
        d.sections[0].header.paragraphs[0].text = "Shared"
        for n in range(2):
            d.add_paragraph(f"body {n}")
            d.add_section()

    elements = PythonDOCXLoader().load(build(tmp_path, fill))
    assert [e["text"] for e in elements if e["structure"] == "header"] == ["Shared"] * 3


def test_style_name_none_when_style_has_no_name(tmp_path):
    paragraph = mock.Mock(text="x ", style=None)
    base = loader_utils.create_base_element_metadata("s", "docx")
    element = PythonDOCXLoader()._extract_text_element(paragraph, base)
    assert element.metadata.style_name is None and element.text == "x"
    assert PythonDOCXLoader()._extract_text_element(mock.Mock(text=None), base) is None


@pytest.mark.parametrize(
    "original, expected", [(None, "doc.docx"), ("", "doc.docx"), ("https://host/doc.docx", "https://host/doc.docx")]
)
def test_original_source(tmp_path, original, expected):
    path = build(tmp_path, lambda d: d.add_paragraph("x"))
    assert PythonDOCXLoader().load(path, original_source=original)[0]["metadata"]["source"] == expected


def test_upper_case_extension(tmp_path):
    path = build(tmp_path, lambda d: d.add_paragraph("x"), name="DOC.DOCX")
    assert any(e["text"] == "x" for e in PythonDOCXLoader().load(path))


@pytest.mark.parametrize("name", ["old.doc", "file.pdf"])
def test_rejected_extensions(name):
    with pytest.raises(UnsupportedFileExtensionError, match="PythonDOCX Loader"):
        PythonDOCXLoader().load(name)


def expected_body(path: Path) -> list[tuple[str, object]]:
    """What python-docx reads from the body: paragraph texts and table cell texts, in body order."""
    out: list[tuple[str, object]] = []
    for section in docx.Document(str(path)).sections:
        for block in section.iter_inner_content():
            if isinstance(block, Paragraph):
                if block.text.rstrip():
                    out.append(("p", block.text.rstrip()))
            elif isinstance(block, Table):
                cells = [c.text.strip() for row in block.rows for c in row.cells if c.text.strip()]
                if cells:
                    out.append(("t", sorted(cells)))
    return out


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_corpus_documents(path):
    elements = PythonDOCXLoader().load(str(path))
    body = []
    for e in elements:
        if e["structure"] == "uncategorized":
            body.append(("p", e["text"]))
        elif e["structure"] == "table":
            body.append(("t", sorted(c for row in e["metadata"]["raw_table"] for c in row if c)))
    assert body == expected_body(path)


def test_corpus_is_present():
    if os.environ.get("CI") and not corpus_files():
        pytest.fail("the DOCX corpus is missing")


def test_external_entities_are_not_resolved(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("TOP-SECRET")
    path = build(tmp_path, lambda d: d.add_paragraph("PLACEHOLDER"))
    with zipfile.ZipFile(path) as z:
        members = {n: z.read(n) for n in z.namelist()}
    xml = members["word/document.xml"].decode()
    head, rest = xml.split("?>", 1)
    doctype = f'<!DOCTYPE w:document [<!ENTITY xxe SYSTEM "file://{secret}">]>'
    members["word/document.xml"] = (head + "?>" + doctype + rest.replace("PLACEHOLDER", "&xxe;")).encode()
    hostile = tmp_path / "xxe.docx"
    with zipfile.ZipFile(hostile, "w") as z:
        for n, data in members.items():
            z.writestr(n, data)
    try:
        elements = PythonDOCXLoader().load(str(hostile))
    except Exception:
        return
    assert all("TOP-SECRET" not in e["text"] for e in elements)


def test_zip_bomb_is_refused_before_inflating(tmp_path):
    path = build(tmp_path, lambda d: d.add_paragraph("x" * 5000))
    with mock.patch.object(loader_utils, "MAX_PACKAGE_MEMBER_SIZE", 1000):
        with pytest.raises(ValueError, match="MAX_PACKAGE_MEMBER_SIZE"):
            PythonDOCXLoader().load(path)


@pytest.mark.parametrize("content", [b"", b"not a zip at all", b"PK\x03\x04truncated"])
def test_not_a_package(tmp_path, content):
    path = tmp_path / "bad.docx"
    path.write_bytes(content)
    with pytest.raises(Exception) as caught:
        PythonDOCXLoader().load(str(path))
    assert not isinstance(caught.value, (SystemError, MemoryError))
