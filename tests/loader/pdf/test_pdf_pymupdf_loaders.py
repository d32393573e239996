"""The PyMuPDF block and span loaders."""

from __future__ import annotations

import base64
import dataclasses
import io
import shutil

import pymupdf
import pytest
from corpus import corpus_files
from hidden_text_pdf import hidden_run_pdf
from pdf_fixtures import URL, save
from PIL import Image

from vorn_tavrine.loader.base_loader import BaseLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader
from vorn_tavrine.model.element import Element, ElementMetadata

BASE_KEYS = ["source", "source_type", "loaded_datetime"]
BLOCK_KEYS = BASE_KEYS + ["font_size", "font_family", "font_color", "coordinates", "links", "layout_width",
                          "layout_height", "page_number", "sorted_element_format"]
SPAN_KEYS = BLOCK_KEYS[:-1]
LOADERS = [PyMuPDFLoader, PyMuPDFSpanLoader]
META = ElementMetadata(source="doc.pdf", source_type="pdf", loaded_datetime="2026-01-01 00:00:00")


def texts(result):
    return [e["text"] for e in result]


def span(text, size=11.0, font="Helv", color=0, bbox=(0, 0, 10, 10)):
    return {"text": text, "size": size, "font": font, "color": color, "bbox": bbox}


def block(*lines, bbox=(0, 0, 100, 100)):
    return {"bbox": bbox, "lines": [{"spans": list(spans)} for spans in lines]}


def block_text(*lines, **kwargs):
    element, _ = PyMuPDFLoader()._extract_text_element(block(*lines), 0, META, 595, 842, [], **kwargs)
    return None if element is None else element.text


@pytest.mark.parametrize(
    ("uri", "target"),
    [
        ("https://example.com/a", "https://example.com/a"),
        ("https://example.com/a b", "https://example.com/a%20b"),
        ("https://en.wikipedia.org/wiki/Set_(mathematics)", "https://en.wikipedia.org/wiki/Set_%28mathematics%29"),
        ("mailto:<x@example.com>", "mailto:%3Cx@example.com%3E"),
        ("https://example.com/%20already", "https://example.com/%20already"),
    ],
)
def test_markdown_link_targets_are_percent_encoded(uri, target):
    def link():
        return {"from": pymupdf.Rect(0, 0, 10, 10), "uri": uri}

    text_span = span("see (here)")
    element, _ = PyMuPDFLoader()._extract_text_element(block([text_span]), 0, META, 595, 842, [link()])
    assert element.text == f"[see (here)]({target})"
    assert element.metadata.links == [uri]  # the recorded link stays as the page gives it
    elements, _ = PyMuPDFSpanLoader()._extract_text_elements_per_span(block([text_span]), 0, META, 595, 842,
                                                                      [link()])
    assert [e.text for e in elements] == [f"[see (here)]({target})"]
    assert elements[0].metadata.links == [uri]


# ------------------------------------------------------------- block loader --


def test_block_loader_reads_text_fonts_and_links(text_pdf):
    result = PyMuPDFLoader().load(text_pdf)
    title, paragraph, linked, page2, page3 = result
    assert title["text"] == "Annual Report" and title["structure"] == "uncategorized"
    assert list(title["metadata"]) == BLOCK_KEYS
    assert (title["metadata"]["font_size"], title["metadata"]["font_family"]) == (20, "Helvetica-Bold")
    assert paragraph["text"] == "First line of text second line here"
    assert paragraph["metadata"]["font_size"] == 10  # 10.5 rounds to even
    assert linked["text"] == f"[Visit]({URL})"
    assert linked["metadata"]["links"] == [URL]
    assert (linked["metadata"]["font_size"], linked["metadata"]["font_color"]) == (12, "#ff0000")
    assert title["metadata"]["links"] == []  # the internal jump over the title is never used
    for e in (title, paragraph, linked):
        m = e["metadata"]
        assert tuple(m["sorted_element_format"][0]) == (m["font_size"], m["font_family"], m["font_color"])
        assert (m["layout_width"], m["layout_height"], m["page_number"], m["source_type"]) == (595, 842, 1, "pdf")
        assert m["source"] == "text.pdf"
    # The blank page and the page of blanks become page images.
    for e, number in ((page2, 2), (page3, 3)):
        assert e["structure"] == "image"
        assert e["metadata"]["page_number"] == number
        assert e["metadata"]["coordinates"] == [0, 595, 842, 0]
        image = Image.open(io.BytesIO(base64.b64decode(e["metadata"]["media"][0]["media_content"])))
        assert image.size == (1240, 1755)  # 150 dpi
    assert len({e["metadata"]["loaded_datetime"] for e in result}) == 1


def test_span_loader_gives_one_element_per_span(text_pdf):
    result = PyMuPDFSpanLoader().load(text_pdf)
    assert texts(result)[:4] == ["Annual Report", "First line of text", "second line here", f"[Visit]({URL})"]
    assert [e["structure"] for e in result] == ["uncategorized"] * 4 + ["image", "uncategorized"]
    assert all(list(e["metadata"]) == SPAN_KEYS for e in result if e["structure"] == "uncategorized")
    assert result[3]["metadata"]["links"] == [URL] and result[0]["metadata"]["links"] == []
    # A page of blanks is not empty for the span loader.
    assert result[5]["text"] == "   " and result[5]["metadata"]["page_number"] == 3
    assert result[1]["metadata"]["coordinates"][0] == 72


@pytest.mark.parametrize("loader_cls", LOADERS)
def test_fallback_off_and_options(loader_cls, text_pdf):
    off = loader_cls(fallback_to_image=False, page_dpi=72)
    assert vars(off) == {"fallback_to_image": False, "page_dpi": 72}
    assert all(e["structure"] != "image" for e in off.load(text_pdf))
    plain = loader_cls().load(text_pdf, hyperlink_as_markdown=False)
    assert "Visit" in texts(plain)
    assert [URL] in [e["metadata"].get("links") for e in plain]
    renamed = loader_cls().load(text_pdf, original_source="upload/report.pdf")
    assert {e["metadata"]["source"] for e in renamed} == {"upload/report.pdf"}
    assert {e["metadata"]["source"] for e in loader_cls().load(text_pdf, original_source="")} == {"text.pdf"}
    earlier = [{"text": "x", "metadata": {"source": "a", "source_type": "b", "loaded_datetime": "c"}}]
    assert texts(loader_cls().load(text_pdf, earlier)) != [] and "x" not in texts(loader_cls().load(text_pdf, earlier))


@pytest.mark.parametrize("loader_cls", LOADERS)
def test_sort_elements_runs_per_page(loader_cls, running_pdf):
    calls = []

    def reverse(elements):
        calls.append([e.text for e in elements])
        return list(reversed(elements))

    result = loader_cls().load(running_pdf, sort_elements=reverse)
    assert len(calls) == 3
    assert texts(result) == [t for page in calls for t in reversed(page)]
    assert texts(result)[:3] == ["Page 1", "Body of page 1", "ACME Corp confidential"]


def test_sort_elements_sees_fallback_pages(tmp_path):
    doc = pymupdf.open()
    doc.new_page()
    path = save(doc, tmp_path / "empty.pdf")
    seen = []
    PyMuPDFLoader().load(path, sort_elements=lambda els: seen.append([e.structure for e in els]) or els)
    assert seen == [["image"]]


@pytest.mark.parametrize("loader_cls", LOADERS)
def test_images_are_redrawn_as_placed(loader_cls, image_pdf):
    result = loader_cls().load(image_pdf)
    assert [e["structure"] for e in result] == ["image", "image", "uncategorized"]
    placed, turned = (Image.open(io.BytesIO(base64.b64decode(e["metadata"]["media"][0]["media_content"])))
                      for e in result[:2])
    assert placed.size == (40, 20) and turned.size == (20, 40)
    assert result[1]["metadata"]["coordinates"] == [300, 340, 180, 100]
    assert list(result[0]["metadata"]) == BASE_KEYS + ["coordinates", "layout_width", "layout_height",
                                                       "page_number", "media"]


@pytest.mark.parametrize("loader_cls", LOADERS)
def test_running_headers_and_footers_are_loaded_on_every_page(loader_cls, running_pdf):
    result = loader_cls().load(running_pdf)
    assert texts(result) == [t for n in (1, 2, 3) for t in ("ACME Corp confidential", f"Body of page {n}", f"Page {n}")]
    assert [e["metadata"]["page_number"] for e in result] == [1, 1, 1, 2, 2, 2, 3, 3, 3]


# ---------------------------------------------------------- bad input --


@pytest.mark.parametrize("loader_cls, name", [(PyMuPDFLoader, "PyMuPDF Loader"),
                                              (PyMuPDFSpanLoader, "PyMuPDF Span Loader")])
def test_extension_check(loader_cls, name, text_pdf, tmp_path):
    upper = tmp_path / "COPY.PDF"
    shutil.copy(text_pdf, upper)
    assert loader_cls().load(str(upper))
    for source, ext in (("report.docx", "docx"), (text_pdf + ".bak", "bak"), ("nodot", "nodot")):
        with pytest.raises(UnsupportedFileExtensionError) as info:
            loader_cls().load(source)
        assert str(info.value) == f"File extension '{ext}' is not supported for '{name}'"
    assert issubclass(loader_cls, BaseLoader)


@pytest.mark.parametrize("loader_cls", LOADERS)
def test_bad_files_fail_with_the_library_error(loader_cls, tmp_path, text_pdf):
    not_pdf = tmp_path / "notes.pdf"
    not_pdf.write_text("plain text, not a PDF")
    with pytest.raises(pymupdf.FileDataError):
        loader_cls().load(str(not_pdf))
    with pytest.raises(pymupdf.FileNotFoundError):
        loader_cls().load(str(tmp_path / "missing.pdf"))
    empty = tmp_path / "empty.pdf"
    empty.write_bytes(b"")
    with pytest.raises(pymupdf.EmptyFileError):
        loader_cls().load(str(empty))
    # A truncated file is repaired by the library or refused, never a crash.
    data = open(text_pdf, "rb").read()
    truncated = tmp_path / "truncated.pdf"
    truncated.write_bytes(data[: len(data) // 2])
    try:
        result = loader_cls().load(str(truncated))
    except (RuntimeError, ValueError):
        pass
    else:
        assert isinstance(result, list)


def test_document_without_pages(monkeypatch):
    class Empty:
        closed = False

        def __iter__(self):
            return iter(())

        def close(self):
            Empty.closed = True

    import vorn_tavrine.loader.pdf.pymupdf_loader as module

    monkeypatch.setattr(module.pymupdf, "Document", lambda *a, **k: Empty())
    assert PyMuPDFLoader().load("x.pdf") == []
    assert Empty.closed


def test_document_is_closed_when_a_page_fails(monkeypatch, text_pdf):
    opened = []
    real = pymupdf.Document

    def spy(*args, **kwargs):
        opened.append(real(*args, **kwargs))
        return opened[-1]

    import vorn_tavrine.loader.pdf.pymupdf_span_loader as module

    monkeypatch.setattr(module.pymupdf, "Document", spy)
    with pytest.raises(ZeroDivisionError):
        PyMuPDFSpanLoader().load(text_pdf, sort_elements=lambda els: 1 / 0)
    assert opened[0].is_closed


# ------------------------------------------------------------ block text --


@pytest.mark.parametrize(
    ("lines", "expected"),
    [
        ([["alpha"], ["beta"]], "alpha beta"),
        ([["alpha "], ["beta"]], "alpha beta"),
        ([["alpha"], [" beta"]], "alpha beta"),
        ([["hyph-"], ["enated"]], "hyph- enated"),
        ([["alpha"], [""], ["beta"]], "alpha beta"),
        ([["  alpha"], ["beta \t"]], "alpha beta"),
        ([["wo", "rd"]], "word"),
        ([["a\u00a0"], ["b"]], "a\u00a0b"),  # a no-break space counts as white space
        ([[" "], ["\n"]], None),
    ],
)
def test_block_text_joining(lines, expected):
    assert block_text(*[[span(t) for t in line] for line in lines]) == expected


@pytest.mark.parametrize(
    ("hidden", "kept"),
    [
        (span("0B", size=1.02, font="ZW", bbox=(279, 238, 279, 239)), False),  # 1 pt, no width: a hidden marker
        (span("0B", size=1.02, font="ZW", bbox=(279, 238, 290, 238)), False),  # no height (a vertical line's run)
        (span("!", size=0.96, font="ZW", bbox=(279, 238, 279.3, 239)), True),  # tiny, but it takes room
        (span("\u0301", size=11.0, font="ZW", bbox=(279, 230, 279, 243)), True),  # a zero-width accent at size
    ],
)
def test_a_span_that_prints_nothing_is_left_out(hidden, kept):
    heading = span("Pasal 1", size=12.0, font="BookAntiqua", bbox=(279, 231, 319, 243))
    element, _ = PyMuPDFLoader()._extract_text_element(block([hidden, heading]), 0, META, 595, 842, [])
    assert element.text == (hidden["text"] if kept else "") + "Pasal 1"
    assert [key[1] for key in element.metadata.sorted_element_format] == ["BookAntiqua"] + ["ZW"] * kept
    alone, _ = PyMuPDFLoader()._extract_text_element(block([hidden]), 0, META, 595, 842, [])
    assert (alone is not None) == kept


def test_hidden_runs_of_a_file_are_not_text(tmp_path):
    path = hidden_run_pdf(tmp_path / "anchors.pdf", [("0B", "Pasal 1"), ("", "Isi pasal."), ("12B", "Pasal 2")])
    assert "0BPasal 1" in pymupdf.open(path)[0].get_text()  # the text layer holds the run
    assert texts(PyMuPDFLoader().load(path)) == ["Pasal 1", "Isi pasal.", "Pasal 2"]


def test_dominant_style_counts_characters():
    a, b = dict(font="A", size=10.5), dict(font="B", size=11.5)
    element, _ = PyMuPDFLoader()._extract_text_element(
        block([span("abcd", **a), span("ef", **b), span("gh", **b)]), 4, META, 10, 20, [])
    m = element.metadata
    assert [tuple(s) for s in m.sorted_element_format] == [(10, "A", "#000000"), (12, "B", "#000000")]
    assert (m.font_size, m.font_family, m.page_number, m.layout_width, m.layout_height) == (10, "A", 5, 10, 20)
    freq = PyMuPDFLoader()._update_font_size_frequency({}, span("xyz", size=9.4, color=0xFF))
    assert freq == {(9, "Helv", "#0000ff"): 3}


@pytest.mark.parametrize(("missing", "key"), [(("font", "color"), "font"), (("color",), "color")])
def test_a_span_without_its_style_fails_alike_through_the_step(missing, key):
    class Counting(PyMuPDFLoader):
        def _update_font_size_frequency(self, font_style_frequency, span):
            return super()._update_font_size_frequency(font_style_frequency, span)

    bad = {k: v for k, v in span("a").items() if k not in missing}
    for loader in (PyMuPDFLoader(), Counting()):
        with pytest.raises(KeyError) as caught:
            loader._extract_text_element(block([bad]), 0, META, 1, 1, [])
        assert caught.value.args == (key,)


def test_block_links_are_used_once():
    link = {"from": (0, 0, 100, 20), "uri": URL}
    other = {"from": (500, 500, 600, 600), "uri": "https://b"}
    links = [link, other]
    loader = PyMuPDFLoader()
    element, rest = loader._extract_text_element(
        block([span("one", bbox=(10, 2, 40, 18)), span("two", bbox=(45, 2, 80, 18))]), 0, META, 1, 1, links)
    assert element.text == f"[one]({URL})two"
    assert element.metadata.links == [URL]
    assert rest is links and rest == [other]
    # Two equal links serve two spans, one each.
    links = [dict(link), other, dict(link)]
    element, rest = loader._extract_text_element(
        block([span("one", bbox=(10, 2, 40, 18))], [span("two", bbox=(45, 2, 80, 18))]), 0, META, 1, 1, links)
    assert element.text == f"[one]({URL}) [two]({URL})"
    assert element.metadata.links == [URL, URL] and rest == [other]
    # With the link off, an empty span that meets it yields nothing, and the link is still used.
    links = [link]
    element, rest = loader._extract_text_element(block([span("", bbox=(10, 2, 40, 18))]), 0, META, 1, 1, links,
                                                 hyperlink_as_markdown=False)
    assert element is None and rest == []
    element, _ = loader._extract_text_element(block([span("", bbox=(10, 2, 40, 18))]), 0, META, 1, 1, [link])
    assert element.text == f"[]({URL})"


def test_span_links_mark_only_the_first_span():
    link = {"from": (0, 0, 100, 20), "uri": URL}
    links = [link]
    elements, rest = PyMuPDFSpanLoader()._extract_text_elements_per_span(
        block([span("one", bbox=(10, 2, 40, 18)), span("two", bbox=(45, 2, 80, 18))]), 0, META, 1, 1, links,
        hyperlink_as_markdown=False)
    assert [e.text for e in elements] == ["one", "two"]
    assert [e.metadata.links for e in elements] == [[URL], []]
    assert rest is links and rest == []


class FakePage:
    def __init__(self, blocks, links=()):
        self.rect = pymupdf.Rect(0, 0, 595.5, 100)
        self._blocks, self._links = blocks, list(links)

    def get_text(self, mode):
        assert mode == "dict"
        return {"blocks": self._blocks}

    def get_links(self):
        return self._links


def test_page_extraction_in_block_order():
    png = io.BytesIO()
    Image.new("RGB", (4, 4)).save(png, "PNG")
    image = {"image": png.getvalue(), "bbox": (0, 0, 4, 4)}
    blocks = [image, block([span("a"), span("b"), span("c")]), {"image": b"", "bbox": (0, 0, 1, 1)}, image]
    elements = PyMuPDFSpanLoader()._extract_elememts_from_page(FakePage(blocks), 0, META)
    assert [e.structure for e in elements] == ["image", "uncategorized", "uncategorized", "uncategorized", "image"]
    assert elements[1].metadata.layout_width == 596
    elements = PyMuPDFLoader()._extract_elements_from_page(FakePage(blocks), 0, META)
    assert [e.text for e in elements][1] == "abc" and len(elements) == 3


@pytest.mark.parametrize(("loader_cls", "method"), [(PyMuPDFLoader, "_extract_elements_from_page"),
                                                    (PyMuPDFSpanLoader, "_extract_elememts_from_page")])
def test_unknown_block_fails(loader_cls, method):
    with pytest.raises(ValueError, match=r"^Invalid instance type: \{'type': 9"):
        getattr(loader_cls(), method)(FakePage([{"type": 9, "bbox": (0, 0, 1, 1)}]), 0, META)


def test_links_without_target_are_dropped():
    links = [{"from": (0, 0, 100, 20), "kind": 1, "page": 0}, {"from": (0, 0, 100, 20), "uri": ""}]
    elements = PyMuPDFSpanLoader()._extract_elememts_from_page(FakePage([block([span("x", bbox=(10, 2, 40, 18))])],
                                                                        links), 0, META)
    assert elements[0].text == "x" and elements[0].metadata.links == []


def test_host_overrides_are_honoured(text_pdf):
    class Upper(PyMuPDFSpanLoader):
        def _extract_text_elements_per_span(self, *args, **kwargs):
            elements, links = super()._extract_text_elements_per_span(*args, **kwargs)
            for e in elements:
                e.text = e.text.upper()
            return elements, links

    assert texts(Upper().load(text_pdf))[0] == "ANNUAL REPORT"
    assert isinstance(Element.from_list_dict(Upper().load(text_pdf))[0], Element)


# ------------------------------------------------ mappings written directly --
# The block loader's own load writes the mapping of a text block itself; the
# records it would otherwise build and dump must give the very same mappings.

CORPUS_PDFS = [p for p in corpus_files("pdf", "*.pdf") + corpus_files("regulation", "*.pdf")
               if p.name != "password-example.pdf"]


class RecordLoader(PyMuPDFLoader):
    """The block loader with a text step of a host's: every block goes through its record."""

    def _extract_text_element(self, *args, **kwargs):
        return super()._extract_text_element(*args, **kwargs)


def shown(value):
    """A value with the type of every scalar beside it, keys in their order."""
    if isinstance(value, dict):
        return [(type(value).__name__, k, shown(v)) for k, v in value.items()]
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [shown(v) for v in value])
    return (type(value).__name__, value)


def comparable(result):
    """Each mapping with its key order and value types; the load time and media ids left out."""
    rows = []
    for element in result:
        element = {**element, "metadata": dict(element["metadata"])}
        element["metadata"].pop("loaded_datetime")
        media = [dict(m) for m in element["metadata"].get("media") or []]
        for m in media:
            element["text"] = element["text"].replace(m.pop("media_id"), "<id>")
        if media:
            element["metadata"]["media"] = media
        rows.append(shown(element))
    return rows


def assert_same_as_records(path, **kwargs):
    written = PyMuPDFLoader().load(str(path), **kwargs)
    assert comparable(written) == comparable(RecordLoader().load(str(path), **kwargs))
    assert comparable(written) == comparable(PyMuPDFLoader().load(str(path), sort_elements=list, **kwargs))


@pytest.mark.skipif(not CORPUS_PDFS, reason="shared PDF corpus not present")
@pytest.mark.parametrize("path", CORPUS_PDFS, ids=lambda p: p.name)
def test_written_mappings_match_the_records_on_the_corpus(path):
    assert_same_as_records(path)


def test_written_mappings_match_the_records_on_drawn_pages(tmp_path, text_pdf, image_pdf, running_pdf):
    doc = pymupdf.open()
    for rotation in (0, 90):
        page = doc.new_page()
        page.set_rotation(rotation)
        page.insert_text((72, 72), "Mixed ", fontsize=10.5, fontname="helv")
        page.insert_text((105, 72), "styles", fontsize=10.5, fontname="hebo", color=(0.2, 0.4, 0.6))
        page.insert_text((72, 90), "tab\tand\u00a0unicode \u00e9\u4e2d", fontsize=9)
        page.insert_link({"kind": pymupdf.LINK_URI, "from": pymupdf.Rect(70, 80, 140, 94), "uri": "https://x/a b"})
    mixed = save(doc, tmp_path / "mixed.pdf")
    for path in (text_pdf, image_pdf, running_pdf, mixed):
        assert_same_as_records(path)
        assert_same_as_records(path, hyperlink_as_markdown=False)


@dataclasses.dataclass(frozen=True)
class Record:
    """A value that the records' dump turns into a mapping: the written mapping must too."""

    name: str


def test_a_font_record_keeps_its_record(monkeypatch, text_pdf):
    original = pymupdf.Page.get_text

    def get_text(self, *args, **kwargs):
        out = original(self, *args, **kwargs)
        for block in out["blocks"]:
            for line in block.get("lines", ()):
                for span in line["spans"]:
                    span["font"] = Record(span["font"])
        return out

    monkeypatch.setattr(pymupdf.Page, "get_text", get_text)
    assert_same_as_records(text_pdf)
    assert PyMuPDFLoader().load(text_pdf)[0]["metadata"]["font_family"] == {"name": "Helvetica-Bold"}


def test_a_link_record_keeps_its_record(monkeypatch, text_pdf):
    original = pymupdf.Page.get_links

    def get_links(self):
        return [{**link, "uri": Record(link["uri"])} if "uri" in link else link for link in original(self)]

    monkeypatch.setattr(pymupdf.Page, "get_links", get_links)
    assert_same_as_records(text_pdf, hyperlink_as_markdown=False)


def test_a_host_record_class_is_used(monkeypatch, text_pdf):
    from pydantic import field_validator

    class Shouting(Element):
        @field_validator("text")
        @classmethod
        def shout(cls, value):
            return value.upper()

    monkeypatch.setattr("vorn_tavrine.loader.pdf.pymupdf_utils.Element", Shouting)
    assert texts(PyMuPDFLoader(fallback_to_image=False).load(text_pdf))[:2] == ["ANNUAL REPORT",
                                                                                 "FIRST LINE OF TEXT SECOND LINE HERE"]
