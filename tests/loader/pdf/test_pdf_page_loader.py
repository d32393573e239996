"""PDFPageLoader: page elements, and the components of a chain folded into them."""

from __future__ import annotations

import copy
import shutil

import pymupdf
import pytest
from pdf_fixtures import save

from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.pdf import PDFPageLoader, PyMuPDFLoader

BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}


def comp(text, page=None, media=None, structure="uncategorized"):
    meta = dict(BASE)
    if page is not None:
        meta["page_number"] = page
    if media is not None:
        meta["media"] = media
    return {"text": text, "structure": structure, "metadata": meta}


@pytest.fixture
def three_pages(tmp_path) -> str:
    doc = pymupdf.open()
    for n in range(3):
        doc.new_page(width=200, height=100).insert_text((10, 50), f"page {n + 1}")
    return save(doc, tmp_path / "three.pdf")


def ref(page_element):
    return page_element["text"].split("\n", 1)[0]


def layout(result):
    """Page elements as P<n>, components by text."""
    return [f"P{e['metadata']['page_number']}" if e["structure"] == "page" else e["text"] for e in result]


def test_pages_alone(three_pages):
    for loaded in (None, []):
        result = PDFPageLoader(dpi=36).load(three_pages, loaded)
        assert layout(result) == ["P1", "P2", "P3"]
        for e in result:
            (media,) = e["metadata"]["media"]
            assert e["text"] == f"[{media['media_id']}]"
            assert e["metadata"]["coordinates"] == [0, 200, 100, 0]
            assert list(e["metadata"]) == ["source", "source_type", "loaded_datetime", "media", "coordinates",
                                           "layout_width", "layout_height", "page_number"]
    assert vars(PDFPageLoader()) == {"dpi": 150}


def test_components_are_folded_into_their_pages(three_pages):
    components = [comp("x", 1), comp("", 1), comp("y", 2)]
    before = copy.deepcopy(components)
    result = PDFPageLoader(dpi=36).load(three_pages, components)
    assert layout(result) == ["P1", "x", "", "P2", "y", "P3"]
    p1, p2, p3 = result[0], result[3], result[5]
    assert p1["text"] == ref(p1) + "\n\nx\n"
    assert p2["text"] == ref(p2) + "\n\ny"
    assert p3["text"] == ref(p3) + "\n\n"
    assert components == before


@pytest.mark.parametrize(
    ("components", "expected", "folded"),
    [
        pytest.param([("a", 1), ("n", None), ("b", 1)], ["P1", "a", "n", "b", "P2", "P3"], {1: "a\nb"},
                     id="no page number stays in its place"),
        pytest.param([("c", 2), ("d", 1)], ["P1", "P2", "c", "P3", "d"], {2: "c"}, id="out of order"),
        pytest.param([("a", 1), ("z", 7), ("b", 1), ("c", 2)], ["P1", "a", "z", "b", "P2", "c", "P3"],
                     {1: "a\nb", 2: "c"}, id="unknown page does not stop the walk"),
        pytest.param([("z", 0), ("a", 1), ("c", 3)], ["P1", "z", "a", "P2", "P3", "c"], {1: "a", 3: "c"},
                     id="page 0 before the first page"),
        pytest.param([("c", 3), ("z", 9)], ["P1", "P2", "P3", "c", "z"], {3: "c"}, id="unknown page at the end"),
    ],
)
def test_walk(three_pages, components, expected, folded):
    result = PDFPageLoader(dpi=36).load(three_pages, [comp(t, p) for t, p in components])
    assert layout(result) == expected
    for e in result:
        if e["structure"] == "page":
            n = e["metadata"]["page_number"]
            assert e["text"] == ref(e) + "\n\n" + folded.get(n, "")


def test_media_is_gathered_and_deduplicated(three_pages):
    m1 = {"media_id": "m1", "media_content": "a"}
    anonymous = {"media_content": "z"}
    components = [comp("i", 1, [m1, anonymous]), comp("j", 1, [dict(m1), dict(anonymous), {"media_id": ""}])]
    result = PDFPageLoader(dpi=36).load(three_pages, components)
    media = result[0]["metadata"]["media"]
    assert media[0]["media_id"] == ref(result[0])[1:-1]  # the page image stays first
    assert media[1:] == [m1, anonymous, anonymous, {"media_id": ""}]
    assert result[1]["metadata"]["media"] == [m1, anonymous]  # components keep their own media
    loader = PDFPageLoader()
    assert loader._deduplicate_media([m1, m1, anonymous, anonymous]) == [m1, anonymous, anonymous]


def test_chain_after_a_text_loader(three_pages):
    texts = PyMuPDFLoader().load(three_pages)
    result = PDFPageLoader(dpi=36).load(three_pages, texts, original_source="")
    assert layout(result) == ["P1", "page 1", "P2", "page 2", "P3", "page 3"]
    assert result[0]["text"].endswith("\n\npage 1")
    assert {e["metadata"]["source"] for e in result} == {"three.pdf"}
    assert result[0]["metadata"]["source_type"] == "pdf"
    renamed = PDFPageLoader(dpi=36).load(three_pages, original_source="orig.pdf")
    assert renamed[0]["metadata"]["source"] == "orig.pdf"


def test_failures(three_pages, tmp_path):
    upper = tmp_path / "UP.PDF"
    shutil.copy(three_pages, upper)
    assert len(PDFPageLoader(dpi=10).load(str(upper))) == 3
    with pytest.raises(UnsupportedFileExtensionError, match="'txt' is not supported for 'PDF Page Loader'"):
        PDFPageLoader().load(three_pages + ".txt")
    with pytest.raises(KeyError):
        PDFPageLoader(dpi=10).load(three_pages, [{"text": "no metadata"}])
    with pytest.raises((TypeError, AttributeError)):
        PDFPageLoader(dpi=10).load(three_pages, [comp("x", 1, media="not a list")])
    not_pdf = tmp_path / "fake.pdf"
    not_pdf.write_bytes(b"{\"not\": \"a pdf\"}")
    with pytest.raises(pymupdf.FileDataError):
        PDFPageLoader().load(str(not_pdf))


def test_pipeline_chain_with_a_table_loader(running_pdf):
    from vorn_tavrine.loader.base_loader import BaseLoader
    from vorn_tavrine.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates
    from vorn_tavrine.loader.pdf import PyMuPDFSpanLoader
    from vorn_tavrine.loader.pipeline_loader import PipelineLoader
    from vorn_tavrine.model.element import Element

    class BodyTable(BaseLoader):
        """Stands in for a table loader: one table over each page's body line."""

        def load(self, source, loaded_elements=None, **kwargs):
            tables = [Element(text=f"| table {n} |", structure="table", metadata={
                **BASE, "page_number": n, "coordinates": [60, 400, 320, 280]}) for n in (1, 2, 3)]
            tables.append(Element(text="| empty region |", structure="table", metadata={
                **BASE, "page_number": 2, "coordinates": [60, 400, 600, 500]}))
            existing = Element.from_list_dict(loaded_elements)
            return Element.to_list_dict(merge_loaded_elements_by_coordinates(tables, existing, **kwargs))

    pipeline = PipelineLoader()
    for loader in (PyMuPDFSpanLoader(), BodyTable(), PDFPageLoader(dpi=20)):
        pipeline.add_loader(loader)
    result = pipeline.load(running_pdf)
    assert layout(result) == [
        "P1", "ACME Corp confidential", "| table 1 |", "Page 1",
        "P2", "ACME Corp confidential", "| table 2 |", "| empty region |", "Page 2",
        "P3", "ACME Corp confidential", "| table 3 |", "Page 3",
    ]
    assert result[0]["text"].endswith("\n\nACME Corp confidential\n| table 1 |\nPage 1")
    table = result[2]["metadata"]
    assert (table["font_size"], table["font_family"]) == (11, "Helvetica")  # taken from the body line


def test_keyword_source_and_explicit_none(three_pages):
    assert len(PDFPageLoader(dpi=10).load(source=three_pages, loaded_elements=None)) == 3
