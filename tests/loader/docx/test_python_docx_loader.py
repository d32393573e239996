"""The python-docx loader: section walk, paragraph and table elements, real documents, bad packages."""

from __future__ import annotations

import os
import re
import zipfile
from pathlib import Path
from unittest import mock

import docx
import pytest
from capped import assert_survives, run_capped
from corpus import corpus_files as shared_files
from docx.table import Table
from docx.text.paragraph import Paragraph

import vorn_tavrine.loader.docx as docx_package
from vorn_tavrine.loader import loader_utils
from vorn_tavrine.loader.docx import PythonDOCXLoader, PythonDOCXTableLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError


def corpus_files() -> list[Path]:
    return shared_files("docx", "*.docx")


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


def rewrite_body(path: str, edit) -> None:
    """Rewrites the document part's XML of a saved package with `edit(xml) -> xml`."""
    with zipfile.ZipFile(path) as z:
        members = {n: z.read(n) for n in z.namelist()}
    members["word/document.xml"] = edit(members["word/document.xml"].decode()).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)


def test_body_without_section_properties_is_one_section(tmp_path):
    def fill(d):
        d.add_paragraph("first")
        d.add_table(rows=1, cols=2).cell(0, 0).text = "cell"
        d.add_paragraph("last", style="Heading 1")

    path = build(tmp_path, fill)
    rewrite_body(path, lambda xml: re.sub(r"<w:sectPr\b.*?</w:sectPr>", "", xml, flags=re.S))
    assert len(docx.Document(path).sections) == 0
    elements = PythonDOCXLoader().load(path)
    # As a section without header or footer definitions of its own reads.
    assert [(e["structure"], e["text"], e["metadata"].get("raw_table")) for e in elements] == [
        ("header", "", None), ("uncategorized", "first", None), ("table", elements[2]["text"], [["cell"]]),
        ("uncategorized", "last", None), ("footer", "", None)]
    assert PythonDOCXTableLoader().load(path) == []  # its one table has one column


def python_docx_reading(path: str) -> list[tuple]:
    """What the loader reads, taken from python-docx's own API."""
    out = []
    for section in docx.Document(path).sections:
        out += [("header", p.text.rstrip(), p.style.name) for p in section.header.paragraphs]
        for block in section.iter_inner_content():
            if isinstance(block, Paragraph) and block.text.rstrip():
                out.append(("uncategorized", block.text.rstrip(), block.style.name))
            elif isinstance(block, Table) and any(c.text.strip() for row in block.rows for c in row.cells):
                out.append(("table",))
        out += [("footer", p.text.rstrip(), p.style.name) for p in section.footer.paragraphs]
    return out


def loader_reading(path: str) -> list[tuple]:
    return [(e["structure"],) if e["structure"] == "table" else (e["structure"], e["text"], e["metadata"]["style_name"])
            for e in PythonDOCXLoader().load(path)]


def test_reading_agrees_with_python_docx(tmp_path):
    # The loader finds each section's blocks, a paragraph's text and its
    # style's name its own way; they must be python-docx's.
    def fill(d):
        d.sections[0].header.paragraphs[0].text = "head\ttab"
        p = d.add_paragraph("run one ", style="Heading 1")
        p.add_run("two\tthree").add_break()
        p.add_run("after break")
        d.add_paragraph("  lead", style="Body Text")
        d.add_table(rows=1, cols=2).cell(0, 1).text = "x"
        d.add_section()
        d.add_paragraph("second section", style="List Number")
        d.add_page_break()
        d.add_section()
        d.add_paragraph("third")

    path = build(tmp_path, fill)
    link = ('<w:hyperlink w:anchor="x"><w:r><w:t xml:space="preserve">linked </w:t></w:r>'
            '<w:r><w:tab/><w:t>text</w:t></w:r></w:hyperlink>')
    tracked = '<w:ins w:id="1" w:author="a"><w:r><w:t>inserted</w:t></w:r></w:ins>'
    field = '<w:fldSimple w:instr="PAGE"><w:r><w:t>7</w:t></w:r></w:fldSimple>'
    control = '<w:sdt><w:sdtContent><w:p><w:r><w:t>in a control</w:t></w:r></w:p></w:sdtContent></w:sdt>'
    rewrite_body(path, lambda xml: xml.replace("<w:t>third</w:t></w:r>", f"<w:t>third</w:t></w:r>{link}{tracked}{field}",
                                               1).replace("<w:body>", f"<w:body>{control}", 1))
    assert loader_reading(path) == python_docx_reading(path)
    assert ("uncategorized", "thirdlinked \ttext", "Normal") in loader_reading(path)
    for corpus in corpus_files():
        assert loader_reading(str(corpus)) == python_docx_reading(str(corpus)), corpus.name


SPAN_DOCX = """
import docx, re, zipfile, io
d = docx.Document()
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text, t.cell(0, 1).text, t.cell(1, 0).text = "wide", "b", "c"
buf = io.BytesIO(); d.save(buf)
z = zipfile.ZipFile(buf); members = {n: z.read(n) for n in z.namelist()}
xml = members["word/document.xml"].decode()
xml = re.sub(r"(<w:tc><w:tcPr>)", r'\\1<w:gridSpan w:val="SPAN"/>', xml, count=1)
members["word/document.xml"] = xml.encode()
with zipfile.ZipFile("PATH", "w", zipfile.ZIP_DEFLATED) as out:
    for n, data in members.items(): out.writestr(n, data)
"""


@pytest.mark.parametrize("span", ["1000000000", "1" + "0" * 30])
def test_huge_cell_span_is_clamped_in_every_loader(tmp_path, span):
    path = str(tmp_path / "span.docx")
    code = SPAN_DOCX.replace("SPAN", span).replace("PATH", path) + f"""
import logging
logging.basicConfig(level=logging.WARNING, format="%(name)s %(message)s")
from vorn_tavrine.loader.docx import DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader
for loader in (PythonDOCXLoader(), PythonDOCXTableLoader(), DOCX2PythonLoader()):
    tables = [e["metadata"]["raw_table"] for e in loader.load({path!r}) if e["structure"] == "table"]
    print(type(loader).__name__, tables)
"""
    result = run_capped(code, timeout=60, memory=2 << 30)
    assert_survives(result)
    assert os.path.getsize(path) < 40_000
    # The span covers the table's two grid columns; the cell after it keeps its text.
    assert result.stdout.splitlines() == [
        "PythonDOCXLoader [[['wide', 'wide', 'b'], ['c', '', '']]]",
        "PythonDOCXTableLoader [[['wide', 'wide', 'b'], ['c', '', '']]]",
        "DOCX2PythonLoader [[['wide', 'wide', 'b'], ['c', '', '']]]"], result.stderr[-2000:]
    warning = f"A table cell spans {span} grid columns past its table's 2; the span is clamped to the table."
    assert f"vorn_tavrine.loader.docx.python_docx_loader {warning}" in result.stderr
    assert f"vorn_tavrine.loader.docx.docx2python_loader {warning}" in result.stderr


def test_hundred_thousand_paragraphs_load_in_linear_time(tmp_path):
    path = str(tmp_path / "long.docx")
    code = f"""
import docx, io, zipfile
d = docx.Document(); d.add_paragraph("PLACEHOLDER"); buf = io.BytesIO(); d.save(buf)
z = zipfile.ZipFile(buf); members = {{n: z.read(n) for n in z.namelist()}}
xml = members["word/document.xml"].decode()
runs = '<w:r><w:t xml:space="preserve">word </w:t></w:r>' * 4
paragraphs = "".join(f'<w:p><w:pPr><w:pStyle w:val="{{"Heading1" if k % 10 == 0 else "BodyText"}}"/></w:pPr>'
                     f'{{runs}}<w:r><w:t>{{k}}</w:t></w:r></w:p>' for k in range(100_000))
start = xml.index("<w:p>"); end = xml.index("</w:p>", start) + 6
members["word/document.xml"] = (xml[:start] + paragraphs + xml[end:]).encode()
with zipfile.ZipFile({path!r}, "w", zipfile.ZIP_DEFLATED) as out:
    for n, data in members.items(): out.writestr(n, data)
from vorn_tavrine.loader.docx import PythonDOCXLoader, PythonDOCXTableLoader
elements = PythonDOCXLoader().load({path!r})
print(len(elements), [(e["text"], e["metadata"]["style_name"]) for e in elements[1:3]])
print(len(PythonDOCXTableLoader().load({path!r})))
"""
    result = run_capped(code, timeout=90)
    assert_survives(result)
    assert result.stdout.splitlines() == [
        "100002 [('word word word word 0', 'Heading 1'), ('word word word word 1', 'Body Text')]", "0"], \
        result.stderr[-2000:]
