"""The pdfminer.six text-container and word loaders: their cutting, rounding and
ordering on layout objects with known boxes, and their output on real PDFs
checked against pdfminer.six's own layout of the same file."""

from __future__ import annotations

import os
from pathlib import Path

import pymupdf
import pytest
from corpus import CORPUS as SHARED, present, require
from miner_fakes import Anno, Char, Container, Figure, Page, box, line, pages
from pdfminer.high_level import extract_pages
from pdfminer.layout import LAParams, LTChar, LTFigure, LTTextContainer
from table_pdfs import figure_tables_pdf

import vorn_tavrine.loader.pdf.pdf_miner_loader as text_module
import vorn_tavrine.loader.pdf.pdf_miner_word_loader as word_module
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.pdf import PDFMinerLoader, PDFMinerWordLoader

CORPUS = SHARED / "pdf"
LOADERS = [(PDFMinerLoader, text_module, "PDF Miner Loader"), (PDFMinerWordLoader, word_module, "PDF Miner Word Loader")]


def corpus(name: str) -> str:
    return str(require(CORPUS / name))


def load_text(*fake_pages, **kwargs):
    with pages(text_module, *fake_pages):
        return PDFMinerLoader().load("doc.pdf", **kwargs)


def load_words(*fake_pages, **kwargs):
    with pages(word_module, *fake_pages):
        return PDFMinerWordLoader().load("doc.pdf", **kwargs)


# ------------------------------------------------------------- the contract --


@pytest.mark.parametrize("cls, module, name", LOADERS, ids=["text", "words"])
@pytest.mark.parametrize("source, extension", [("report.PDF", None), ("report.Pdf", None), ("report.pdf.txt", "txt"),
                                               ("report", "report"), ("a.docx", "docx")])
def test_extension_check_comes_before_the_file(cls, module, name, source, extension):
    with pages(module, Page([box(line("Hi"))])):
        if extension is None:
            assert [e["text"] for e in cls().load(source)] == ["Hi"]
        else:
            with pytest.raises(UnsupportedFileExtensionError) as info:
                cls().load(source)
            assert str(info.value) == f"File extension '{extension}' is not supported for '{name}'"


@pytest.mark.parametrize("cls, module, name", LOADERS, ids=["text", "words"])
def test_metadata_source_and_earlier_elements(cls, module, name, tmp_path):
    path = tmp_path / "real.pdf"
    path.write_bytes(b"")
    previous = [{"text": "old", "structure": "uncategorized",
                 "metadata": {"source": "x", "source_type": "pdf", "loaded_datetime": "2020-01-01 00:00:00"}}]
    with pages(module, Page([box(line("A")), box(line("B"), y0=-50, y1=-40)])):
        labelled = cls().load(str(path), previous, original_source="s3://bucket/key.pdf")
        unlabelled = cls().load(str(path), original_source="")
    assert [e["text"] for e in labelled] == ["A", "B"]
    assert {e["metadata"]["source"] for e in labelled} == {"s3://bucket/key.pdf"}
    assert {e["metadata"]["source"] for e in unlabelled} == {"real.pdf"}
    assert len({e["metadata"]["loaded_datetime"] for e in labelled}) == 1
    assert list(labelled[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "font_size", "font_family",
                                            "coordinates", "layout_width", "layout_height", "page_number",
                                            "sorted_element_format"]


# ------------------------------------------------------- text containers --


@pytest.mark.parametrize("raw, expected", [
    ("Net\nincome\n", "Net income"),
    ("a  \n b\n", "a  b"),  # the line feed makes four blanks; one pass halves them
    ("a   b", "a  b"),
    ("a     b", "a   b"),
    ("\u3000 x\u00a0\n", "x"),  # trimmed of all Unicode white space
    (" \n \n", None),
])
def test_container_text_is_normalised(raw, expected):
    result = load_text(Page([Container([line("x")], text=raw)]))
    assert [e["text"] for e in result] == ([] if expected is None else [expected])


def test_coordinates_round_half_to_even_from_the_rounded_layout_height():
    page = Page([box(line("x"), x0=72.4, x1=300.6, y0=700.2, y1=713.5),
                 box(line("y"), x0=10.5, x1=11.5, y0=800.0, y1=810.5)],  # above the layout: still positive
                bbox=(0.0, 0.0, 612.0, 792.0))
    above, first = load_text(page)  # the higher top edge first
    assert first["metadata"]["coordinates"] == [72, 301, 92, 78]
    assert (first["metadata"]["layout_width"], first["metadata"]["layout_height"]) == (612, 792)
    assert first["text"] == "x"
    assert above["metadata"]["coordinates"] == [10, 12, 8, 18]
    odd = load_text(Page([box(line("z"))], bbox=(0.5, 0.0, 613.0, 792.5)))[0]["metadata"]
    assert (odd["layout_width"], odd["layout_height"]) == (612, 792)


@pytest.mark.parametrize("chars, font_size, font_family, styles", [
    ([(10, "A")] * 5 + [(12, "B")] * 5, 10, "A", [(10, "A"), (12, "B")]),
    ([(10, "A")] * 4 + [(12, "B")] * 6, 12, "B", [(12, "B"), (10, "A")]),
    ([(10.5, "A"), (11.5, "A"), (11.5, "A")], 12, "A", [(12, "A"), (10, "A")]),
    ([], None, None, []),
])
def test_dominant_style(chars, font_size, font_family, styles):
    children = [Char("x", size, font) for size, font in chars] + [Anno("\n")]
    result = load_text(Page([Container([Container(children)], text="text\n")]))
    metadata = result[0]["metadata"]
    assert (metadata["font_size"], metadata["font_family"]) == (font_size, font_family)
    assert metadata["sorted_element_format"] == styles


def test_reading_order_and_page_numbers():
    first = Page([Figure()])  # only a drawing: no element, but it keeps its number
    second = Page([box(line("low"), x0=0, y0=100, y1=110), box(line("right"), x0=300, y0=600, y1=700),
                   box(line("left"), x0=20, y0=650, y1=700), Figure(x0=0, y1=800),
                   box(line("same-a"), x0=5, y0=0, y1=50), box(line("same-b"), x0=5, y0=0, y1=50)])
    third = Page([box(line("top of page 3"), y0=780, y1=790)])
    result = load_text(first, second, third)
    assert [(e["text"], e["metadata"]["page_number"]) for e in result] == [
        ("left", 2), ("right", 2), ("low", 2), ("same-a", 2), ("same-b", 2), ("top of page 3", 3)]


# ------------------------------------------------------------------ words --


def test_words_break_at_spaces_inserted_spaces_and_line_ends():
    tax = Container([Char("T"), Char("a"), Char("x"), Anno(" "), Char("I"), Char("D"), Char(" "), Char("1"),
                     Char("2"), Anno("\n")])
    hyphen = Container([Char("hy"), Char("-"), Anno("\n")])
    rest = Container([Char("phen,"), Char("done"), Char("."), Anno("\n")])  # no space between: one word
    ligature = Container([Char("\ufb01"), Char("ne"), Anno(" "), Char("t"), Char("o"), Anno("\n")])
    liga = Container([Char("fi"), Char("t"), Anno(" "), Char("n"), Char("o"), Anno("\n")])
    result = load_words(Page([Container([tax, hyphen, rest]), Container([ligature], y1=5), Container([liga], y1=4)]))
    assert [e["text"] for e in result] == ["Tax", "ID", "12", "hy-", "phen,done.", "\ufb01ne", "to", "fit", "no"]


def test_word_box_style_and_layout():
    page = Page([Container([Container([
        Char("a", 10, "Reg", x0=10.5, x1=15.2, y0=700.5, y1=710.2),
        Char("b", 12, "Bold", x0=15.2, x1=20.5, y0=699.4, y1=712.5),
        Char("c", 12, "Bold", x0=20.5, x1=26.5, y0=701.0, y1=709.0),
        Char("d", 10, "Reg", x0=26.5, x1=31.5, y0=700.5, y1=710.0),
        Char(" ", 40, "Huge"), Char("e", 11.5, "Reg", x0=40, x1=45, y0=-5.5, y1=2.5), Anno("\n")])])],
        bbox=(0, 0, 600.4, 792.5))
    first, second = load_words(page)
    metadata = first["metadata"]
    # rounded character boxes: a [10, 15, 92, 82], b [15, 20, 93, 80], c [20, 26, 91, 83], d [26, 32, 92, 82]
    assert first["text"] == "abcd"
    assert metadata["coordinates"] == [10, 32, 93, 80]
    assert (metadata["font_size"], metadata["font_family"]) == (10, "Reg")  # equal counts: the first met wins
    assert metadata["sorted_element_format"] == [(10, "Reg"), (12, "Bold")]
    assert (metadata["layout_width"], metadata["layout_height"], metadata["page_number"]) == (600, 792, 1)
    assert second["text"] == "e"
    assert second["metadata"]["coordinates"] == [40, 45, 798, 790]  # below the page: absolute distances
    assert second["metadata"]["font_size"] == 12


def test_white_space_is_what_python_calls_white_space():
    spaces = [chr(c) for c in range(0x110000) if chr(c).isspace()]
    children = []
    for n, space in enumerate(spaces):
        children += [Char(f"w{n}"), Char(space)]
    children.append(Anno("\n"))
    result = load_words(Page([Container([Container(children)])]))
    assert [e["text"] for e in result] == [f"w{n}" for n in range(len(spaces))]
    # A zero-width space is not white space: it joins its word.
    mixed = load_words(Page([Container([Container([Char("a"), Char("b\u200b"), Char("c"), Anno("\n")])])]))
    assert [e["text"] for e in mixed] == ["ab\u200bc"]


# ------------------------------------------------------ against pdfminer --


def text_containers(path):
    """pdfminer's text containers of each page, top to bottom and left to right, with the page's index and
    rounded height."""
    for index, page in enumerate(extract_pages(path)):
        height = round(page.bbox[3] - page.bbox[1])
        for obj in sorted(page, key=lambda o: (-o.y1, o.x0)):
            if isinstance(obj, LTTextContainer):
                yield index, height, obj


def reference_text_elements(path):
    """What the text-container loader should give, computed from pdfminer's layout directly."""
    out = []
    for index, height, obj in text_containers(path):
        text = obj.get_text().replace("\n", " ").replace("  ", " ").strip()
        if text:
            out.append((text, index + 1, [round(obj.x0), round(obj.x1), round(abs(height - obj.y0)),
                                          round(abs(height - obj.y1))]))
    return out


def word_containers(path):
    """The text containers of the pages and of the figures in them, in reading order, as pdfminer
    lays out the text of figures itself (`all_texts`)."""

    def walk(objects):
        for obj in sorted(objects, key=lambda o: (-o.y1, o.x0)):
            if isinstance(obj, LTTextContainer):
                yield obj
            elif isinstance(obj, LTFigure):
                yield from walk(obj)

    for index, page in enumerate(extract_pages(path, laparams=LAParams(all_texts=True))):
        height = round(page.bbox[3] - page.bbox[1])
        for obj in walk(page):
            yield index, height, obj


def reference_words(path):
    """Each line's words as runs of its characters between white space, with their boxes."""
    out = []
    for index, height, obj in word_containers(path):
        for text_line in obj:
            if not isinstance(text_line, LTTextContainer):
                continue
            word = []
            for child in list(text_line) + [None]:
                if child is not None and not isinstance(child, LTChar):
                    if child.get_text().isspace() and word:
                        out.append(word_entry(word, height, index))
                        word = []
                    continue
                if child is None or child.get_text().isspace():
                    if word:
                        out.append(word_entry(word, height, index))
                    word = []
                else:
                    word.append(child)
    return out


def word_entry(chars, height, index):
    boxes = [(round(c.x0), round(c.x1), round(abs(height - c.y0)), round(abs(height - c.y1))) for c in chars]
    return ("".join(c.get_text() for c in chars), index + 1,
            [min(b[0] for b in boxes), max(b[1] for b in boxes), max(b[2] for b in boxes), min(b[3] for b in boxes)])


@pytest.fixture
def drawn_pdf(tmp_path) -> str:
    """Two pages of text in known fonts and sizes, a figure, and a page with text placed out of order."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    page.insert_text((72, 100), "Quarterly results, in brief.", fontsize=18, fontname="hebo")
    page.insert_text((72, 140), "Revenue grew by 12 per cent;", fontsize=10.5, fontname="helv")
    page.insert_text((72, 153), "costs fell (slightly).", fontsize=10.5, fontname="helv")
    page.insert_text((350, 140), "Side note", fontsize=11.5, fontname="tiro")
    page.draw_rect(pymupdf.Rect(72, 300, 300, 400), color=(0, 0, 0), fill=(0.8, 0.8, 0.8))
    second = doc.new_page(width=595.5, height=842.5)
    second.insert_text((300, 500), "lower right", fontsize=9)
    second.insert_text((60, 80), "upper left", fontsize=9)
    path = tmp_path / "drawn.pdf"
    doc.save(str(path))
    return str(path)


def files_for_pdfminer(drawn_pdf):
    yield drawn_pdf
    for name in ("federal-register-2020-17221.pdf", "scotus-transcript-p1.pdf"):
        if present(CORPUS / name):
            yield str(CORPUS / name)


def test_text_containers_match_pdfminer_layout(drawn_pdf):
    for path in files_for_pdfminer(drawn_pdf):
        result = PDFMinerLoader().load(path)
        got = [(e["text"], e["metadata"]["page_number"], e["metadata"]["coordinates"]) for e in result]
        assert got == reference_text_elements(path), path
    texts = [e["text"] for e in PDFMinerLoader().load(drawn_pdf)]
    assert texts[0] == "Quarterly results, in brief."
    assert "Revenue grew by 12 per cent; costs fell (slightly)." in texts
    assert texts[-2:] == ["upper left", "lower right"]


def test_words_match_pdfminer_characters(drawn_pdf, tmp_path):
    for path in [*files_for_pdfminer(drawn_pdf), figure_tables_pdf(tmp_path / "figures.pdf", depth=2)]:
        result = PDFMinerWordLoader().load(path)
        got = [(e["text"], e["metadata"]["page_number"], e["metadata"]["coordinates"]) for e in result]
        assert got == reference_words(path), path
    first = PDFMinerWordLoader().load(drawn_pdf)[0]["metadata"]
    assert (first["font_size"], first["font_family"]) == (18, "Helvetica-Bold")


@pytest.mark.parametrize("depth", [1, 2], ids=["figure", "nested-figures"])
def test_words_inside_figures_are_read_in_place(depth, tmp_path):
    # The same page drawn directly and inside form XObjects gives the same words in the same order;
    # the text-container loader still skips figures.
    direct = figure_tables_pdf(tmp_path / "direct.pdf", depth=0)
    inside = figure_tables_pdf(tmp_path / "inside.pdf", depth=depth)
    assert any(isinstance(o, LTFigure) for page in extract_pages(inside) for o in page)

    def words(path):
        return [(w["text"], w["metadata"]["coordinates"], w["metadata"]["font_size"], w["metadata"]["font_family"])
                for w in PDFMinerWordLoader().load(path)]

    assert words(inside) == words(direct)
    assert [w[0] for w in words(inside)][-4:] == ["include", "tax.", "Page", "footnote"]
    assert [e["text"] for e in PDFMinerLoader().load(inside)] == ["Page footnote"]


def test_corpus_text_has_every_page():
    path = corpus("federal-register-2020-17221.pdf")
    result = PDFMinerLoader().load(path)
    assert {e["metadata"]["page_number"] for e in result} == set(range(1, 1 + len(list(extract_pages(path)))))
    assert all(e["text"] == e["text"].strip() != "" for e in result)
    assert all(e["metadata"]["coordinates"][2] >= e["metadata"]["coordinates"][3] for e in result)


# -------------------------------------------------------------- bad input --


def library_error(path):
    try:
        for _ in extract_pages(path):
            pass
    except Exception as error:  # noqa: BLE001 - the type is what is compared
        return type(error)
    return None


@pytest.mark.parametrize("cls", [PDFMinerLoader, PDFMinerWordLoader])
def test_unreadable_files_raise_the_library_error(cls, drawn_pdf, tmp_path):
    truncated = tmp_path / "truncated.pdf"
    data = Path(drawn_pdf).read_bytes()
    truncated.write_bytes(data[: len(data) // 3])
    garbage = tmp_path / "garbage.pdf"
    garbage.write_bytes(b"%PDF-1.7\n" + os.urandom(2000))
    cases = [str(truncated), str(garbage), str(tmp_path / "missing.pdf")]
    cases += [str(CORPUS / name) for name in ("password-example.pdf", "malformed-from-issue-932.pdf")
              if present(CORPUS / name)]
    for path in cases:
        expected = library_error(path)
        if expected is None:
            assert isinstance(cls().load(path), list)
            continue
        with pytest.raises(expected):
            cls().load(path)


def test_a_container_of_100000_words():
    children = []
    for n in range(100_000):
        children += [Char("w"), Char(str(n % 10)), Anno(" ")]
    children.append(Anno("\n"))
    words = load_words(Page([Container([Container(children)])]))
    assert len(words) == 100_000
    assert [w["text"] for w in words[:3]] == ["w0", "w1", "w2"] and words[-1]["text"] == "w9"
    assert load_words(Page([Figure(), Figure()])) == [] == load_text(Page([Figure()]))
