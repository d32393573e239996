"""The docx2python loader: body walk, style names, tables, images, notes, links, real documents."""

from __future__ import annotations

import io
import re
import zipfile
from pathlib import Path
from unittest import mock

import docx
import pytest
from docx.shared import Inches
from docx.table import Table
from docx.text.paragraph import Paragraph
from PIL import Image

from vorn_tavrine.loader import loader_utils
from vorn_tavrine.loader.docx import DOCX2PythonLoader, PythonDOCXLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.parser.document import DOCXParser

from corpus import corpus_files
from notes_docx import make as make_notes_docx


def build(tmp_path, fill, name="doc.docx") -> str:
    d = docx.Document()
    fill(d)
    path = tmp_path / name
    d.save(path)
    return str(path)


def png(color) -> io.BytesIO:
    buf = io.BytesIO()
    Image.new("RGB", (4, 4), color).save(buf, "PNG")
    buf.seek(0)
    return buf


def test_paragraphs_and_style_names(tmp_path):
    def fill(d):
        d.add_paragraph("1", style="Heading 1")
        d.add_paragraph("Heading", style="Heading 1")
        d.add_paragraph("plain  ")
        d.add_paragraph("")

    elements = DOCX2PythonLoader().load(build(tmp_path, fill), [{"text": "earlier"}])
    # The styled reading gives the style's id ("Heading1"); the element carries
    # its name, as python-docx reports it.
    assert [(e["text"], e["metadata"]["style_name"]) for e in elements] == [
        ("1", "Heading 1"),
        ("Heading", "Heading 1"),
        ("plain", "None"),
        ("", "None"),
    ]
    assert list(elements[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "style_name"]


def localized(path: str, ids: dict[str, str]) -> None:
    """Rewrites the ids of the given styles, as Word does in other languages."""
    with zipfile.ZipFile(path) as z:
        members = {n: z.read(n) for n in z.namelist()}
    for name in ("word/styles.xml", "word/document.xml"):
        xml = members[name].decode()
        for old, new in ids.items():
            xml = xml.replace(f'w:styleId="{old}"', f'w:styleId="{new}"').replace(
                f'w:val="{old}"', f'w:val="{new}"')
        members[name] = xml.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)


def test_localized_style_ids_give_the_style_names(tmp_path):
    def fill(d):
        d.add_paragraph("Bab satu", style="Heading 1")
        d.add_paragraph("Bagian", style="Heading 2")
        d.add_paragraph("Isi", style="Body Text")
        d.add_paragraph("Judul", style="Title")

    path = build(tmp_path, fill)
    localized(path, {"Heading1": "berschrift1", "Heading2": "2", "BodyText": "Textkrper"})
    elements = DOCX2PythonLoader().load(path)
    assert [e["metadata"]["style_name"] for e in elements] == ["Heading 1", "Heading 2", "Body Text", "Title"]
    assert [e["metadata"]["style_name"] for e in elements] == [
        e["metadata"]["style_name"] for e in PythonDOCXLoader().load(path) if e["structure"] == "uncategorized"]
    assert [e["structure"] for e in DOCXParser().parse(elements)] == ["heading 1", "heading 2", "paragraph", "title"]


def test_tables(tmp_path):
    def fill(d):
        t = d.add_table(rows=3, cols=3)
        t.cell(0, 0).text, t.cell(0, 1).text = "a", "1.50"
        t.cell(2, 0).text = "b"
        t.cell(2, 1).paragraphs[0].text = "two"
        t.cell(2, 1).add_paragraph("lines")
        d.add_table(rows=2, cols=2)  # blank
        one = d.add_table(rows=2, cols=1)
        one.cell(0, 0).text, one.cell(1, 0).text = "solo", "column"

    elements = DOCX2PythonLoader().load(build(tmp_path, fill))
    table = elements[0]
    assert table["structure"] == "table"
    assert table["metadata"]["raw_table"] == [["a", "1.50"], ["b", "two\nlines"]]
    assert " 1.50 " in table["text"]
    assert [(e["structure"], e["text"]) for e in elements[1:]] == [("uncategorized", "solo"), ("uncategorized", "column")]


def test_headers_footers_and_images(tmp_path):
    def fill(d):
        d.sections[0].header.paragraphs[0].add_run().add_picture(png("red"), width=Inches(0.5))
        p = d.add_paragraph("twice ")
        run = p.add_run()
        run.add_picture(png("blue"), width=Inches(0.5))
        run.add_picture(png("blue"), width=Inches(0.5))
        p2 = d.add_paragraph()
        p2.add_run().add_picture(png("blue"), width=Inches(0.5))
        d.sections[0].footer.paragraphs[0].text = "foot"

    elements = DOCX2PythonLoader().load(build(tmp_path, fill))
    kinds = [e["structure"] for e in elements]
    assert kinds[:2] == ["header", "image"] and kinds[-1] == "footer"
    header, header_image = elements[0], elements[1]
    assert header["metadata"]["media"] == header_image["metadata"]["media"]
    assert list(header_image["metadata"]) == ["source", "source_type", "loaded_datetime", "media"]
    body = [e for e in elements if e["structure"] == "uncategorized" and e["metadata"].get("media")]
    assert len(body) == 2
    ids = re.findall(r"\[([0-9a-f]+)\]", body[0]["text"])
    assert len(ids) == 2 and ids[0] == ids[1] and len(body[0]["metadata"]["media"]) == 1
    following = elements[elements.index(body[0]) + 1]
    assert following["structure"] == "image" and following["text"] == f"[{ids[0]}]"
    assert "----media/" not in "".join(e["text"] for e in elements)
    assert elements[-1]["text"] == "foot" and "media" not in elements[-1]["metadata"]


def test_document_without_images_keeps_the_list(tmp_path):
    loader = DOCX2PythonLoader()
    doc = mock.Mock(images={})
    elements = [object()]
    base = loader_utils.create_base_element_metadata("doc.docx", "docx")
    assert loader._process_and_embed_media_references(elements, doc, base) is elements


def test_notes_count_notes_not_paragraphs(tmp_path):
    path = tmp_path / "notes.docx"
    make_notes_docx(str(path), [(1, ["first a", "first b"]), (2, ["second"])], [(1, "one"), (2, "two")])
    [element] = DOCX2PythonLoader().load(str(path))
    assert "[footnote1)\tfirst a\nfirst b]" in element["text"]
    assert "[footnote2)\tsecond]" in element["text"]
    assert "----footnote" not in element["text"]


@pytest.mark.parametrize("kind", ["footnote", "endnote"])
def test_notes_are_placed_by_id(tmp_path, kind):
    # Word numbers notes from 1, other writers start anywhere and refer to
    # them in any order: each placeholder takes the note of its own id.
    path = tmp_path / "notes.docx"
    make_notes_docx(str(path), [(2, ["second"]), (3, ["third a", "third b"]), (7, ["seventh"])],
                    [(3, "three"), (2, "two"), (7, "seven"), (9, "nine")], kind=kind)
    [element] = DOCX2PythonLoader().load(str(path))
    assert element["text"] == (f"three [{kind}3)\tthird a\nthird b]two [{kind}2)\tsecond]"
                               f"seven [{kind}7)\tseventh]nine ----{kind}9----")


def test_note_numbers_do_not_collide():
    loader = DOCX2PythonLoader()
    notes = [[[[f"note {n}"] for n in range(1, 11)]]]
    element = mock.Mock(text="a ----footnote1---- b ----footnote10---- c ----footnote11----")
    loader._append_endnote_footnote_information([element], mock.Mock(footnotes=notes, endnotes=[]))
    assert element.text == "a [note 1] b [note 10] c ----footnote11----"


@pytest.mark.parametrize(
    "text, expected",
    [
        ('<a href="U">T</a>', "[T](U)"),
        ('x <a class="c" href="U" id="i">T</a> y', "x [T](U) y"),
        ("<a href='U'>T</a>", "<a href='U'>T</a>"),
        ('<A HREF="U">T</A>', '<A HREF="U">T</A>'),
        ('<a href="U"><b>T</b></a>', '<a href="U"><b>T</b></a>'),
    ],
)
def test_hyperlinks(text, expected):
    element = mock.Mock(text=text)
    DOCX2PythonLoader()._convert_hyperlink_to_markdown([element])
    assert element.text == expected
    assert DOCX2PythonLoader._HYPERLINK_PATTERN.sub(r"[\2](\1)", text) == expected


def test_constructor_setting(tmp_path):
    def fill(d):
        t = d.add_table(rows=1, cols=3)
        t.cell(0, 0).merge(t.cell(0, 1)).text = "wide"
        t.cell(0, 2).text = "x"

    path = build(tmp_path, fill)
    assert DOCX2PythonLoader().load(path)[0]["metadata"]["raw_table"] == [["wide", "wide", "x"]]
    assert vars(DOCX2PythonLoader(False)) == {"duplicate_merged_cells": False}


@pytest.mark.parametrize("original, expected", [(None, "doc.docx"), ("", "doc.docx"), ("other", "other")])
def test_original_source(tmp_path, original, expected):
    path = build(tmp_path, lambda d: d.add_paragraph("x"))
    assert DOCX2PythonLoader().load(path, original_source=original)[0]["metadata"]["source"] == expected


@pytest.mark.parametrize("name", ["old.doc", "file.pdf"])
def test_rejected_extensions(name):
    with pytest.raises(UnsupportedFileExtensionError, match="DOCX2Python Loader"):
        DOCX2PythonLoader().load(name)


def test_zip_bomb_is_refused(tmp_path):
    path = build(tmp_path, lambda d: d.add_paragraph("x" * 5000))
    with mock.patch.object(loader_utils, "MAX_PACKAGE_MEMBER_SIZE", 1000):
        with pytest.raises(ValueError, match="MAX_PACKAGE_MEMBER_SIZE"):
            DOCX2PythonLoader().load(path)


def _python_docx_lines(path: Path) -> set[str]:
    out: list[str] = []

    def walk(table):
        for row in table.rows:
            for cell in row.cells:
                out.extend(p.text for p in cell.paragraphs)
                for nested in cell.tables:
                    walk(nested)

    for section in docx.Document(str(path)).sections:
        for block in section.iter_inner_content():
            if isinstance(block, Paragraph):
                out.append(block.text)
            elif isinstance(block, Table):
                walk(block)
    return {line.strip() for text in out for line in text.split("\n") if line.strip()}


def _loader_lines(path: Path) -> set[str]:
    out: list[str] = []
    for e in DOCX2PythonLoader().load(str(path)):
        if e["structure"] == "uncategorized":
            out.append(e["text"])
        elif e["structure"] == "table":
            out += [cell for row in e["metadata"]["raw_table"] for cell in row]
    text = "\n".join(out)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)  # Markdown links: their text
    text = re.sub(r"\[[0-9a-f]{32}\]", "", text)  # media references
    text = re.sub(r"<a\s[^>]*>([^<]*)</a>", r"\1", text)  # anchors left in tables
    return {line.strip() for line in text.split("\n") if line.strip()}


@pytest.mark.parametrize("path", corpus_files("docx", "*.docx"), ids=lambda p: p.name)
def test_corpus_documents(path):
    assert _loader_lines(path) == _python_docx_lines(path)


def _with_entity(tmp_path, entity: str, name: str) -> str:
    import zipfile

    path = build(tmp_path, lambda d: d.add_paragraph("PLACEHOLDER"))
    with zipfile.ZipFile(path) as z:
        members = {n: z.read(n) for n in z.namelist()}
    head, rest = members["word/document.xml"].decode().split("?>", 1)
    members["word/document.xml"] = (head + "?>" + entity + rest.replace("PLACEHOLDER", "&e;")).encode()
    hostile = tmp_path / name
    with zipfile.ZipFile(hostile, "w") as z:
        for n, data in members.items():
            z.writestr(n, data)
    return str(hostile)


def test_external_entity_is_not_read(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("TOP-SECRET")
    path = _with_entity(tmp_path, f'<!DOCTYPE w:document [<!ENTITY e SYSTEM "file://{secret}">]>', "xxe.docx")
    try:
        elements = DOCX2PythonLoader().load(path)
    except Exception:
        return
    assert all("TOP-SECRET" not in e["text"] for e in elements)


def test_entity_expansion_bomb_survives(tmp_path):
    from capped import assert_survives, run_capped

    levels = ['<!ENTITY e0 "lollollollollollollollollollol">'] + [
        f'<!ENTITY e{n} "{("&e" + str(n - 1) + ";") * 10}">' for n in range(1, 10)
    ]
    path = _with_entity(tmp_path, "<!DOCTYPE w:document [" + "".join(levels) + '<!ENTITY e "&e9;">]>', "bomb.docx")
    result = run_capped(
        f"""
        from vorn_tavrine.loader.docx import DOCX2PythonLoader, PythonDOCXLoader
        for loader in (DOCX2PythonLoader(), PythonDOCXLoader()):
            try:
                print(sum(len(e["text"]) for e in loader.load({path!r})))
            except Exception as exc:
                print(type(exc).__name__)
        """,
        timeout=60,
        memory=2 << 30,
    )
    assert_survives(result)
