"""Every step that the C++ code calls through `self` honours a host's version,
however the host installs it: a subclass override, an attribute set on the
instance, a patch on the class or a patch on the instance.

Each case names the class, the step, how to make an instance and a call of the
public method that reaches the step. The host's version records that it ran
and hands back what the class's own step gives, so the public call still
succeeds.
"""

from __future__ import annotations

import atexit
import contextlib
import importlib
import inspect
import shutil
from dataclasses import dataclass
from typing import Any, Callable
from unittest import mock

import openpyxl
import pytest


@dataclass(frozen=True)
class Case:
    cls_path: str
    step: str
    run: Callable[[Any, Any], Any]  # (instance, tmp_path) -> result of the public call
    make: Callable[[type], Any] = lambda cls: cls()
    # Whether two runs give equal results (chunk and media ids are new each run).
    repeatable: bool = True

    @property
    def id(self) -> str:
        return f"{self.cls_path.rsplit('.', 1)[1]}.{self.step}"

    def cls(self) -> type:
        module, name = self.cls_path.rsplit(".", 1)
        return getattr(importlib.import_module(module), name)


# ------------------------------------------------------------------ runners --


def _workbook(tmp_path) -> str:
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "a"
    ws["B1"] = "b"
    ws["A2"] = "merged"
    ws.merge_cells("A2:B2")
    path = tmp_path / "book.xlsx"
    wb.save(path)
    return str(path)


def _load_xlsx(loader, tmp_path):
    return loader.load(_workbook(tmp_path))


def _load_docx(loader, tmp_path):
    import docx

    document = docx.Document()
    document.add_paragraph("text")
    table = document.add_table(rows=1, cols=2)
    table.cell(0, 0).text, table.cell(0, 1).text = "a", "b"
    path = tmp_path / "doc.docx"
    document.save(path)
    return loader.load(str(path))


def _load_docx_tables(loader, tmp_path):
    md = {"source": "x", "source_type": "docx", "loaded_datetime": "2000-01-01 00:00:00", "raw_table": [["a", "b"]]}
    earlier = [{"text": "t", "structure": "table", "metadata": md}]
    import docx

    document = docx.Document()
    table = document.add_table(rows=1, cols=2)
    table.cell(0, 0).text, table.cell(0, 1).text = "a", "b"
    path = tmp_path / "doc.docx"
    document.save(path)
    return loader.load(str(path), earlier)


def _load_csv(loader, tmp_path):
    path = tmp_path / "table.csv"
    path.write_text("a;b\n1;2\n")
    return loader.load(str(path))


def _load_images(loader, tmp_path):
    from PIL import Image

    frames = [Image.new("RGB", (4, 3), (80 * n, 20, 20)) for n in range(3)]
    frames[0].save(tmp_path / "frames.gif", save_all=True, append_images=frames[1:])
    frames[0].save(tmp_path / "still.png")
    return loader.load(str(tmp_path / "frames.gif")) + loader.load(str(tmp_path / "still.png"))


def _audio_loader(cls):
    return cls([{"approach_type": "scripted", "kwargs": {"name": "steps-audio"}}])


def _load_audio(loader, tmp_path):
    from vorn_multimodal.testing import ScriptedAudioToText, registered, transcript

    with registered("steps-audio", ScriptedAudioToText(answer=transcript(("hello", 0.0, 1.0)))):
        return loader.load("talk.wav")


def _transcript_loader(cls):
    return cls([{"approach_type": "scripted", "kwargs": {"name": "steps-video-transcript"}}])


_made_videos: dict[str, str] = {}


def _load_video_transcript(loader, tmp_path):
    import tempfile

    from gst_media import make
    from vorn_multimodal.testing import ScriptedAudioToText, registered, transcript

    if "pcm.mkv" not in _made_videos:
        folder = tempfile.mkdtemp(prefix="steps-video-")
        atexit.register(shutil.rmtree, folder, ignore_errors=True)
        _made_videos["pcm.mkv"] = str(make(folder, "pcm.mkv"))
    answer = transcript(("hello", 0.0, 1.0), ("again", 1.0, 2.0, "id"))
    with registered("steps-video-transcript", ScriptedAudioToText(answer=answer)):
        return loader.load(_made_videos["pcm.mkv"])


class _Settings:
    def __init__(self):
        self.dpi = 150


class _ConfiguredLoader:
    def __init__(self):
        self.encodings = ["utf-8", "latin-1"]
        self.settings = _Settings()

    def load(self, source, loaded_elements=None, **kwargs):
        return [{"text": source, "structure": "uncategorized", "metadata": {}}]


def _pipeline(cls):
    from vorn_datastore.cache.hybrid_cache import InMemoryHybridCache

    pipeline = cls(InMemoryHybridCache())
    pipeline.add_loader(_ConfiguredLoader())
    return pipeline


def _key_prefix(pipeline, tmp_path):
    return pipeline._get_pipeline_loader_cache_key_prefix(ttl=60)


def _pipeline_load(pipeline, tmp_path):
    return pipeline.load("source.txt")


def _meta(**keys):
    return {"source": "doc", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00", **keys}


def _pdf_elements():
    def el(text, size=11, coords=(0, 100, 300, 100), page=1, **extra):
        return {"text": text, "structure": "uncategorized",
                "metadata": _meta(font_family="Times", font_size=size, coordinates=list(coords),
                                  page_number=page, layout_height=842, **extra)}

    return [
        el("Report", size=20, coords=(0, 100, 60, 40)),
        el("Running head", coords=(0, 100, 30, 20), page=1),
        el("body " * 30),
        el("note", size=8, coords=(0, 100, 800, 790)),
        el("Running head", coords=(0, 100, 30, 20), page=2),
        el("more body " * 30, page=2),
        el("labelled", role="title"),
        el("classed", class_name="table"),
    ]


def _parse_pdf(parser, tmp_path):
    return parser.parse(_pdf_elements(), header_footer_tolerance=1)


def _parse_google_docs(parser, tmp_path):
    return parser.parse([
        {"text": "Title", "metadata": _meta(named_style_type="TITLE")},
        {"text": "Body", "metadata": _meta(named_style_type="NORMAL_TEXT")},
        {"text": "  ", "metadata": _meta()},
    ])


def _parse_docx(parser, tmp_path):
    return parser.parse([
        {"text": "Head", "structure": "uncategorized", "metadata": _meta(style_name="Heading 1")},
        {"text": " ", "structure": "uncategorized", "metadata": _meta()},
    ])


def _parse_pptx(parser, tmp_path):
    return parser.parse([
        {"text": "Slide", "structure": "uncategorized", "metadata": _meta(placeholder="TITLE")},
        {"text": "", "structure": "uncategorized", "metadata": _meta()},
    ])


def _parse_xlsx(parser, tmp_path):
    return parser.parse([
        {"text": "", "structure": "table",
         "metadata": _meta(raw_table=[["", ""], ["", "a"]], sheet_name="Costs")},
    ])


def _chain(n=2):
    from vorn_tavrine.data_generator import ChunkRelationMetadataDataGenerator

    return ChunkRelationMetadataDataGenerator().generate([
        {"text": f"text {i}", "structure": "paragraph", "metadata": _meta(media=[])} for i in range(n)], file_id="F")


def _scripted_model(name):
    from vorn_inference.testing import ScriptedLMInvoker

    ScriptedLMInvoker(respond=lambda call: "answer to " + call.user).register(name)
    return f"scripted/{name}"


def _relate(generator, tmp_path):
    return generator.generate([{"text": "a", "metadata": _meta()}, {"text": "b", "metadata": _meta()}], file_id="F")


def _enrich(generator, tmp_path):
    return generator.generate(_chain(), meta={"team": "a"}, owner="b")


def _derived_generator(cls):
    return cls(enabled=True, derivation_kind="summary", system_prompt="S", user_prompt="U {text}",
               model_id=_scripted_model("steps-derived"))


def _derive(generator, tmp_path):
    return generator.generate(_chain(3))


def _rewrite_generator(cls):
    return cls(default_model_id=_scripted_model("steps-rewrite"), model_api_keys={"scripted/steps-rewrite": "k"})


def _rewrite(generator, tmp_path):
    return generator.generate(_chain(3))


def _flat_rows():
    from vorn_tavrine.model import Element

    def cell(text, tag="td", **spans):
        return Element(text=text, metadata=_meta(html_tags=[tag], **spans))

    def row(*cells):
        return Element(text="", metadata=_meta(html_tags=["tr"], row_item=list(cells)))

    return [row(cell("A", "th"), cell("B", "th")), row(cell("a", rowspan="2"), cell("b")), row(cell("c"))]


def _flat_tables(utils, tmp_path):
    return utils.generate_tables(_flat_rows())


def _nested_table(cls):
    from parsel import Selector

    html = ("<table><thead><tr><th>A</th><th>B</th></tr></thead>"
            "<tbody><tr><td rowspan=2>a</td><td>b</td></tr><tr><td>c</td></tr></tbody></table>")
    return cls(Selector(text=html).css("table")[0])


def _nested_tables(utils, tmp_path):
    return utils.get_table()


_PDF = "vorn_tavrine.parser.document.PDFParser"


def _chunk_elements():
    table = [["Name", "City"], ["Alice", "Paris"], ["Bob", "Oslo"]]
    return [
        {"text": "Report", "structure": "title", "metadata": _meta()},
        {"text": "Scope", "structure": "heading 1", "metadata": _meta()},
        {"text": "First sentence here. " * 8, "structure": "paragraph", "metadata": _meta(page_number=1)},
        {"text": "table", "structure": "table", "metadata": _meta(raw_table=table)},
        {"text": "Closing", "structure": "heading 1", "metadata": _meta()},
        {"text": "Closing words. " * 4, "structure": "paragraph", "metadata": _meta(page_number=2)},
    ]


def _chunk(chunker, tmp_path):
    return chunker.chunk(_chunk_elements(), text_chunk_size=80, text_chunk_overlap=0)


def _bypass_chunker(cls):
    return cls(enable_smart_bypass=True, small_document_threshold_chars=100, medium_document_threshold_chars=10_000)


def _small_bypass_chunker(cls):
    return cls(enable_smart_bypass=True)


def _chunk_table(chunker, tmp_path):
    rows = [["Name", "City"]] + [[f"Person {i}", f"Town {i}"] for i in range(12)]
    return chunker.chunk([{"text": "t", "structure": "table", "metadata": _meta(raw_table=rows)}])


def _deck(tmp_path) -> str:
    import io

    from PIL import Image
    from pptx import Presentation
    from pptx.chart.data import CategoryChartData
    from pptx.enum.chart import XL_CHART_TYPE
    from pptx.util import Inches

    prs = Presentation()
    slide = prs.slides.add_slide(prs.slide_layouts[6])
    box = slide.shapes.add_textbox(0, 0, Inches(3), Inches(1))
    run = box.text_frame.paragraphs[0].add_run()
    run.text = "Docs"
    run.hyperlink.address = "https://a.example"
    table = slide.shapes.add_table(2, 2, Inches(0), Inches(2), Inches(4), Inches(1)).table
    for r, row in enumerate([["a", "b"], ["c", ""]]):
        for c, text in enumerate(row):
            table.cell(r, c).text = text
    data = CategoryChartData()
    data.categories = ["Q1", "Q2"]
    data.add_series("Sales", (1, 2))
    slide.shapes.add_chart(XL_CHART_TYPE.COLUMN_CLUSTERED, 0, 0, Inches(4), Inches(3), data)
    picture = io.BytesIO()
    Image.new("RGB", (4, 4), (255, 0, 0)).save(picture, "PNG")
    picture.seek(0)
    slide.shapes.add_picture(picture, 0, 0)
    path = tmp_path / "deck.pptx"
    prs.save(path)
    return str(path)


def _load_pptx(loader, tmp_path):
    return loader.load(_deck(tmp_path))


def _pdf(tmp_path) -> str:
    import pymupdf

    doc = pymupdf.open()
    page = doc.new_page(width=300, height=200)
    page.insert_text((20, 40), "Heading", fontsize=16)
    page.insert_text((20, 80), "Body text", fontsize=10)
    page.insert_link({"kind": pymupdf.LINK_URI, "from": pymupdf.Rect(18, 70, 80, 84), "uri": "https://a.example"})
    doc.new_page(width=300, height=200)  # no text: the page image stands in
    path = tmp_path / "doc.pdf"
    doc.save(str(path))
    doc.close()
    return str(path)


def _load_pdf(loader, tmp_path):
    return loader.load(_pdf(tmp_path))


def _load_pdf_pages(loader, tmp_path):
    components = [{"text": "c", "structure": "uncategorized",
                   "metadata": _meta(page_number=1, media=[{"media_id": "m", "media_content": "x"}])}]
    return loader.load(_pdf(tmp_path), components)


def _load_txt(loader, tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("one\ntwo\n", encoding="utf-8")
    return loader.load(str(path))


def _captioner():
    from vorn_multimodal.testing import ScriptedVideoToCaption

    return ScriptedVideoToCaption.of("Summary.", [
        {"segment_caption": ["a", "b"], "keyframes": [{"time_offset": 0.0}, {"time_offset": 1.0}]},
        {"segment_caption": ["c"], "keyframes": [{"time_offset": 2.0}]},
    ])


def _frames(video_source, timestamps, output_format="PNG"):
    return [f"frame at {ts}".encode() for ts in timestamps]


def _caption_video(mode):
    def run(loader, tmp_path):
        path = tmp_path / "clip.webm"
        path.write_bytes(b"")
        with mock.patch("vorn_tavrine.loader.video.video_caption_loader.extract_video_frame_at_timestamp", _frames):
            return loader.load(str(path), segment_level_elements=mode)

    return run


_caption_names = iter(range(10**6))


def _caption_with_models(loader, tmp_path):
    from vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption import (
        HybridPreset,
    )
    from vorn_multimodal.testing import ScriptedVideoToCaption, registered

    name = f"steps-video-{next(_caption_names)}"
    with registered(name, ScriptedVideoToCaption.of("Summary.", [{"segment_caption": ["a"]}])):
        return loader.load(str(tmp_path / "clip.webm"), preset_name=HybridPreset.KALMIR_E2E_AUDIO_DRIVEN,
                           video_captioner_kwargs={"model_id": "vlm/model", "fps": 1},
                           video_transcriber_kwargs={"model_id": f"scripted/{name}"})


def _json_file(name, payload):
    def run(loader, tmp_path):
        import json

        path = tmp_path / name
        path.write_text(json.dumps(payload), encoding="utf-8")
        return loader.load(str(path), file_id="N")

    return run


_ELEMENT_LIST = [{"text": "t", "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d",
                                            "file_id": "A", "chunk_id": "A-1"}}]


_TRELLAN_DATA = {"data": [{"a": 1, "b": [1, 2]}, {"c": None}]}
_TRELLAN_SCRAPE = {"element_metadata": {"source": "u", "source_type": "html", "loaded_datetime": "d"},
                   "trellan_scrape_result": {"content": [{"a": 1}, {"b": "x"}]}}


_SORVIA_PAGE = {"source": "u", "metadata": {}, "fetched_at": "2025-01-02", "markdown": "m", "html": None,
                "json": {"a": 1, "b": {"c": 2}}}


def _route(source):
    return lambda router, tmp_path: router.route(source)


def _route_json_file(payload):
    def run(router, tmp_path):
        import json

        path = tmp_path / "routed.json"
        path.write_text(json.dumps(payload), encoding="utf-8")
        return router.route(str(path))

    return run


_LOADER_ROUTER = "vorn_tavrine.orv_router.LoaderRouter"


_CHUNKER = "vorn_tavrine.chunker.structured_element.StructuredElementChunker"
_TABLE_CHUNKER = "vorn_tavrine.chunker.table.TableChunker"
_PPTX = "vorn_tavrine.loader.pptx.PythonPPTXLoader"

def _table_pdf(tmp_path) -> str:
    import pymupdf

    doc = pymupdf.open()
    page = doc.new_page(width=300, height=200)
    page.insert_text((20, 20), "Above the table", fontsize=10)
    for y in (40, 60, 80):
        page.draw_line((20, y), (220, y), width=0.5)
    for x in (20, 120, 220):
        page.draw_line((x, 40), (x, 80), width=0.5)
    for x, y, text in ((24, 55, "Item"), (124, 55, "Cost"), (24, 75, "Tea"), (124, 75, "3")):
        page.insert_text((x, y), text, fontsize=9)
    path = tmp_path / "table.pdf"
    doc.save(str(path))
    doc.close()
    return str(path)


def _load_table_pdf(loader, tmp_path):
    return loader.load(_table_pdf(tmp_path))


def _image_element(content, **metadata):
    md = {"source": "s", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00", **metadata}
    md["media"] = [{"media_id": "m", "media_type": "image", "media_content_type": "base64", "media_content": content}]
    return {"text": "", "structure": "image", "metadata": md}


def _png_b64(fmt="PNG", mode="L"):
    import base64
    import io

    from PIL import Image

    image = Image.new(mode, (8, 8))
    for x in range(8):
        image.putpixel((x, 0), 255)
    out = io.BytesIO()
    image.save(out, format=fmt)
    return base64.b64encode(out.getvalue()).decode("ascii")


def _repair_png(parser, tmp_path):
    return parser.parse([_image_element(_png_b64())])


def _normalize_jpeg(parser, tmp_path):
    return parser.parse([_image_element(_png_b64("JPEG"))])


def _normalize_binary(parser, tmp_path):
    import base64

    with mock.patch.dict("os.environ", {"PATH": str(tmp_path)}):
        return parser.parse([_image_element(base64.b64encode(bytes([7, 200, 3, 0, 150, 9, 0, 255]) * 8).decode())])


def _filter_images(parser, tmp_path):
    return parser.parse([_image_element(_png_b64(), coordinates=[0, 10, 0, 10])])


def _caption_tables(parser, tmp_path):
    md = {"source": "s", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
    elements = [{"text": t, "structure": s, "metadata": dict(md)}
                for t, s in (("above", "paragraph"), ("T", "table"), ("below. more", "paragraph"))]
    return parser.parse(elements, lower_element_is_caption=True, max_caption_elements=2, max_caption_length=5)


def _caption_images(generator, tmp_path):
    md = {"source": "s", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00", "page_number": 1}
    page = {"text": "head\n\nbody", "structure": "page", "metadata": {**md, "media": [
        {"media_id": "p", "media_type": "image", "media_content_type": "base64", "media_content": "full"}]}}
    return generator.generate([page, _image_element(_png_b64(), page_number=1)])


def _caption_converter(cls):
    from vorn_multimodal.testing import ScriptedImageToCaption

    return cls(ScriptedImageToCaption("one\ntwo"))


_multi_caption_names = iter(range(10**6))


def _caption_with_model(generator, tmp_path):
    from vorn_inference.testing import ScriptedLMInvoker

    name = f"steps-caption-{next(_multi_caption_names)}"
    with ScriptedLMInvoker(default="caption").registered(name):
        return generator.generate([_image_element(_png_b64())], model_id=f"scripted/{name}")


def _pii_generator(cls):
    from vorn_privacy.pii_detector.text_analyzer import PatternTextAnalyzer

    analyzer = PatternTextAnalyzer(values={"PERSON": ["Ani"]})
    return cls(lambda url, key, timeout: analyzer)


def _anonymize(generator, tmp_path):
    md = {"source": "s", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
          "pii_mapping": {"<PERSON_1>": "Ani"}}
    return generator.generate([{"text": "<PERSON_1> met Ani", "structure": "paragraph", "metadata": md}],
                              ner_api_url="http://127.0.0.1:9", ner_api_key="k")


def _regulation_graph(generator, tmp_path):
    base = {"regulation_id": "PP 1/2020", "legislation_type": "PP", "regulation_year": 2020, "version_tag": "T",
            "file_id": "F", "amends_regulations": ["UU 9/2009"], "legal_bases": ["UU 1/2000"]}
    ex = {"concepts": [{"name": "Izin"}], "obligations": [{"source_text": "Wajib."}]}
    chunks = [
        {"text": "a", "metadata": {**base, "section_type": "front_matter", "chunk_index": 1, "chunk_id": "c1"}},
        {"text": "b", "metadata": {**base, "section_type": "body", "chunk_index": 2, "chunk_id": "c2",
                                   "article": "1", "chapter": "I", "extractions": ex,
                                   "clauses": [{"clause": "1", "text": "x"}, {"clause": "2", "text": "y"}],
                                   "citations": [{"type": "intra", "raw": "ayat (1)", "article": None,
                                                  "clause": "1", "source_clause": "2"}]}},
        *({"text": op, "metadata": {**base, "section_type": "body", "chunk_index": i, "chunk_id": f"c{i}",
                                    "article": "I", "operation": op, "target_article": "5"}}
          for i, op in ((3, "update"), (4, "insert"), (5, "delete"))),
        {"text": "e", "metadata": {**base, "section_type": "explanation", "chunk_index": 6, "chunk_id": "c6",
                                   "article": "1"}},
    ]
    return generator.generate(chunks)


def _graph_strategies():
    """In-memory strategies for the regulation graph indexer: the steps run without a store."""
    from vorn_tavrine.indexer.graph.regulation.chunk_deletion import BaseChunkSubgraphDeleter
    from vorn_tavrine.indexer.graph.regulation.chunk_retrieval import BaseChunkReader
    from vorn_tavrine.indexer.graph.regulation.chunk_write import BaseChunkSubgraphWriter

    class Writer(BaseChunkSubgraphWriter):
        requires_id_namespacing = True

        def upsert_subgraph(self, nodes, edges, skip_log_level=30):
            return len(nodes), len(edges) - 1

        def patch_chunk_payload(self, chunk_id, index_name, element_json, order):
            return 1

    class Deleter(BaseChunkSubgraphDeleter):
        def delete_chunk_subgraph(self, chunk_id, index_name):
            return 1, 0, 1

        def delete_chunks_subgraph(self, chunk_ids, index_name):
            return 0, 0, len(chunk_ids)

        def delete_file_subgraph(self, file_id, index_name):
            return 0, 0, 0

        def check_chunk_exists(self, chunk_id, index_name):
            return True

        def get_chunk_file_ids(self, chunk_ids, index_name):
            return {"held": "OTHER"}

    class Reader(BaseChunkReader):
        def get_chunk(self, chunk_id, index_name):
            return {"text": "t", "structure": "paragraph", "metadata": {"chunk_id": chunk_id, "file_id": "F",
                                                                        "chunk_index": 1}}

        def get_file_chunks(self, file_id, index_name, page, size):
            return {"chunks": [], "pagination": {"total_chunks": 0}}

    return Writer(), Deleter(), Reader()


def _graph_indexer(cls):
    from vorn_datastore.core.capabilities.graph_capability import BaseGraphCapability

    class Capability(BaseGraphCapability):
        async def upsert_node(self, node):
            raise AssertionError("the scripted writer writes")

        async def upsert_relationship(self, edge):
            raise AssertionError("the scripted writer writes")

    indexer = cls(Capability(), "ns")
    indexer._chunk_writer, indexer._chunk_deleter, indexer._chunk_reader = _graph_strategies()
    return indexer


def _graph_chunk(cid, fid="F"):
    nodes = [{"id": "law", "type": "Concept", "properties": {"id": "law"}},
             {"id": cid, "type": "Chunk", "properties": {"id": cid, "chunk_id": cid, "file_id": fid}}]
    edges = [{"type": "MENTIONS", "source": cid, "target": "law", "source_type": "Chunk", "target_type": "Concept"}]
    return {"text": f"text of {cid}", "structure": "paragraph",
            "metadata": {"chunk_id": cid, "file_id": fid, "order": 2, "nodes": nodes, "edges": edges}}


def _index_graph(indexer, tmp_path):
    return [
        indexer.index_file_chunks([_graph_chunk("c1"), _graph_chunk("c2")], "F"),
        indexer.index_chunks([_graph_chunk("c3")]),
        indexer.index_chunk(_graph_chunk("c4")),
        indexer.index_chunks([_graph_chunk("held")]),  # another file's chunk: refused
        indexer.update_chunk(_graph_chunk("c1")),
        indexer.update_chunk_metadata("c1", "F", {"page": 3}),
        indexer.update_chunk_metadata("c1", "F", {"nodes": [], "edges": []}),
    ]


def _load_google_docs(loader, tmp_path):
    import json

    paragraph = {"elements": [{"textRun": {"content": "see "}},
                              {"textRun": {"content": "site\n", "textStyle": {"link": {"url": "https://x.test/"}}}}]}
    table = {"rows": 1, "tableRows": [{"tableCells": [{"content": [{"paragraph": paragraph}]}]}]}
    path = tmp_path / "google-doc.json"
    path.write_text(json.dumps({"body": {"content": [{"paragraph": paragraph}, {"table": table}]}}))
    return loader.load(str(path))



_KESTO_LAYOUT = {"read": {"elements": [
    {"class_name": "text", "page_index": 0, "polygon": [[1, 2], [3, 4]], "confidence": 0.9, "value": "t",
     "words": [{"confidence": 0.5}]},
    {"class_name": "figure", "page_index": 0, "polygon": [[1, 2], [3, 4]], "confidence": 0.9, "value": "aGk="},
    {"class_name": "table", "page_index": 0, "polygon": [[1, 2], [3, 4]], "confidence": 0.9, "tables": [
        {"status": "SUCCESS", "read": {"table": {"row_count": 1, "column_count": 1, "cells": [
            {"row_index": 0, "column_index": 0, "row_span": 1, "column_span": 1, "value": "v",
             "confidence_text": 0.7}]}}}]}]}}


_KESTO_GENERAL = {"read": {
    "all_texts": [{"value": "t", "page_index": 0, "polygon": [[0, 0], [9, 9]]}],
    "tables": [{"page_index": 0, "polygon": [[0, 0], [10, 10]], "row_count": 1, "column_count": 1,
                "cells": [{"row_index": 0, "column_index": 0, "row_span": 1, "column_span": 1, "value": "v"}]}]}}


def _load_azure(loader, tmp_path):
    import pymupdf

    path = tmp_path / "azure.pdf"
    if not path.exists():
        doc = pymupdf.open()
        doc.new_page().insert_text((72, 72), "Hello world")
        doc.save(path)
    region = [{"pageNumber": 1, "polygon": [1, 0.8, 2, 0.8, 2, 1.1, 1, 1.1]}]
    raw = {"pages": [{"words": [{"span": {"offset": 0, "length": 5}, "confidence": 0.5}]}],
           "paragraphs": [{"content": "Hello world", "spans": [{"offset": 0, "length": 11}], "boundingRegions": region}],
           "tables": [{"rowCount": 1, "columnCount": 1, "boundingRegions": region,
                       "cells": [{"rowIndex": 0, "columnIndex": 0, "content": "Hello world",
                                  "spans": [{"offset": 0, "length": 11}]}]}],
           "figures": [{"boundingRegions": region, "elements": ["/paragraphs/0"]}]}
    return loader.load(str(path), raw_output=raw)


def _load_kesto_layout(loader, tmp_path):
    return loader.load("doc.pdf", raw_output=_KESTO_LAYOUT)


def _load_kesto_general(loader, tmp_path):
    return loader.load("doc.pdf", raw_output=_KESTO_GENERAL)

def _process_html_nodes(processor, tmp_path):
    """A page of the nested loader's node tree that reaches every operation of the processor's walk."""
    import itertools
    import uuid

    def text(value):
        return {"tag": "text", "content": value}

    table = {"table_content": [["a", "b"], ["1", "2"]],
             "table_meta": {"table_row_type": ["header", "body"], "max_char_count_per_column": [1, 1]}}
    nodes = [
        {"tag": "p", "content": [text("A"), {"tag": "b", "content": [text("B")]}, {"tag": "br", "content": "\n"},
                                 text("C")],
         "metadata": {"source": "s", "source_type": "html", "loaded_datetime": "2000-01-01 00:00:00", "title": "T"}},
        {"tag": "ul", "content": [{"tag": "li", "content": [{"tag": "a", "href": "/x", "content": [text("D")]}]}]},
        {"tag": "img", "src": "/i.png", "alt": "pic"},
        {"tag": "table", "content": [table]},
    ]
    counter = itertools.count(1)
    with mock.patch("uuid.uuid4", lambda: uuid.UUID(int=next(counter))):
        return [element.model_dump() for element in processor.process_item(nodes)]


def _regulation_chunk_elements() -> list[dict]:
    base = {"source": "r.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01T00:00:00",
            "regulation_number": "7", "regulation_year": 2024, "regulation_title": "PERATURAN", "page_number": 1}
    return [{"text": text, "structure": "paragraph", "metadata": dict(base, regulation_structure=role,
                                                                      regulation_article_number="2")}
            for text, role in (("Pasal 2", "article_header"),
                               ("(1) Sebagaimana dimaksud dalam Pasal 1 ayat (2).", "body"))]


def _chunk_regulation_with(chunker, tmp_path):
    return chunker.chunk(_regulation_chunk_elements(), file_id="f")


CASES = [
    *(Case("vorn_tavrine.chunker.id_regulation.IDRegulationChunker", step, _chunk_regulation_with)
      for step in ("_chunk_to_element", "_build_element", "_reassign_chunk_index", "_resolve_section_type",
                   "_accumulate_group_subchunks", "_build_chunks", "_build_regulation_chunk",
                   "_derive_clauses_and_citations")),
    Case("vorn_tavrine.loader.xlsx.OpenpyxlLoader", "_get_cell_value", _load_xlsx),
    Case("vorn_tavrine.loader.xlsx.OpenpyxlLoader", "_get_parent_of_merged_cell", _load_xlsx),
    Case("vorn_tavrine.loader.xlsx.OpenpyxlLoader", "_extract_table_element", _load_xlsx),
    Case("vorn_tavrine.loader.csv.PandasLoader", "_detect_separator", _load_csv),
    *(Case("vorn_tavrine.loader.image.ImageLoader", step, _load_images, repeatable=False)
      for step in ("_load_multipage_image", "_load_single_page_image", "is_image_file")),
    *(Case("vorn_tavrine.loader.audio.AudioLoader", step, _load_audio, _audio_loader)
      for step in ("_resolve_converter_configs", "_initialize_audio_to_text_converters", "_make_converter_cache_key",
                   "_transcribe_audio", "_convert_transcripts_to_elements")),
    *(Case("vorn_tavrine.loader.video.VideoTranscriptLoader", step, _load_video_transcript, _transcript_loader)
      for step in ("_transcribe_audio", "_resolve_converters", "_make_converter_cache_key",
                   "_initialize_audio_to_text_converters", "_convert_audio_transcripts_to_elements")),
    *(Case("vorn_tavrine.loader.docx.PythonDOCXLoader", step, _load_docx) for step in (
        "_extract_text_element", "_extract_table_element", "_extract_element_per_section")),
    *(Case("vorn_tavrine.loader.docx.DOCX2PythonLoader", step, _load_docx) for step in (
        "_extract_table_element", "_extract_text_elements", "_convert_hyperlink_to_markdown",
        "_add_header_footer_info", "_process_and_embed_media_references", "_append_endnote_footnote_information")),
    *(Case("vorn_tavrine.loader.docx.PythonDOCXTableLoader", step, _load_docx_tables) for step in (
        "_filter_table_elements", "_get_table_content_count", "_is_table_match", "_find_matching_merged_table")),
    Case("vorn_tavrine.loader.PipelineLoader", "_get_loader_identifier", _key_prefix, _pipeline),
    Case("vorn_tavrine.loader.PipelineLoader", "_get_stable_value_identifier", _key_prefix, _pipeline),
    Case("vorn_tavrine.loader.PipelineLoader", "_get_object_stable_attributes", _key_prefix, _pipeline),
    Case("vorn_tavrine.loader.PipelineLoader", "_get_pipeline_loader_cache_key_prefix", _pipeline_load, _pipeline),
    *(Case(_PDF, step, _parse_pdf) for step in (
        "_define_structure_based_on_metadatas",
        "_set_null_style_elements_as_paragraph",
        "_get_y_coordinate_page_frequency",
        "_get_font_style_frequency",
        "_define_element_structure_for_header_footer",
        "_get_frequency_with_tolerance",
        "_define_element_structure_for_footnote",
        "_is_element_footnote_candidate",
        "_is_element_footnote",
        "_define_font_style_structure_category",
        "_define_structure_based_on_metadata_role",
        "_define_structure_based_on_metadata_class_name",
    )),
    Case("vorn_tavrine.parser.document.GoogleDocsJSONParser", "_map_named_style_to_structure", _parse_google_docs),
    Case("vorn_tavrine.parser.document.GoogleDocsJSONParser", "_remove_empty_elements", _parse_google_docs),
    Case("vorn_tavrine.parser.document.DOCXParser", "_remove_empty_elements", _parse_docx),
    Case("vorn_tavrine.parser.document.PPTXParser", "_remove_empty_elements", _parse_pptx),
    Case("vorn_tavrine.parser.document.XLSXParser", "_remove_empty_outer_cells", _parse_xlsx),
    Case("vorn_tavrine.data_generator.ChunkRelationMetadataDataGenerator", "_assign_metadata", _relate),
    Case("vorn_tavrine.data_generator.MetadataEnrichmentDataGenerator", "_collect_metadata", _enrich,
         lambda cls: cls(["meta"], ["owner"])),
    *(Case("vorn_tavrine.data_generator.LLMDerivedElementDataGenerator", step, _derive, _derived_generator)
      for step in ("_validate_settings", "_get_lm_request_processor", "_create_processor_key",
                   "_required_metadata_present", "_is_chain_complete", "_select_target_elements", "_derive_texts",
                   "_derive_text_for_element", "_build_derived_elements", "_build_derived_element",
                   "_insert_derived_elements")),
    *(Case("vorn_tavrine.data_generator.LLMTextRewriteDataGenerator", step, _rewrite, _rewrite_generator)
      for step in ("_create_processor_key", "_ensure_lm_request_processor_initialized", "_rewrite_all_elements",
                   "_rewrite_element", "_build_media_image_context")),
    *(Case("vorn_tavrine.loader.html.utils.flat_table_utils.FlatTableUtils", step, _flat_tables)
      for step in ("_extract_table", "_create_table_placeholder", "_update_col_count", "_populate_table",
                   "_populate_table_cell", "_extract_table_row_type", "_parse_table_data")),
    *(Case("vorn_tavrine.parser.html.nested.html_json_processor.HTMLJsonProcessor", step, _process_html_nodes)
      for step in ("add_title_element", "extract_data", "handle_table_data", "handle_media_data",
                   "handle_string_content", "handle_other_cases", "handle_current_tag", "handle_content",
                   "add_result", "add_link", "add_index", "handle_media", "handle_table", "print_row",
                   "print_table_separator")),
    *(Case("vorn_tavrine.loader.html.utils.table_utils.TableUtils", step, _nested_tables, _nested_table)
      for step in ("extract_table", "extract_table_row_type", "get_row_type", "update_col_count",
                   "_create_table_array", "_extract_content", "_populate_table_cells", "extract_max_char_count")),
    *(Case(_CHUNKER, step, _chunk, repeatable=False) for step in (
        "_resolve_text_splitter",
        "_resolve_table_chunker",
        "_filter_elements",
        "_validate_chunk_enricher",
        "_original_chunk",
        "_chunk_texts",
        "_combine_elements_text_with_marking",
        "_find_chunk_indices",
        "_chunk_table",
        "_add_hierarchical_element_metadata",
        "_generate_parent_structure_metadata",
        "_add_parent_structure_info_to_chunk_text",
        "_add_element_metadata",
        "_add_chunks_relation_metadata",
    )),
    *(Case(_CHUNKER, step, _chunk, _bypass_chunker, repeatable=False) for step in (
        "_smart_bypass",
        "_heading_chunk_emit_non_text",
        "_split_by_heading",
        "_single_chunk_emit_non_text",
    )),
    Case(_CHUNKER, "_single_text_chunk", _chunk, _small_bypass_chunker, repeatable=False),
    *(Case(_TABLE_CHUNKER, step, _chunk_table, lambda cls: cls(chunk_size=60, chunk_overlap=0), repeatable=False)
      for step in ("_convert_table_to_expected_format", "_update_upper_lower_caption", "_split_table")),
    Case(_TABLE_CHUNKER, "_to_yaml_text", _chunk_table, lambda cls: cls(table_format="yaml"), repeatable=False),
    *(Case(_PPTX, step, _load_pptx, repeatable=False) for step in (
        "_extract_shape_elements",
        "_extract_text_element",
        "_convert_hyperlink_to_markdown",
        "_extract_table_element",
        "_normalize_table",
        "_extract_chart_element",
        "_build_raw_chart_table",
        "_extract_image_element",
    )),
    *(Case("vorn_tavrine.loader.pdf.PyMuPDFLoader", step, _load_pdf, repeatable=False) for step in (
        "_extract_elements_from_page", "_extract_text_element", "_update_font_size_frequency",
    )),
    *(Case("vorn_tavrine.loader.pdf.PyMuPDFSpanLoader", step, _load_pdf, repeatable=False) for step in (
        "_extract_elememts_from_page", "_extract_text_elements_per_span",
    )),
    *(Case("vorn_tavrine.loader.pdf.PDFPageLoader", step, _load_pdf_pages, repeatable=False) for step in (
        "_combine_page_and_component_elements", "_deduplicate_media",
    )),
    Case("vorn_tavrine.loader.txt.TXTLoader", "is_text_file", _load_txt),
    *(Case("vorn_tavrine.loader.video.VideoCaptionLoader", step, _caption_video(True),
           lambda cls: cls(_captioner()), repeatable=False) for step in (
        "_convert_video_caption_metadata_to_elements", "_create_segment_level_elements", "_extract_all_video_media",
        "_process_frame_results", "_create_element_from_segment")),
    Case("vorn_tavrine.loader.video.VideoCaptionLoader", "_create_single_video_element", _caption_video(False),
         lambda cls: cls(_captioner()), repeatable=False),
    *(Case("vorn_tavrine.loader.video.MultiModelVideoCaptionLoader", step, _caption_with_models,
           lambda cls: cls({"vlm/model": "key"})) for step in (
        "_resolve_config", "_build_captioner_kwargs", "_build_transcriber_kwargs", "_resolve_api_key")),
    Case("vorn_tavrine.loader.json.JSONElementsLoader", "_update_elements_file_id",
         _json_file("e.json", _ELEMENT_LIST)),
    *(Case("vorn_tavrine.loader.json.TrellanJSONLoader", step, _json_file("t.json", _TRELLAN_DATA))
      for step in ("_resolve_columns", "_normalize_value")),
    *(Case("vorn_tavrine.loader.json.TrellanScrapeJSONLoader", step, _json_file("s.json", _TRELLAN_SCRAPE))
      for step in ("_resolve_columns", "_normalize_value")),
    *(Case("vorn_tavrine.loader.json.SorviaJSONLoader", step, _json_file("p.json", _SORVIA_PAGE))
      for step in ("_build_table_element", "_normalize_value")),
    Case("vorn_tavrine.orv_router.ConverterRouter", "_get_extension", _route("a/report.DOC")),
    *(Case("vorn_tavrine.orv_router.DownloaderRouter", step, _route("https://drive.google.com/file/d/x"))
      for step in ("_is_youtube_url", "_is_google_drive_url")),
    Case(_LOADER_ROUTER, "_is_youtube_url", _route("https://youtu.be/x")),
    *(Case(_LOADER_ROUTER, step, _route_json_file({"documentId": "d", "body": {"content": []}})) for step in (
        "_determine_loader_type", "_determine_json_loader_type", "_is_trellan_scrape_json", "_is_trellan_json",
        "_is_sorvia_json", "_is_google_docs_json")),
    Case(_LOADER_ROUTER, "_is_json_elements", _route_json_file(_ELEMENT_LIST)),
    Case("vorn_tavrine.loader.pdf.PDFMinerLoader", "_extract_text_element", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.PDFMinerLoader", "_extract_sorted_char_styles", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.PDFMinerWordLoader", "_extract_text_elements", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.PDFPlumberLoader", "_reject_2d_rects", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.PDFPlumberLoader", "_filter_table", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.PDFPlumberLoader", "_create_table_element", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.PDFPlumberLoader", "_extract_tables_from_page", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.TabulaLoader", "_dict_to_table", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.TabulaLoader", "_extract_table_elements", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.TextInjectPDFPlumberLoader", "_get_paragraph_font_size", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.TextInjectPDFPlumberLoader", "_filter_outlier_elements", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.TextInjectPDFPlumberLoader", "_get_coordinates_from_bbox", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.TextInjectPDFPlumberLoader", "_is_element_inside_box", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.TextInjectPDFPlumberLoader", "_inject_text_to_table", _load_table_pdf),
    Case("vorn_tavrine.loader.pdf.TextInjectPDFPlumberLoader", "_create_table_element", _load_table_pdf),
    Case("vorn_tavrine.parser.image.ImagePngRepairParser", "_repair_image", _repair_png),
    *(Case("vorn_tavrine.parser.image.ImageMIMENormalizationParser", step, _normalize_jpeg) for step in (
        "_normalize_image", "_decode_base64", "_safely_convert_image_with_pil")),
    Case("vorn_tavrine.parser.image.ImageMIMENormalizationParser", "_safely_convert_emf_image_to_png_with_inkscape",
         _normalize_binary),
    *(Case("vorn_tavrine.parser.image.ImagePlainSmallFilterParser", step, _filter_images) for step in (
        "_should_keep_image_element", "_calculate_image_dimensions", "_has_meaningful_content")),
    *(Case("vorn_tavrine.parser.table.TableCaptionParser", step, _caption_tables) for step in (
        "_is_table_with_upper_caption", "_can_include_previous_element", "_set_element_table_upper_caption",
        "_extract_upper_table_caption", "_is_table_with_lower_caption", "_can_include_next_element",
        "_set_element_table_lower_caption", "_extract_lower_table_caption")),
    *(Case("vorn_tavrine.data_generator.image_data_generator.ImageCaptionDataGenerator", step, _caption_images,
           _caption_converter) for step in (
        "_get_page_data", "_process_all_images", "_process_image_element", "_create_image_caption_metadata",
        "_create_captioned_element", "_format_caption_text")),
    *(Case("vorn_tavrine.data_generator.image_data_generator.MultiModelImageCaptionDataGenerator", step,
           _caption_with_model, repeatable=False) for step in (
        "_create_generator_key", "_ensure_image_caption_generator_initialized")),
    *(Case("vorn_tavrine.data_generator.pii_data_generator.PIITextAnonymizationDataGenerator", step, _anonymize,
           _pii_generator) for step in (
        "_resolve_text_analyzer", "_anonymize_elements", "_anonymize_element", "_anonymize_single_element",
        "_restore_pii", "_detect_language")),
    *(Case("vorn_tavrine.data_generator.regulation.IDRegulationGraphDataGenerator", step, _regulation_graph)
      for step in (
        "_generate_one", "_handle_body", "_handle_structural_article", "_connect_article", "_handle_update_article",
        "_handle_insert_article", "_handle_delete_article", "_handle_explanation", "_process_concepts",
        "_process_obligations", "_dedup_nodes", "_dedup_edges", "_build_chunk_node", "_build_explanation_node",
        "_build_regulation_node", "_build_regulation_stub_nodes", "_build_chapter_node", "_build_article_node",
        "_build_article_version_node", "_build_clause_nodes", "_build_citation_edges", "_resolve_citation_target")),
    *(Case("vorn_tavrine.indexer.graph.regulation.GraphIndexer", step, _index_graph, _graph_indexer)
      for step in (
        "_get_chunk_deleter", "_get_chunk_writer", "_get_chunk_reader", "_id_namespace_prefix", "_validate_chunk",
        "_parse_graph_metadata", "_augment_chunk_node", "_validate_and_parse", "_check_chunk_owners",
        "_dict_to_node", "_dict_to_edge", "_stamp_nodes", "_stamp_edges", "_write_subgraph", "_build_index_error",
        "_build_zero_write_counts", "_delete_existing_subgraphs", "_delete_via_file_id", "_delete_then_upsert",
        "_index_elements", "_upsert_elements", "_upsert_chunk", "_patch_chunk_payload", "delete_file_chunks",
        "delete_chunk", "update_chunk")),
    *(Case("vorn_tavrine.loader.google.GoogleDocsJSONLoader", step, _load_google_docs) for step in (
        "_build_paragraph_text", "_process_paragraph_element", "_format_text_run")),
    *(Case("vorn_tavrine.loader.pdf.AzureAIDocumentIntelligenceLoader", step, _load_azure, repeatable=False)
      for step in ("_build_position_metadata", "_extract_paragraphs", "_build_scored_word_spans",
                   "_resolve_span_confidence", "_polygon_to_coordinates", "_extract_tables", "_polygon_to_rect",
                   "_extract_figures", "_is_figure_before_textual_element", "_merge_figures_with_textual_elements")),
    *(Case("vorn_tavrine.loader.pdf.KESTOVisionOCRLayoutLoader", step, _load_kesto_layout, lambda cls: cls(None),
           repeatable=False) for step in (
        "_extract_elements", "_build_text_element", "_build_figure_element", "_build_table_elements",
        "_build_table_matrices", "_build_metadata", "_polygon_to_coordinates")),
    *(Case("vorn_tavrine.loader.pdf.KESTOVisionOCRLoader", step, _load_kesto_general, lambda cls: cls(None))
      for step in ("_extract_text", "_polygon_to_coordinates", "_extract_tables")),
]


def _stable(value):
    """The result without the load time, which two runs may not share."""
    if isinstance(value, dict):
        return {k: _stable(v) for k, v in value.items() if k != "loaded_datetime"}
    if isinstance(value, list):
        return [_stable(v) for v in value]
    return value


# ------------------------------------------------------------------- hosts --


def _is_static(case) -> bool:
    return isinstance(inspect.getattr_static(case.cls(), case.step), staticmethod)


def _on_class(case, calls):
    """The host's version as it stands in a class body."""
    original = getattr(case.cls(), case.step)
    if _is_static(case):
        def step(*args, **kwargs):
            calls.append(case.step)
            return original(*args, **kwargs)

        return staticmethod(step)

    def step(self, *args, **kwargs):
        calls.append(case.step)
        return original(self, *args, **kwargs)

    return step


def _on_instance(case, calls, obj):
    """The host's version as it is set on an instance: called without `self`."""
    original = getattr(case.cls(), case.step)
    static = _is_static(case)

    def step(*args, **kwargs):
        calls.append(case.step)
        return original(*args, **kwargs) if static else original(obj, *args, **kwargs)

    return step


def _subclass(case, calls):
    cls = case.cls()
    sub = type("HostSubclass", (cls,), {case.step: _on_class(case, calls)})
    return case.make(sub), contextlib.nullcontext()


def _instance_attribute(case, calls):
    obj = case.make(case.cls())
    setattr(obj, case.step, _on_instance(case, calls, obj))
    return obj, contextlib.nullcontext()


def _class_patch(case, calls):
    cls = case.cls()
    return case.make(cls), mock.patch.object(cls, case.step, _on_class(case, calls))


def _instance_patch(case, calls):
    obj = case.make(case.cls())
    return obj, mock.patch.object(obj, case.step, _on_instance(case, calls, obj))


HOSTS = {
    "subclass": _subclass,
    "instance attribute": _instance_attribute,
    "class patch": _class_patch,
    "instance patch": _instance_patch,
}


@pytest.mark.parametrize("host", list(HOSTS))
@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_host_step_takes_effect(case, host, tmp_path):
    calls: list[str] = []
    obj, patch = HOSTS[host](case, calls)
    with patch:
        result = case.run(obj, tmp_path)
        assert calls, f"{case.id} installed as {host} was not called"
    # With the host's version delegating, the result is the class's own.
    if case.repeatable:
        plain = case.run(case.make(case.cls()), tmp_path)
        assert _stable(result) == _stable(plain)


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_removing_the_instance_attribute_restores_the_own_step(case, tmp_path):
    cls = case.cls()
    obj = case.make(cls)
    calls: list[str] = []
    setattr(obj, case.step, _on_instance(case, calls, obj))
    case.run(obj, tmp_path)
    delattr(obj, case.step)
    calls.clear()
    result = case.run(obj, tmp_path)
    assert calls == []
    if case.repeatable:
        assert _stable(result) == _stable(case.run(case.make(cls), tmp_path))


# --------------------------------------------------------- module functions --
# Module functions that the C++ code calls by name: a host replaces them with
# `mock.patch("module.name", f)`, and its version is called from then on; once
# the patch is undone, the module's own function runs again.


@dataclass(frozen=True)
class ModuleCase:
    target: str  # "package.module.name" as mock.patch takes it
    run: Callable[[Any], Any]  # (tmp_path) -> result of the public call

    @property
    def id(self) -> str:
        return self.target.removeprefix("vorn_tavrine.")

    def original(self) -> Any:
        owner, name = self.target.rsplit(".", 1)
        return _resolve(owner, name)


def _resolve(owner: str, name: str) -> Any:
    parts = owner.split(".")
    for end in range(len(parts), 0, -1):
        try:
            obj = importlib.import_module(".".join(parts[:end]))
        except ImportError:
            continue
        for part in parts[end:]:
            obj = getattr(obj, part)
        return getattr(obj, name)
    raise ImportError(owner)


_PAGE = ("<html><head><title>T</title></head><body><h1>Head</h1><p>One <b>two</b></p>"
         "<ul><li>item</li></ul><table><tr><th>A</th></tr><tr><td>a</td></tr></table></body></html>")


def _load_flat(tmp_path):
    from vorn_tavrine.loader.html import HTMLFlatLoader

    return HTMLFlatLoader().load(_PAGE)


_LINKED_PAGE = _PAGE.replace("<p>One <b>two</b></p>", "<p>One <a href='/two'>two</a></p>")


def _load_flat_linked(tmp_path):
    from vorn_tavrine.loader.html import HTMLFlatLoader

    return HTMLFlatLoader().load(_LINKED_PAGE)


def _load_nested(tmp_path):
    from vorn_tavrine.loader.html import HTMLNestedLoader

    return HTMLNestedLoader().load(_PAGE)


_FLAT = "vorn_tavrine.loader.html.flat"
_NESTED = "vorn_tavrine.loader.html.nested"
_PDF = "vorn_tavrine.loader.pdf"


def _image_pdf(tmp_path) -> str:
    import io

    import pymupdf
    from PIL import Image

    buffer = io.BytesIO()
    Image.linear_gradient("L").resize((30, 20)).convert("RGB").save(buffer, "JPEG")
    doc = pymupdf.open()
    page = doc.new_page()
    page.insert_text((72, 72), "Text")
    page.insert_image(pymupdf.Rect(72, 100, 172, 130), stream=buffer.getvalue(), rotate=90, keep_proportion=False)
    path = tmp_path / "image.pdf"
    doc.save(str(path))
    return str(path)


def _pdf_texts(loader_name):
    def run(tmp_path):
        from vorn_tavrine.loader import pdf

        return getattr(pdf, loader_name)(fallback_to_image=False).load(_pdf(tmp_path))

    return run


def _pdf_images(loader_name):
    def run(tmp_path):
        import base64
        import hashlib

        from vorn_tavrine.loader import pdf

        out = []
        for element in getattr(pdf, loader_name)().load(_image_pdf(tmp_path)):
            media = element["metadata"].get("media") or [{}]
            content = media[0].get("media_content", "")
            out.append((element["structure"], hashlib.sha256(base64.b64decode(content)).hexdigest()))
        return out

    return run


def _merge_pdf_elements(tmp_path):
    from vorn_tavrine.loader.pdf.pdf_loader_utils import UNCATEGORIZED_TEXT, merge_loaded_elements_by_coordinates
    from vorn_tavrine.model.element import Element, ElementMetadata

    def element(text, structure, coordinates, **fields):
        return Element(text=text, structure=structure, metadata=ElementMetadata(
            source="a.pdf", source_type="pdf", loaded_datetime="2024-01-01 00:00:00", page_number=1,
            coordinates=coordinates, **fields))

    existing = [element("cell", UNCATEGORIZED_TEXT, [10, 20, 20, 10], font_size=9, links=["https://a"]),
                element("after", UNCATEGORIZED_TEXT, [10, 90, 90, 80])]
    table = [element("| cell |", "table", [0, 50, 50, 0])]
    return [e.model_dump() for e in merge_loaded_elements_by_coordinates(table, existing)]

def _parse_graph_chunk(tmp_path):
    """The chunk's parsed metadata, its payload and sort key on its Chunk node (errors are raised here)."""
    from vorn_tavrine.indexer.graph.regulation import GraphIndexer

    return _graph_indexer(GraphIndexer)._validate_and_parse(_graph_chunk("c1"))


_REGULATION = "vorn_tavrine.parser.id_regulation"
_STANDARD_LINES = ["PERATURAN PEMERINTAH", "NOMOR 1 TAHUN 2020", "BAB I", "KETENTUAN", "UMUM", "Bagian Kesatu",
                   "Bagian Kedua Ketentuan Lain Pasal 2",
                   "Paragraf 1", "- 2 -", "Pasal 1", "(1) Isi.", "Ditetapkan di Jakarta", "PENJELASAN",
                   "II. PASAL DEMI PASAL", "Pasal 1", "Cukup jelas.", "LAMPIRAN II", "Tabel"]
_AMENDING_LINES = ["PERATURAN PEMERINTAH", "TENTANG PERUBAHAN ATAS PERATURAN PEMERINTAH NOMOR 1 TAHUN 2000",
                   "Pasal I", "1. Ketentuan Pasal 5 diubah sehingga berbunyi sebagai berikut:", "Pasal 5", "Isi.",
                   "Pasal II", "Berlaku.", "PENJELASAN", "II. PASAL DEMI PASAL", "Pasal I", "Angka 1", "Pasal II",
                   "Cukup jelas."]


def _tag_regulation(lines):
    def run(tmp_path):
        from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

        return RODevizizozaVizezo().parse([{"text": t, "structure": "paragraph", "metadata": {"page_number": 1}}
                                           for t in lines])

    return run


def _chunk_regulation(tmp_path):
    from vorn_tavrine.chunker.id_regulation import IDRegulationChunker

    return IDRegulationChunker().chunk(_regulation_chunk_elements(), file_id="f")


def _chunk_tagged(lines):
    def run(tmp_path):
        from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
        from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

        meta = {"page_number": 1, "source": "r.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01T00:00:00"}
        tagged = RODevizizozaVizezo().parse([{"text": t, "structure": "paragraph", "metadata": dict(meta)}
                                            for t in lines])
        return IDRegulationChunker().chunk(tagged, file_id="f")

    return run


def _resolve_image_address(tmp_path):
    from parsel import Selector

    from vorn_tavrine.loader.html.flat import html_flat_base_handler as bh
    from vorn_tavrine.model import ElementMetadata

    head = ElementMetadata(source="https://example.org/a/b", source_type="html", loaded_datetime="2024-05-06 07:08:09")
    img = Selector(text="<html><body><img alt='a' src='../i.png'></body></html>").css("img")[0]
    return [e.metadata.media[0]["media_content"] for e in bh._handle_img(img, head)]


_REGULATION_CHUNKER = "vorn_tavrine.chunker.id_regulation"

MODULE_CASES = [
    # The regulation tagger's standard walk: the document tagger's steps choose the walk, the classifier's are
    # asked where the classifier reaches them; each replaced one is called.
    *(ModuleCase(f"{_REGULATION}.{name}", _tag_regulation(_STANDARD_LINES)) for name in (
        "document_tagger.classify_element", "document_tagger.build_structural_tags",
        "document_tagger.iter_content_elements", "element_classifier._classify_hierarchy_header",
        "element_classifier._classify_article_header", "element_classifier._classify_numeric_article_header",
        "element_classifier._collect_section_title", "element_classifier._classify_explanation_element",
        "element_classifier.stop_title_collection", "element_classifier.reset_paragraph",
        "element_classifier.reset_subparagraph", "element_classifier.clear_amendment_item_context",
        "element_classifier.is_collecting_title", "element_classifier.is_enactment_tail_start",
        "element_classifier.is_meaningful_title", "states.reset_subparagraph", "parser_utils.is_page_boilerplate",
        "id_regulation_parser.is_page_boilerplate", "id_regulation_parser.count_structural_anchors",
        "parser_utils.match_article_structural_trailing_re")),
    ModuleCase("vorn_tavrine.chunker.id_regulation.citation_extractor.CitationData", _chunk_regulation),
    ModuleCase("vorn_tavrine.chunker.id_regulation.grouper.utils.ClauseData", _chunk_regulation),
    # The chunker's records are built in place only while their __init__ and __setattr__ are their own too.
    *(ModuleCase(f"vorn_tavrine.chunker.id_regulation.{record}.{method}", _chunk_regulation)
      for record in ("citation_extractor.CitationData", "grouper.utils.ClauseData",
                     "id_regulation_chunker.ChunkArticleMetadata", "id_regulation_chunker.RegulationChunk",
                     "grouper.standard_grouper.ArticleGroup")
      for method in ("__init__", "__setattr__")),
    ModuleCase("vorn_tavrine.chunker.id_regulation.grouper.standard_grouper.ArticleGroup", _chunk_regulation),
    *(ModuleCase(f"vorn_tavrine.chunker.id_regulation.id_regulation_chunker.{name}", _chunk_regulation)
      for name in ("ChunkArticleMetadata", "RegulationChunk", "ElementMetadata", "Element.to_list_dict",
                   "join_text")),
    *(ModuleCase(f"{_REGULATION}.element_classifier.{name}", _tag_regulation(_AMENDING_LINES)) for name in (
        "_handle_amendment_item", "_classify_amendment_explanation_element",
        "_classify_roman_article_in_explanation")),
    ModuleCase(f"{_REGULATION}.parser_utils._ContentWalk", _tag_regulation(_STANDARD_LINES)),
    *(ModuleCase(f"{_REGULATION_CHUNKER}.{name}", _chunk_regulation) for name in (
        "citation_extractor._get_preamble", "id_regulation_chunker.extract_citations")),
    # The explanation's and the amendment items' groups, built in place only while their classes are their own.
    *(ModuleCase(f"{_REGULATION_CHUNKER}.grouper.{grouper}.ArticleGroup{method}", _chunk_tagged(lines))
      for grouper, lines in (("explanation_grouper", _STANDARD_LINES), ("amendment_grouper", _AMENDING_LINES))
      for method in ("", ".__init__", ".__setattr__")),
    ModuleCase("vorn_tavrine.indexer.graph.regulation.graph_indexer.GraphIndexer._resolve_chunk_order",
               _parse_graph_chunk),
    *(ModuleCase(f"{_FLAT}.html_flat_loader.{name}", _load_flat) for name in (
        "is_base_element", "handle_base_element", "merge_html_elements", "HTMLFlatLoader.extract_html_element")),
    ModuleCase(f"{_FLAT}.html_flat_merger._combine_metadata", _load_flat),
    ModuleCase(f"{_FLAT}.html_flat_merger.resolve_relative_url", _load_flat_linked),
    *(ModuleCase(f"{_FLAT}.html_flat_merger.{name}", _load_flat_linked) for name in (
        "_flatten_elements", "_extract_media_elements", "_get_handler", "_handle_other_tag",
        "_handle_a", "_handle_p", "_handle_h", "_handle_list", "_handle_list_item", "_handle_table_item",
        "_handle_table_row", "_handle_table")),
    *(ModuleCase(f"{_NESTED}.html_nested_base_handler.{name}", _load_nested) for name in (
        "get_element_content", "is_base_element", "handle_base_element")),
    ModuleCase(f"{_PDF}.pymupdf_loader.extract_image_element", _pdf_images("PyMuPDFLoader")),
    *(ModuleCase(f"{_PDF}.{module}.{name}", _pdf_texts(loader)) for name in ("find_related_link", "bbox_to_coordinates")
      for module, loader in (("pymupdf_loader", "PyMuPDFLoader"), ("pymupdf_span_loader", "PyMuPDFSpanLoader"))),
    ModuleCase(f"{_PDF}.pymupdf_span_loader.extract_image_element", _pdf_images("PyMuPDFSpanLoader")),
    *(ModuleCase(f"{_PDF}.pymupdf_utils.{name}", _pdf_images(loader)) for name in (
        "fix_image_with_transform", "prepare_image_bytes_for_pil") for loader in ("PyMuPDFLoader", "PyMuPDFSpanLoader")),
    ModuleCase(f"{_PDF}.pdf_loader_utils._merge_element_with_duplicates", _merge_pdf_elements),
    *(ModuleCase(f"vorn_tavrine.loader.html.utils.html_utils.{name}", _resolve_image_address)
      for name in ("urljoin", "urlparse")),
]


@pytest.mark.parametrize("case", MODULE_CASES, ids=lambda c: c.id)
def test_patched_module_function_takes_effect(case, tmp_path):
    plain = case.run(tmp_path)
    original = case.original()
    calls: list[str] = []

    def host(*args, **kwargs):
        calls.append(case.target)
        return original(*args, **kwargs)

    with mock.patch(case.target, host):
        patched = case.run(tmp_path)
    assert calls, f"{case.id} patched was not called"
    assert _stable(patched) == _stable(plain)
    # Undone, the module's own function is used again.
    calls.clear()
    assert _stable(case.run(tmp_path)) == _stable(plain)
    assert calls == []


@pytest.mark.parametrize("case", MODULE_CASES, ids=lambda c: c.id)
def test_patched_module_function_answer_is_used(case, tmp_path):
    class Refused(Exception):
        pass

    with mock.patch(case.target, side_effect=Refused("host")), pytest.raises(Exception) as caught:
        case.run(tmp_path)
    error: BaseException | None = caught.value
    while error is not None and not isinstance(error, Refused):
        error = error.__cause__ or error.__context__
    assert isinstance(error, Refused)


def test_replaced_annex_patterns_are_read(tmp_path):
    """A host's annex heading patterns decide what opens an annex: a line neither of the modules' own patterns
    takes opens one under either replaced pattern."""
    import re

    from vorn_tavrine.parser.id_regulation import document_tagger

    tag = _tag_regulation(_STANDARD_LINES)
    assert tag(tmp_path)[-1]["metadata"]["regulation_structure"] != "annex_header"
    for name in ("ANNEX_HEADING_RE", "ANNEX_REFERENCE_HEADING_RE"):
        with mock.patch.object(document_tagger, name, re.compile("^(?P<number>Tabel)$")):
            last = tag(tmp_path)[-1]["metadata"]
        assert (last["regulation_structure"], last["regulation_annex_number"]) == ("annex_header", "Tabel"), name


# ---------------------------------------------------------------- the guards --
# Every Step and ModuleStep passes through one registration (core/step.*);
# `vorn_tavrine._core.registered_steps()` lists them. Each is replaced by a
# test: a row of CASES (a step of its class, or of a class below it) or of
# MODULE_CASES, or, for a guard whose replacement needs more than a function
# that hands on to the own one, the test file REPLACED_ELSEWHERE names.

_CHUNK_MAPPINGS = "chunker/id_regulation/test_chunk_mappings.py"
_FLAT_MERGER = "loader/html/flat/test_html_flat_merger.py"
_FLAT_BASE = "loader/html/flat/test_html_flat_base_handler.py"
_NESTED_LOADER = "loader/html/nested/test_html_nested_loader.py"
_NESTED_PARSER = "parser/html/test_html_nested_parser.py"
_WALK_PATHS = "parser/id_regulation/test_tagger_walk_paths.py"

REPLACED_ELSEWHERE = {
    **{f"chunker.id_regulation.id_regulation_chunker.{name}": _CHUNK_MAPPINGS for name in (
        "Element", "Element.__init__", "Element.model_dump", "ElementMetadata.model_dump",
        "RODevizizozaVizezoMetadata")},
    "chunker.id_regulation.citation_extractor.extract_citations": _CHUNK_MAPPINGS,
    "chunker.table.table_chunker.TableChunker._add_chunks_relation_metadata": "chunker/table/test_table_chunker.py",
    "indexer.graph.llama_index_graph_rag_indexer.LlamaIndexGraphRAGIndexer._create_text_nodes":
        "indexer/graph/test_graph_rag_indexers.py",
    **{f"loader.html.utils.html_utils.{name}": "loader/html/utils/test_html_utils.py"
       for name in ("deepcopy", "resolve_relative_url")},
    **{f"loader.html.flat.html_flat_base_handler.{name}": _FLAT_BASE for name in (
        "_handle_img", "_handle_input", "_handle_svg", "_handle_iframe", "_handle_media", "_handle_embed",
        "_handle_br")},
    **{f"loader.html.{module}.RemovedComponents.is_removed_component": "loader/html/test_html_tree_walk.py"
       for module in ("flat.html_flat_base_handler", "nested.html_nested_base_handler")},
    **{f"loader.html.utils.flat_table_utils.{name}": "loader/html/utils/test_flat_table_utils.py" for name in (
        "FlatTableUtils.generate_tables", "FlatTableUtils.filter_table", "FlatTableUtils.find_and_update_table_media",
        "deepcopy")},
    **{f"loader.html.flat.html_flat_merger.{name}": _FLAT_MERGER for name in (
        "_get_handler", "_handle_other_tag", "_handle_a", "_handle_p", "_handle_h", "_handle_list",
        "_handle_list_item", "_handle_table_item", "_handle_table_row", "_handle_table", "_flatten_elements",
        "_extract_media_elements")},
    **{f"loader.html.nested.{name}": _NESTED_LOADER for name in (
        "html_nested_element_handler.get_handler", "html_nested_element_handler._handle_a",
        "html_nested_element_handler._handle_common", "html_nested_element_handler.DictionaryUtils.add_or_skip_value",
        "html_nested_base_handler.get_element", "html_nested_base_handler.create_text_dict",
        "html_nested_base_handler.get_handler", "html_nested_base_handler._handle_br")},
    "parser.document.xlsx_parser.DEFAULT_SHEET_NAME_PATTERN": "parser/document/test_xlsx_parser.py",
    **{f"parser.html.nested.{name}": _NESTED_PARSER for name in (
        "nested_element.deepcopy", "nested_element.Element", "html_json_processor.HTMLJsonProcessor.process_item",
        "html_json_processor.NestedElement", "html_json_processor.NestedElement.to_element",
        "html_json_processor.deepcopy")},
    **{f"parser.id_regulation.{name}": _WALK_PATHS for name in (
        "element_classifier.ARTICLE_HEADER_RE", "document_tagger.HierarchyContext", "document_tagger.AmendmentState",
        "document_tagger.ExplanationState", "document_tagger.AnnexState")},
    "parser.id_regulation.element_classifier.ARTICLE_HEADER_PREFIX_RE": "utils/test_id_regulation_constants.py",
    **{f"parser.id_regulation.document_tagger.{name}": "test_overridable_steps.py"
       for name in ("ANNEX_HEADING_RE", "ANNEX_REFERENCE_HEADING_RE")},
    "parser.id_regulation.document_tagger.EXPLANATION_RE": _WALK_PATHS,
}


def _registered_guards(tmp_path) -> list[tuple[str, str, str]]:
    import vorn_tavrine._core as core
    from vorn_tavrine.chunker.structured_element import StructuredElementChunker

    for name in core.module_names():
        if not name.startswith("vorn_tavrine._"):
            importlib.import_module(name)
    _chunk(StructuredElementChunker(), tmp_path)  # and the guards a first chunking registers
    return core.registered_steps()


def _names(cls: type) -> set[str]:
    return {f"{c.__module__}.{c.__qualname__}" for c in cls.__mro__}


def test_every_guard_is_replaced_by_a_test(tmp_path):
    from pathlib import Path

    tests = Path(__file__).parent
    steps = [(case.step, _names(case.cls())) for case in CASES]
    module_targets = {case.target for case in MODULE_CASES}
    guards = _registered_guards(tmp_path)
    assert len(guards) > 200 and ("step", "vorn_tavrine.loader.xlsx.openpyxl_loader.OpenpyxlLoader",
                                  "_get_cell_value") in guards
    unreplaced, targets = [], set()
    for kind, owner, name in guards:
        target = f"{owner}.{name}".removeprefix("vorn_tavrine.")
        targets.add(target)
        if kind == "step" and any(step == name and owner in classes for step, classes in steps):
            continue
        if kind == "module" and f"{owner}.{name}" in module_targets:
            continue
        where = REPLACED_ELSEWHERE.get(target)
        if where is None or name.rsplit(".", 1)[-1] not in (tests / where).read_text():
            unreplaced.append(target)
    assert unreplaced == [], "guards no test replaces: add a row to CASES or MODULE_CASES"
    assert sorted(set(REPLACED_ELSEWHERE) - targets) == [], "REPLACED_ELSEWHERE names guards that are gone"
