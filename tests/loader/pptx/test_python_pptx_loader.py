"""PPTX loader: the slide walk, text with links and placeholders, tables,
charts and pictures (fixtures written with python-pptx)."""

from __future__ import annotations

import base64
import io
import logging
import zipfile
from pathlib import Path

import pandas as pd
import pytest
from lxml import etree
from pptx import Presentation
from pptx.chart.data import CategoryChartData, XyChartData
from pptx.enum.chart import XL_CHART_TYPE
from pptx.util import Inches
from PIL import Image

from vorn_tavrine.loader import BaseLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.pptx import PythonPPTXLoader
from vorn_tavrine.loader.pptx import python_pptx_loader as module
from corpus import corpus_files
from markdown_text import markdown as reference_markdown

LOGGER = "PythonPPTXLoader"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
BLANK_LAYOUT, TITLE_ONLY_LAYOUT = 6, 5


def png_bytes(colour=(255, 0, 0)) -> bytes:
    buf = io.BytesIO()
    Image.new("RGB", (4, 4), colour).save(buf, "PNG")
    return buf.getvalue()


def markdown(rows) -> str:
    return reference_markdown(rows)


def save(prs, tmp_path, name="deck.pptx") -> str:
    path = tmp_path / name
    prs.save(path)
    return str(path)


def blank_slide(prs):
    return prs.slides.add_slide(prs.slide_layouts[BLANK_LAYOUT])


def add_table(slide, cells):
    rows, cols = len(cells), len(cells[0])
    table = slide.shapes.add_table(rows, cols, Inches(0), Inches(0), Inches(4), Inches(2)).table
    for r, row in enumerate(cells):
        for c, text in enumerate(row):
            table.cell(r, c).text = text
    return table


def load(path, **kwargs):
    return PythonPPTXLoader(**kwargs).load(path)


def test_contract_and_fields():
    loader = PythonPPTXLoader()
    assert isinstance(loader, BaseLoader)
    assert list(vars(loader)) == ["include_hidden_slides", "logger"]
    assert loader.include_hidden_slides is False and loader.logger.name == LOGGER
    assert module.UNTITLED_CHART == "Untitled Chart"
    assert PythonPPTXLoader.load.__name__ == "load"


# ------------------------------------------------------------------ slides --


def test_hidden_slides(tmp_path, caplog):
    prs = Presentation()
    for n in range(3):
        slide = blank_slide(prs)
        slide.shapes.add_textbox(0, 0, Inches(1), Inches(1)).text_frame.text = f"slide {n + 1}"
    prs.slides[1]._element.set("show", "0")
    path = save(prs, tmp_path)
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    shown = load(path)
    assert [(e["text"], e["metadata"]["slide_number"]) for e in shown] == [("slide 1", 1), ("slide 3", 3)]
    assert [r.getMessage() for r in caplog.records if r.getMessage().startswith("Skipping")] == [
        "Skipping hidden slide 2"]
    assert caplog.records[0].getMessage() == (
        f"Loading PPTX from source: {path}, hidden slides included: False")
    every = load(path, include_hidden_slides=True)
    assert [e["metadata"]["slide_number"] for e in every] == [1, 2, 3]
    assert list(every[1]["metadata"]) == ["source", "source_type", "loaded_datetime", "slide_number"]
    # any other text of the show attribute counts as shown
    prs.slides[1]._element.set("show", "false")
    assert len(load(save(prs, tmp_path, "other.pptx"))) == 3


def test_empty_and_all_hidden(tmp_path):
    assert load(save(Presentation(), tmp_path)) == []
    prs = Presentation()
    slide = blank_slide(prs)
    slide.shapes.add_textbox(0, 0, 1, 1).text_frame.text = "x"
    slide._element.set("show", "0")
    assert load(save(prs, tmp_path, "hidden.pptx")) == []


# -------------------------------------------------------------------- text --


def _hyperlinked_box(slide):
    box = slide.shapes.add_textbox(0, 0, Inches(3), Inches(1))
    frame = box.text_frame
    first = frame.paragraphs[0]
    run = first.add_run()
    run.text = "See "
    run = first.add_run()
    run.text = "Docs"
    run.hyperlink.address = "https://a.example/[x](y)"
    run = first.add_run()
    run.text = "Docs"
    run.hyperlink.address = "https://a.example/[x](y)"
    frame.add_paragraph()  # blank paragraph: no line
    second = frame.add_paragraph()
    run = second.add_run()
    run.text = ""
    run.hyperlink.address = "https://b.example"
    run = second.add_run()
    run.text = "Hello"
    second._p.append(etree.SubElement(second._p, f"{{{A}}}br"))
    run = second.add_run()
    run.text = "World"
    # a run whose hyperlink points to a relationship that does not exist
    broken = frame.add_paragraph()
    run = broken.add_run()
    run.text = "Broken"
    hlink = etree.SubElement(run._r.get_or_add_rPr(), f"{{{A}}}hlinkClick")
    hlink.set(f"{{{R}}}id", "rIdMissing")
    return box


def test_text_lines_links_and_fallback(tmp_path, caplog):
    prs = Presentation()
    _hyperlinked_box(blank_slide(prs))
    caplog.set_level(logging.WARNING, logger=LOGGER)
    [element] = load(save(prs, tmp_path))
    assert element["text"] == (
        "See [Docs](https://a.example/[x](y))[Docs](https://a.example/[x](y))\n"
        "[](https://b.example)Hello\nWorld\n"
        "Broken")
    assert element["structure"] == "uncategorized"
    assert element["metadata"]["links"] == ["https://a.example/[x](y)"] * 2 + ["https://b.example"]
    assert "placeholder" not in element["metadata"]
    [warning] = [r.getMessage() for r in caplog.records]
    assert warning.startswith("Failed to extract hyperlink for run text 'Broken': ")
    assert warning.endswith(". Falling back to plain text.")


def test_placeholders_blank_shapes_and_fields(tmp_path):
    prs = Presentation()
    slide = prs.slides.add_slide(prs.slide_layouts[TITLE_ONLY_LAYOUT])
    slide.shapes.title.text = "Results"
    slide.shapes.add_textbox(0, 0, 1, 1).text_frame.text = " \n\t "  # blank: no element
    slide.shapes.add_shape(1, 0, 0, 1, 1)  # an ordinary shape without text
    box = slide.shapes.add_textbox(0, 0, 1, 1)
    box.text_frame.text = "A"
    p = box.text_frame.add_paragraph()
    fld = etree.SubElement(p._p, f"{{{A}}}fld")
    fld.set("id", "{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}")
    fld.set("type", "slidenum")
    etree.SubElement(fld, f"{{{A}}}t").text = "7"
    box.text_frame.add_paragraph().text = "B"
    elements = load(save(prs, tmp_path))
    assert [(e["text"], e["metadata"].get("placeholder")) for e in elements] == [
        ("Results", "TITLE"), ("A\n7\nB", None)]
    assert "links" not in elements[0]["metadata"]


# ------------------------------------------------------------------ tables --


@pytest.mark.parametrize(
    ("cells", "raw"),
    [
        ([["a", "b"], ["c", "d"]], [["a", "b"], ["c", "d"]]),
        ([["", " "], ["\t", ""]], []),
        ([["", "x", ""], ["", "", " "], ["", "y", ""]], [["", "x"], ["", "y"]]),
        ([["  padded  ", "007"], ["1234567.891", "1e5"]], [["padded", "007"], ["1234567.891", "1e5"]]),
    ],
)
def test_table_elements(tmp_path, cells, raw):
    prs = Presentation()
    add_table(blank_slide(prs), cells)
    [element] = load(save(prs, tmp_path))
    assert element["structure"] == "table"
    assert element["metadata"]["raw_table"] == raw
    assert element["text"] == markdown(raw)
    assert list(element["metadata"])[-1] == "raw_table"


def test_table_trimming_is_looked_up_on_the_module(tmp_path, monkeypatch):
    prs = Presentation()
    add_table(blank_slide(prs), [["a", ""], ["", ""]])
    seen = []

    def trim(grid):
        seen.append([list(row) for row in grid])
        return [["trimmed"]]

    monkeypatch.setattr(module, "trim_table_empty_cells", trim)
    [element] = load(save(prs, tmp_path))
    assert seen == [[["a", ""], ["", ""]]]
    assert element["metadata"]["raw_table"] == [["trimmed"]]


def test_table_markdown_keeps_number_like_text(tmp_path):
    prs = Presentation()
    add_table(blank_slide(prs), [["007", "1234567.891"], ["-0", "1,5"]])
    [element] = load(save(prs, tmp_path))
    lines = element["text"].splitlines()
    assert lines[2] == "|  0 | 007 | 1234567.891 |"
    assert lines[3] == "|  1 | -0  | 1,5         |"


def test_merged_cells_and_paragraphs(tmp_path):
    prs = Presentation()
    table = add_table(blank_slide(prs), [["Total", "", "z"], ["Down", "b", "c"], ["", "d", "e"], ["", "f", "g"]])
    table.cell(0, 0).merge(table.cell(0, 1))
    table.cell(1, 0).merge(table.cell(3, 0))
    table.cell(1, 2).text = "a"
    table.cell(1, 2).text_frame.add_paragraph().text = "b"
    [element] = load(save(prs, tmp_path))
    assert element["metadata"]["raw_table"] == [
        ["Total", "Total", "z"], ["Down", "b", "a\nb"], ["Down", "d", "e"], ["Down", "f", "g"]]


def test_malformed_span_is_clamped_and_the_load_goes_on(tmp_path, caplog):
    prs = Presentation()
    slide = blank_slide(prs)
    table = add_table(slide, [["wide", "x"], ["tall", "y"]])
    table.cell(0, 0)._tc.set("gridSpan", "5")  # reaches past the last column
    table.cell(0, 1)._tc.set("hMerge", "1")
    table.cell(1, 1)._tc.set("rowSpan", "9")  # reaches past the last row
    slide.shapes.add_textbox(0, 0, 1, 1).text_frame.text = "after"
    caplog.set_level(logging.WARNING, logger=LOGGER)
    elements = load(save(prs, tmp_path))
    assert elements[0]["metadata"]["raw_table"] == [["wide", "wide"], ["tall", "y"]]
    assert elements[1]["text"] == "after"
    assert len([r for r in caplog.records if "past the table's edge" in r.getMessage()]) == 2


# ------------------------------------------------------------------ charts --


def _add_chart(slide, chart_type, data):
    return slide.shapes.add_chart(chart_type, 0, 0, Inches(4), Inches(3), data).chart


def test_category_chart(tmp_path):
    prs = Presentation()
    slide = blank_slide(prs)
    data = CategoryChartData()
    data.categories = ["Q1", "Q2", "Q3"]
    data.add_series("Sales", (10, 12.5))
    data.add_series("", (None, 0.0001, -0.125))
    chart = _add_chart(slide, XL_CHART_TYPE.COLUMN_CLUSTERED, data)
    chart.has_title = True
    chart.chart_title.text_frame.text = "  Revenue  "
    [element] = load(save(prs, tmp_path))
    raw = [["Category", "Sales", "Series 1"], ["Q1", "10.0", ""], ["Q2", "12.5", "0.0001"], ["Q3", "", "-0.125"]]
    assert element["structure"] == "paragraph"
    assert element["metadata"]["chart_type"] == "COLUMN_CLUSTERED"
    assert element["metadata"]["raw_chart_table"] == raw
    assert element["text"] == f"[Chart: Revenue]\n{markdown(raw)}\n\nType: COLUMN_CLUSTERED"
    assert "raw_table" not in element["metadata"]
    assert list(element["metadata"])[-2:] == ["chart_type", "raw_chart_table"]


def test_untitled_scatter_and_broken_charts(tmp_path, caplog):
    prs = Presentation()
    slide = blank_slide(prs)
    xy = XyChartData()
    xy.add_series("S").add_data_point(1, 2)
    scatter = _add_chart(slide, XL_CHART_TYPE.XY_SCATTER, xy)
    scatter.has_title = False
    data = CategoryChartData()
    data.categories = ["a"]
    data.add_series("s", (1,))
    broken = _add_chart(slide, XL_CHART_TYPE.PIE, data)
    plot_area = broken._chartSpace.chart.plotArea
    for child in list(plot_area):
        if child.tag.endswith("pieChart"):
            plot_area.remove(child)
    caplog.set_level(logging.WARNING, logger=LOGGER)
    scatter_el, broken_el = load(save(prs, tmp_path))
    assert scatter_el["text"] == "[Chart: Untitled Chart]\nType: XY_SCATTER\n(No data or empty plot)"
    assert scatter_el["metadata"]["raw_chart_table"] == []
    assert broken_el["text"] == "[Unsupported Chart: Untitled Chart]"
    assert list(broken_el["metadata"]) == ["source", "source_type", "loaded_datetime", "slide_number"]
    assert [r.getMessage().split(":")[0] for r in caplog.records] == ["Chart extraction failed"]


def test_build_raw_chart_table():
    build = PythonPPTXLoader._build_raw_chart_table
    assert build([], [{"name": "s", "values": [1.0]}]) == [["Category", "s"]]
    assert build([" a "], []) == [["Category"], [" a "]]
    assert build(["a", "b"], [{"name": "s", "values": [1e16, 1e-05]}]) == [
        ["Category", "s"], ["a", "1e+16"], ["b", "1e-05"]]


# ---------------------------------------------------------------- pictures --


def test_pictures_with_and_without_links(tmp_path, caplog):
    prs = Presentation()
    slide = blank_slide(prs)
    blob = png_bytes()
    linked = slide.shapes.add_picture(io.BytesIO(blob), 0, 0)
    linked.click_action.hyperlink.address = "https://pic.example"
    jump = slide.shapes.add_picture(io.BytesIO(png_bytes((0, 255, 0))), 0, 0)
    hlink = etree.SubElement(jump._element.nvPicPr.cNvPr, f"{{{A}}}hlinkClick")
    hlink.set(f"{{{R}}}id", "")
    hlink.set("action", "ppaction://hlinkshowjump?jump=nextslide")
    not_embedded = slide.shapes.add_picture(io.BytesIO(png_bytes((0, 0, 255))), 0, 0)
    blip = not_embedded._element.blipFill.blip
    blip.set(f"{{{R}}}link", blip.get(f"{{{R}}}embed"))
    del blip.attrib[f"{{{R}}}embed"]
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    link_el, image_el, jump_el = load(save(prs, tmp_path))
    media_id = image_el["metadata"]["media"][0]["media_id"]
    assert link_el["text"] == f"[[{media_id}]](https://pic.example)" and link_el["structure"] == "paragraph"
    assert image_el["text"] == f"[{media_id}]" and image_el["structure"] == "image"
    assert link_el["metadata"] == image_el["metadata"]
    [item] = image_el["metadata"]["media"]
    assert base64.b64decode(item["media_content"]) == blob
    assert item["media_type"] == "image" and item["media_content_type"] == "base64"
    assert jump_el["structure"] == "image" and jump_el["metadata"]["media"][0]["media_id"] != media_id
    assert any(r.getMessage().startswith("Skipping picture shape: ") for r in caplog.records)


def test_line_breaks_and_fields_inside_a_paragraph(tmp_path):
    prs = Presentation()
    box = blank_slide(prs).shapes.add_textbox(0, 0, 1, 1)
    p = box.text_frame.paragraphs[0]
    p.add_run().text = "Internet Explorer 9"
    etree.SubElement(p._p, f"{{{A}}}br")
    run = p.add_run()
    run.text = "HTML5"
    run.hyperlink.address = "https://html.example"
    p.add_run().text = " on slide "
    fld = etree.SubElement(p._p, f"{{{A}}}fld", id="{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}", type="slidenum")
    etree.SubElement(fld, f"{{{A}}}t").text = "3"
    etree.SubElement(p._p, f"{{{A}}}fld", id="{C6F15528-21DE-4FAA-801E-634DDDAF4B2B}", type="datetime")  # no text
    p.add_run().text = "."
    [element] = load(save(prs, tmp_path))
    assert element["text"] == "Internet Explorer 9\n[HTML5](https://html.example) on slide 3."
    assert element["metadata"]["links"] == ["https://html.example"]


@pytest.mark.parametrize("damage", ["missing relationship", "missing part", "no image fill"])
def test_an_unreadable_picture_is_skipped_with_a_warning(tmp_path, caplog, damage):
    prs = Presentation()
    slide = blank_slide(prs)
    broken = slide.shapes.add_picture(io.BytesIO(png_bytes()), 0, 0)
    if damage == "missing relationship":
        broken._element.blipFill.blip.set(f"{{{R}}}embed", "rIdMissing")
    elif damage == "no image fill":
        broken._element.remove(broken._element.blipFill)
    slide.shapes.add_picture(io.BytesIO(png_bytes((0, 255, 0))), 0, 0)
    slide.shapes.add_textbox(0, 0, 1, 1).text_frame.text = "after"
    path = save(prs, tmp_path)
    if damage == "missing part":  # the package lacks the image its first picture refers to
        original = Path(path).read_bytes()
        with zipfile.ZipFile(io.BytesIO(original)) as zin, zipfile.ZipFile(path, "w") as zout:
            for info in zin.infolist():
                if info.filename != "ppt/media/image1.png":
                    zout.writestr(info, zin.read(info))
        slide_xml = zipfile.ZipFile(path).read("ppt/slides/slide1.xml")
        assert slide_xml.count(b"r:embed") == 2
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    elements = load(path)
    assert [e["structure"] for e in elements] == ["image", "uncategorized"]
    assert base64.b64decode(elements[0]["metadata"]["media"][0]["media_content"]) == png_bytes((0, 255, 0))
    [warning] = [r for r in caplog.records if r.levelno == logging.WARNING]
    assert warning.getMessage().startswith("Skipping picture shape: ")


def test_worked_slide_order_and_group_shapes(tmp_path):
    prs = Presentation()
    slide = prs.slides.add_slide(prs.slide_layouts[TITLE_ONLY_LAYOUT])
    slide.shapes.title.text = "Quarter"
    pic = slide.shapes.add_picture(io.BytesIO(png_bytes()), 0, 0)
    pic.click_action.hyperlink.address = "https://x.example"
    add_table(slide, [["h1", "h2"], ["1", "2"]])
    group = slide.shapes.add_group_shape()
    group.shapes.add_textbox(0, 0, 1, 1).text_frame.text = "in group"
    group.shapes.add_picture(io.BytesIO(png_bytes()), 0, 0)
    inner = group.shapes.add_group_shape()
    inner.shapes.add_textbox(0, 0, 1, 1).text_frame.text = "nested"
    slide.shapes.add_textbox(0, 0, 1, 1).text_frame.text = "last"
    elements = load(save(prs, tmp_path))
    assert [e["structure"] for e in elements] == [
        "uncategorized", "paragraph", "image", "table", "uncategorized", "image", "uncategorized", "uncategorized"]
    assert [e["text"] for e in elements if e["structure"] == "uncategorized"] == [
        "Quarter", "in group", "nested", "last"]
    assert {e["metadata"]["slide_number"] for e in elements} == {1}
    assert [("placeholder" in e["metadata"]) for e in elements] == [True] + [False] * 7


# ------------------------------------------------------------ call options --


def test_sources_and_extension_check(tmp_path):
    prs = Presentation()
    blank_slide(prs).shapes.add_textbox(0, 0, 1, 1).text_frame.text = "x"
    path = save(prs, tmp_path, "deck.PPTX")
    loader = PythonPPTXLoader()
    assert loader.load(path)[0]["metadata"]["source"] == "deck.PPTX"
    assert loader.load(path, original_source="report.pptx")[0]["metadata"]["source"] == "report.pptx"
    assert loader.load(path, original_source="")[0]["metadata"]["source"] == "deck.PPTX"
    assert len(loader.load(path, loaded_elements=[{"text": "old"}])) == 1
    with pytest.raises(UnsupportedFileExtensionError, match="File extension 'ppt' is not supported for 'PythonPPTX Loader'"):
        loader.load(str(tmp_path / "deck.ppt"))


@pytest.mark.parametrize("kind", ["corrupt", "directory", "missing", "truncated"])
def test_bad_input_fails_with_the_reader_error(tmp_path, kind):
    path = tmp_path / "bad.pptx"
    if kind == "corrupt":
        path.write_bytes(b"not a zip at all")
    elif kind == "directory":
        path.mkdir()
    elif kind == "truncated":
        prs = Presentation()
        blank_slide(prs)
        prs.save(path)
        path.write_bytes(path.read_bytes()[:500])
    before = sorted(p.name for p in tmp_path.iterdir())
    with pytest.raises(Exception) as info:
        PythonPPTXLoader().load(str(path))
    assert not isinstance(info.value, UnsupportedFileExtensionError)
    assert sorted(p.name for p in tmp_path.iterdir()) == before


@pytest.mark.parametrize("path", corpus_files("pptx", "*.pptx"), ids=lambda p: p.name)
def test_corpus_loads(path):
    for include_hidden in (False, True):
        elements = PythonPPTXLoader(include_hidden_slides=include_hidden).load(str(path))
        assert all(set(e) == {"text", "structure", "metadata"} for e in elements)
        assert all(e["metadata"]["source"] == path.name for e in elements)


def test_placeholder_with_a_link_carries_links_then_placeholder(tmp_path):
    prs = Presentation()
    slide = prs.slides.add_slide(prs.slide_layouts[TITLE_ONLY_LAYOUT])
    run = slide.shapes.title.text_frame.paragraphs[0].add_run()
    run.text = "Docs"
    run.hyperlink.address = "https://d.example"
    [element] = load(save(prs, tmp_path))
    assert element["text"] == "[Docs](https://d.example)"
    assert list(element["metadata"])[-2:] == ["links", "placeholder"]
    assert element["metadata"]["placeholder"] == "TITLE"
