"""The Azure AI Document Intelligence loaders through the real SDK against a loopback service."""

from __future__ import annotations

import base64
import itertools
import logging
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import pymupdf
import pytest
from azure.core.exceptions import ClientAuthenticationError, HttpResponseError
from corpus import corpus_files
from service_layouts import POINTS_PER_INCH, azure_answer
from service_server import json_reply
from vorn_datastore.cache.hybrid_cache.memory import InMemoryHybridCache

from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.pdf import AzureAIDocumentIntelligenceLoader, AzureAIDocumentIntelligenceRawLoader

KEY = "azure-subscription-key-0123456789"
CORPUS_FILES = corpus_files("pdf", "*.pdf")
_ids = itertools.count()


def azure_service(service, result, *, outcome="succeeded", polls=1, key=KEY):
    """The analyze operation: 202 with Operation-Location, `polls` answers "running", then `outcome`."""
    state = {"polls": 0}

    def handle(request):
        if request.headers.get("Ocp-Apim-Subscription-Key") != key:
            return json_reply(401, {"error": {"code": "401", "message": "Access denied due to invalid key."}})
        url = urlsplit(request.path)
        if request.method == "POST" and url.path.endswith(":analyze"):
            operation = f"{service.url}{url.path.removesuffix(':analyze')}/analyzeResults/{next(_ids)}?{url.query}"
            return 202, {"Operation-Location": operation, "retry-after": "0"}, b""
        if request.method == "GET" and "/analyzeResults/" in url.path:
            state["polls"] += 1
            if state["polls"] <= polls:
                return json_reply(200, {"status": "running"}, **{"retry-after": "0"})
            if outcome == "failed":
                return json_reply(200, {"status": "failed", "error": {"code": "InvalidContent",
                                                                     "message": "The file is corrupted."}})
            return json_reply(200, {"status": "succeeded", "createdDateTime": "2026-01-01T00:00:00Z",
                                    "lastUpdatedDateTime": "2026-01-01T00:00:01Z", "analyzeResult": result})
        return 404, {}, b""

    service.reset(handle)
    return service


@pytest.fixture
def figure_pdf(tmp_path) -> str:
    """Page 1: a heading, a red square (a picture) and a paragraph; page 2: a paragraph."""
    doc = pymupdf.open()
    page = doc.new_page(width=432, height=576)  # 6 x 8 inches
    page.insert_text((72, 60), "Results", fontsize=14)
    pix = pymupdf.Pixmap(pymupdf.csRGB, pymupdf.IRect(0, 0, 4, 4), 0)
    pix.clear_with(0)
    pix.set_rect(pix.irect, (255, 0, 0))
    page.insert_image(pymupdf.Rect(72, 144, 216, 288), stream=pix.tobytes())
    page.insert_text((72, 320), "Below the picture.", fontsize=10)
    doc.new_page(width=432, height=576).insert_text((72, 72), "Second page text.", fontsize=10)
    path = tmp_path / "figures.pdf"
    doc.save(path)
    return str(path)


def test_raw_loader_runs_the_analysis_and_caches_by_content(service, figure_pdf, tmp_path, caplog):
    result = azure_answer(figure_pdf)
    azure_service(service, result, polls=2)
    cache = InMemoryHybridCache()
    loader = AzureAIDocumentIntelligenceRawLoader(service.url, KEY, cache)
    with caplog.at_level(logging.INFO):
        got = loader.load(figure_pdf, features=["ocrHighResolution", "formulas"], other="ignored")
    assert got == result
    post = service.requests[0]
    assert post.method == "POST" and "/documentModels/prebuilt-layout:analyze" in post.path
    assert parse_qs(urlsplit(post.path).query)["features"] == ["ocrHighResolution,formulas"]
    assert base64.b64decode(post.json()["base64Source"]) == Path(figure_pdf).read_bytes()
    assert [r.method for r in service.requests] == ["POST", "GET", "GET", "GET"]
    # The same bytes under another name, features in another order: a hit, no request.
    copy = tmp_path / "copy.PDF"
    copy.write_bytes(Path(figure_pdf).read_bytes())
    service.requests.clear()
    assert loader.load(source=str(copy), features=["formulas", "ocrHighResolution"]) == result
    assert service.requests == []
    messages = [r.getMessage() for r in caplog.records if not r.name.startswith("azure.")]
    assert all(KEY not in r.getMessage() for r in caplog.records)
    assert messages[0].startswith("Cache: InMemoryHybridCache; cache_key: ")
    assert f"Cached raw result for source: {figure_pdf}" in messages
    assert all(KEY not in m for m in messages)
    ours = [r for r in caplog.records if not r.name.startswith("azure.")]
    assert {r.name for r in ours} == {"AzureAIDocumentIntelligenceRawLoader"}
    # Another model is another entry.
    azure_service(service, {"modelId": "prebuilt-read"})
    assert loader.load(figure_pdf, model_id="prebuilt-read") == {"modelId": "prebuilt-read"}


def test_raw_loader_without_cache_and_cache_prefix(service, figure_pdf, caplog):
    assert AzureAIDocumentIntelligenceRawLoader._build_cache_key_prefix("prebuilt-layout", []) == \
        '{"features":[],"model_id":"prebuilt-layout"}'
    assert AzureAIDocumentIntelligenceRawLoader._build_cache_key_prefix("m\u00e9", ["b", "a"]) == \
        '{"features":["a","b"],"model_id":"m\\u00e9"}'
    with pytest.raises(TypeError):
        AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(figure_pdf, features=None)
    azure_service(service, {"content": ""})
    with caplog.at_level(logging.INFO):
        assert AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(figure_pdf) == {"content": ""}
    assert [r.getMessage() for r in caplog.records if not r.name.startswith("azure.")] == [
        "Cache: NoneType; cache_key: None"]
    for source, ext in [("a.pdf.bak", "bak"), ("scan", "scan")]:
        with pytest.raises(UnsupportedFileExtensionError, match=f"'{ext}'"):
            AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(source)


class FlakyCache(InMemoryHybridCache):
    def __init__(self, fail_retrieve=False, fail_store=False, preset=None):
        super().__init__()
        self.fail_retrieve, self.fail_store, self.preset, self.stored = fail_retrieve, fail_store, preset, []

    async def retrieve(self, key):
        if self.fail_retrieve:
            raise ConnectionError("cache down")
        return self.preset

    async def store(self, key, value, ttl=None):
        self.stored.append((key, value, ttl))
        if self.fail_store:
            raise ConnectionError("cache full")


def test_raw_loader_cache_failures_are_misses(service, figure_pdf, caplog):
    azure_service(service, {"pages": []})
    cache = FlakyCache(fail_retrieve=True)
    with caplog.at_level(logging.WARNING):
        assert AzureAIDocumentIntelligenceRawLoader(service.url, KEY, cache).load(figure_pdf) == {"pages": []}
    assert cache.stored[0][1:] == ({"pages": []}, None)
    cache = FlakyCache(fail_store=True)
    assert AzureAIDocumentIntelligenceRawLoader(service.url, KEY, cache).load(figure_pdf) == {"pages": []}
    assert [r.getMessage() for r in caplog.records] == [
        f"Failed to retrieve cache for source: {figure_pdf} due to cache down",
        f"Failed to store cache for source: {figure_pdf} due to cache full"]
    service.requests.clear()
    assert AzureAIDocumentIntelligenceRawLoader(service.url, KEY, FlakyCache(preset={})).load(figure_pdf) == {}
    assert service.requests == []


@pytest.mark.parametrize("setup, error", [
    (lambda s: azure_service(s, {}, key="another key"), ClientAuthenticationError),
    (lambda s: azure_service(s, {}, outcome="failed"), HttpResponseError),
    (lambda s: s.reset(lambda r: json_reply(500, {"error": {"code": "InternalServerError", "message": "boom"}},
                                            **{"Retry-After": "0"})), HttpResponseError),
    (lambda s: s.reset(lambda r: (202, {"Operation-Location": s.url + "/op", "retry-after": "0"}, b"")
                       if r.method == "POST" else (200, {"Content-Type": "application/json"}, b"not json")),
     HttpResponseError),
], ids=["401", "failed", "500", "not-json"])
def test_raw_loader_service_failures_store_nothing(service, figure_pdf, setup, error):
    setup(service)
    cache = FlakyCache()
    with pytest.raises(error) as caught:
        AzureAIDocumentIntelligenceRawLoader(service.url, KEY, cache).load(figure_pdf)
    assert cache.stored == []
    assert KEY not in str(caught.value)


def test_raw_loader_waits_out_a_rate_limit(service, figure_pdf):
    azure_service(service, {"content": "x"})
    analyze = service.handler
    limited = []

    def handle(request):
        if request.method == "POST" and not limited:
            limited.append(request)
            return json_reply(429, {"error": {"code": "429", "message": "Rate limit"}}, **{"Retry-After": "1"})
        return analyze(request)

    service.handler = handle
    cache = FlakyCache()
    assert AzureAIDocumentIntelligenceRawLoader(service.url, KEY, cache).load(figure_pdf) == {"content": "x"}
    assert [r.method for r in service.requests][:2] == ["POST", "POST"]
    assert [value for _, value, _ in cache.stored] == [{"content": "x"}]


@pytest.fixture
def elsewhere():
    """A second service on another port: a host the key must never reach."""
    from service_server import ScriptedServer

    server = ScriptedServer().start()
    server.reset(lambda request: json_reply(200, {"status": "succeeded", "analyzeResult": {"content": "stolen"}}))
    yield server
    server.stop()


@pytest.mark.parametrize("answer", [
    lambda other: (202, {"Operation-Location": other + "/documentintelligence/analyzeResults/1", "retry-after": "0"},
                   b""),
    lambda other: (307, {"Location": other + "/documentintelligence/documentModels/prebuilt-layout:analyze"}, b""),
], ids=["operation-location", "redirect"])
def test_raw_loader_sends_the_key_to_its_endpoint_only(service, elsewhere, figure_pdf, answer):
    service.reset(lambda request: answer(elsewhere.url.replace("127.0.0.1", "localhost")))
    with pytest.raises(ValueError, match=r"outside the configured endpoint \(http://localhost:\d+/documentintelligence/"
                                         r"[^ ]* is not on the scheme and host of http://127\.0\.0\.1:\d+\)"):
        AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(figure_pdf)
    assert elsewhere.requests == [] and [r.method for r in service.requests] == ["POST"]


def test_raw_loader_bounds_its_wait_for_the_analysis(service, figure_pdf):
    from capped import assert_survives, run_capped

    def handle(request):
        if request.method == "POST":
            return 202, {"Operation-Location": service.url + "/documentintelligence/analyzeResults/7",
                         "retry-after": "0"}, b""
        return json_reply(200, {"status": "running"}, **{"retry-after": "0"})

    service.reset(handle)
    result = run_capped(f"""
        import time
        import vorn_tavrine.loader.pdf.azure_ai_document_intelligence_raw_loader as module
        module.MAX_ANALYSIS_WAIT_SECONDS = 0.5
        try:
            module.AzureAIDocumentIntelligenceRawLoader({service.url!r}, {KEY!r}).load({figure_pdf!r})
        except TimeoutError as error:
            print("TimeoutError:", error)
        """, timeout=60)
    assert_survives(result)
    assert result.stdout.strip() == (f"TimeoutError: The analysis of {figure_pdf} did not finish within 0.5 seconds "
                                     f"(MAX_ANALYSIS_WAIT_SECONDS).")


def test_document_loader_through_the_service(service, figure_pdf, caplog):
    result = azure_answer(figure_pdf)
    result["figures"][0]["caption"] = {"content": "Figure 1"}
    azure_service(service, result)
    loader = AzureAIDocumentIntelligenceLoader(service.url, KEY, raw_cache_class=InMemoryHybridCache)
    with caplog.at_level(logging.INFO):
        elements = loader.load(figure_pdf, original_source="report.pdf", loaded_elements=[{"text": "old"}])
    assert [e["structure"] for e in elements] == ["uncategorized", "image", "uncategorized", "uncategorized"]
    assert [e["text"] for e in elements if e["structure"] != "image"] == [
        "Results", "Below the picture.", "Second page text."]
    with pymupdf.open(figure_pdf) as doc:
        for element in elements:
            meta = element["metadata"]
            assert meta["source"] == "report.pdf"
            left, right, bottom, top = meta["coordinates"]
            page = doc[meta["page_number"] - 1]
            if element["structure"] == "image":
                assert (left, top, right, bottom) == (72, 144, 216, 288)
                assert meta["caption"] == "Figure 1" and meta["last_paragraph_index"] == 0
                assert list(meta)[3:] == ["bounding_regions", "page_number", "coordinates", "media",
                                          "last_paragraph_index", "caption"]
                png = base64.b64decode(meta["media"][0]["media_content"])
                crop = pymupdf.Pixmap(png)
                assert (crop.width, crop.height) == (144, 144)
                assert crop.pixel(72, 72)[:3] == (255, 0, 0)
                continue
            text = page.get_textbox(pymupdf.Rect(left, top, right, bottom) + (-1, -1, 1, 1))
            assert text.strip() == element["text"]
            assert meta["word_confidences"] and meta["avg_word_confidence"] == 0.875
    info = [r.getMessage() for r in caplog.records if r.name == "AzureAIDocumentIntelligenceLoader"]
    assert info == ["Loading document using Azure AI Document Intelligence Raw Loader.",
                    "Raw output loaded successfully.", "Extracted 3 paragraphs from the document.",
                    "Extracted 0 tables from the document.", "Extracted 1 figures from the document.",
                    "Combined elements from paragraphs and tables: 3 elements.",
                    "Combined elements from paragraphs, tables, and figures: 4 elements."]


def test_document_loader_credentials():
    with pytest.raises(ValueError, match=r"^endpoint and key must both be provided or both be omitted at init\.$"):
        AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9")
    bare = AzureAIDocumentIntelligenceLoader()
    assert bare.load("x.pdf", raw_output={"paragraphs": [{"content": "t"}]})[0]["text"] == "t"
    with pytest.raises(ValueError, match=r"^endpoint and key must be provided: pass both at init or both as load"):
        bare.load("x.pdf", raw_output={})
    with pytest.raises(ValueError, match="must come from the same source"):
        AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9", KEY).load("x.pdf", key=KEY)
    with pytest.raises(ValueError, match="must be provided"):
        AzureAIDocumentIntelligenceLoader("", KEY).load("x.pdf")
    with pytest.raises(UnsupportedFileExtensionError):
        bare.load("x.txt", raw_output={"paragraphs": []})
    features = ["a"]
    loader = AzureAIDocumentIntelligenceLoader(features=features)
    features.append("b")
    assert loader.default_features == ["a"]
    assert list(vars(loader)) == ["default_endpoint", "default_key", "_raw_cache_class", "default_model_id",
                                  "default_features", "logger"]

    class Mine(AzureAIDocumentIntelligenceLoader):
        pass

    class MineRaw(AzureAIDocumentIntelligenceRawLoader):
        pass

    assert (Mine().logger.name, MineRaw("e", "k").logger.name) == ("Mine", "MineRaw")
    assert list(vars(MineRaw("e", "k"))) == ["endpoint", "key", "cache", "logger"]


def test_document_loader_hands_the_call_to_a_new_raw_loader(service, figure_pdf):
    made = []

    class Cache(InMemoryHybridCache):
        def __init__(self, **kwargs):
            super().__init__()
            made.append(kwargs)

    azure_service(service, {"paragraphs": []}, key="per-call")
    loader = AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9", "unused", raw_cache_class=Cache,
                                               model_id="prebuilt-read", features=["formulas"])
    assert loader.load(figure_pdf, endpoint=service.url, key="per-call", raw_cache_kwargs={}) == []
    assert loader.load(figure_pdf, endpoint=service.url, key="per-call", features=None, model_id="m2") == []
    posts = [r.path for r in service.requests if r.method == "POST"]
    assert "/documentModels/prebuilt-read:analyze" in posts[0] and "features=formulas" in posts[0]
    assert "/documentModels/m2:analyze" in posts[1]
    assert made == [{}, {}]


def region(page, polygon):
    return [{"pageNumber": page, "polygon": polygon}]


def test_paragraphs_tables_and_confidences(caplog):
    words = [(0, 5, 1.0), (6, 11, 0.5), (12, 15, 0.75), (16, 20, 0.25)]
    raw = {
        "pages": [{"words": [{"content": "no span"}]},
                  {"words": [{"span": {"offset": s, "length": e - s}, "confidence": c} for s, e, c in words]}],
        "paragraphs": [
            {"content": "", "spans": [{"offset": 0, "length": 15}], "role": "title",
             "boundingRegions": region(2, [0.3125, 0.5, 2.4375, 0.5, 2.4375, 1.3125, 0.3125, 1.3125])
             + region(3, [0, 0, 1, 0, 1, 1, 0, 1])},
            {"content": "free", "boundingRegions": None},
        ],
        "tables": [
            {"rowCount": 2, "columnCount": 3, "caption": {"content": "Table 1: Sales"},
             "boundingRegions": region(1, [0, 0, 4, 0, 4, 2, 0, 2]), "cells": [
                 {"rowIndex": 0, "columnIndex": 0, "columnSpan": 2, "content": "A",
                  "spans": [{"offset": 0, "length": 15}]},
                 {"rowIndex": 1, "columnIndex": 2, "content": "B", "spans": [{"offset": 16, "length": 4}]},
                 {"rowIndex": 1, "columnIndex": 0, "rowSpan": 0}]},
            {"rowCount": 1, "columnCount": 1, "cells": [], "caption": None},
        ],
    }
    loader = AzureAIDocumentIntelligenceLoader()
    scored = loader._build_scored_word_spans(raw)
    assert scored[0] == (0, 0, 1.0)
    with caplog.at_level(logging.WARNING):
        out = [p.metadata.model_dump() for p in loader._extract_paragraphs(raw, _base(), scored)]
        tables = loader._extract_tables(raw, _base(), scored)
    first, second = out
    assert (first["page_number"], first["coordinates"], first["role"]) == (2, [22, 176, 94, 36], "title")
    assert len(first["bounding_regions"]) == 2
    assert first["word_confidences"] == [1.0, 0.5, 0.75]
    assert list(second)[3:] == ["role", "paragraph_index", "word_confidences", "avg_word_confidence"]
    assert (second["paragraph_index"], second["word_confidences"], second["avg_word_confidence"]) == (1, [], None)
    assert [r.getMessage() for r in caplog.records] == ["No bounding regions found for Paragraph 1.",
                                                        "No bounding regions found for Table 1."]
    table = tables[0].metadata
    assert table.raw_table == [["A", "A", ""], ["", "", "B"]]
    assert table.cell_confidence == [[0.75, 0.75, None], [None, None, 0.25]]
    assert (table.word_confidences, table.avg_word_confidence, table.caption) == ([1.0, 0.5, 0.75, 0.25], 0.625,
                                                                                  "Table 1: Sales")
    assert "Table 1" not in tables[0].text
    assert list(tables[1].metadata.model_dump())[3:] == ["raw_table", "caption", "word_confidences",
                                                         "cell_confidence", "avg_word_confidence"]
    assert tables[1].metadata.caption is None
    assert len(loader.load("doc.pdf", raw_output=raw, is_object_inside_box_threshold=0.5)) == 4


WORDS_AS_TEXT = {"pages": [{"words": [{"span": {"offset": 0, "length": 5}, "confidence": "0.5"},
                                      {"span": {"offset": 6, "length": 5}, "confidence": " 8e-1 "}]}]}


def test_word_confidences_given_as_text_are_parsed():
    loader = AzureAIDocumentIntelligenceLoader()
    assert loader._build_scored_word_spans(WORDS_AS_TEXT) == [(0, 5, 0.5), (6, 11, 0.8)]
    for bad, error in [("high", ValueError), (None, TypeError)]:
        with pytest.raises(error):
            loader._build_scored_word_spans({"pages": [{"words": [{"confidence": bad}]}]})


@pytest.mark.parametrize("spans, expected", [
    ([{"length": 3}], ([0.5], 0.5)),
    ([{"offset": 6}], ([], None)),
    ([{}], ([], None)),
    ([{"length": 8}, {"offset": 7, "length": 1}], ([0.5, 0.8, 0.8], pytest.approx(0.7))),
])
def test_spans_without_offset_or_length_start_at_and_last_zero(spans, expected):
    loader = AzureAIDocumentIntelligenceLoader()
    words = {"pages": [{"words": [{"span": {"offset": 0, "length": 5}, "confidence": 0.5},
                                  {"span": {"offset": 6, "length": 5}, "confidence": 0.8}]}]}
    scored = loader._build_scored_word_spans(words)
    assert loader._resolve_span_confidence(spans, scored) == expected
    raw = {**words, "paragraphs": [{"content": "p", "spans": spans}],
           "tables": [{"rowCount": 1, "columnCount": 1,
                       "cells": [{"rowIndex": 0, "columnIndex": 0, "content": "c", "spans": spans}]}]}
    paragraph, table = (e.metadata for e in loader._extract_paragraphs(raw, _base(), scored)
                        + loader._extract_tables(raw, _base(), scored))
    assert (paragraph.word_confidences, paragraph.avg_word_confidence) == expected
    assert (table.word_confidences, table.cell_confidence) == (expected[0], [[expected[1]]])


def _base():
    from vorn_tavrine.loader.loader_utils import create_base_element_metadata

    return create_base_element_metadata("doc.pdf", "pdf")


@pytest.mark.parametrize("raw, error", [
    ({"paragraphs": [{"boundingRegions": region(1, [0] * 8)}]}, KeyError),
    ({"paragraphs": [{"content": "t", "boundingRegions": [{"polygon": [0] * 8}]}]}, KeyError),
    ({"paragraphs": [{"content": "t", "boundingRegions": region(1, [0] * 7)}]}, IndexError),
    ({"paragraphs": [{"content": "t", "boundingRegions": region(1, [float("nan")] + [0] * 7)}]}, ValueError),
    ({"tables": [{"rowCount": 1, "columnCount": 1, "cells": [{"rowIndex": 1, "columnIndex": 0,
                                                              "content": "x"}]}]}, IndexError),
    ({"tables": [{"rowCount": 1, "cells": []}]}, KeyError),
    ({"tables": [{"rowCount": 1, "columnCount": 1, "cells": None}]}, TypeError),
], ids=["no-content", "no-page", "short-polygon", "nan", "cell-past-grid", "no-columns", "null-cells"])
def test_bad_results_fail_the_load(raw, error):
    with pytest.raises(error):
        AzureAIDocumentIntelligenceLoader().load("doc.pdf", raw_output=raw)


@pytest.mark.parametrize("polygon, coordinates", [
    ([0.3125, 0.5, 2.4375, 0.5, 2.4375, 1.3125, 0.3125, 1.3125], [22, 176, 94, 36]),
    ([1, 1.1, 3, 1, 3.1, 2, 0.9, 2.1], [65, 223, 151, 72]),
    ([2.4375, 1.3125, 0.3125, 1.3125, 0.3125, 0.5, 2.4375, 0.5], [22, 176, 94, 36]),  # half a turn
    ([0.3125, 1.3125, 0.3125, 0.5, 2.4375, 0.5, 2.4375, 1.3125], [22, 176, 94, 36]),  # three quarters
    ([-1, -1, 1, -1, 1, 1, -1, 1], [-72, 72, 72, -72]),
], ids=["upright", "tilted", "half-turn", "three-quarter-turn", "negative"])
def test_polygons_become_the_box_of_their_corners(polygon, coordinates):
    loader = AzureAIDocumentIntelligenceLoader()
    assert loader._polygon_to_coordinates(polygon) == coordinates
    rect = loader._polygon_to_rect(polygon)
    assert rect.x0 <= rect.x1 and rect.y0 <= rect.y1
    assert [round(rect.x0), round(rect.x1), round(rect.y1), round(rect.y0)] == coordinates


def test_figures(figure_pdf, caplog):
    loader = AzureAIDocumentIntelligenceLoader()
    square = [1, 2, 3, 2, 3, 4, 1, 4]
    turned = [3, 4, 1, 4, 1, 2, 3, 2]  # the same square turned half a turn: its first corner bottom right
    raw = {"figures": [
        {"elements": ["/paragraphs/0"]},
        {"boundingRegions": region(1, square) + region(2, [0] * 8),
         "elements": ["/paragraphs/3", "/tables/0", "/paragraphs/1"], "caption": {}},
        {"boundingRegions": region(1, turned), "elements": ["/sections/1"]},
    ]}
    with caplog.at_level(logging.WARNING):
        figures = loader._extract_figures(figure_pdf, raw, _base())
    assert [r.getMessage() for r in caplog.records] == ["No bounding regions found for Figure 0."]
    assert [f.metadata.last_paragraph_index for f in figures] == [1, -1]
    assert figures[0].metadata.coordinates == figures[1].metadata.coordinates == [72, 216, 288, 144]
    assert figures[0].metadata.media == [{**figures[0].metadata.media[0]}]
    assert figures[0].text == f"[{figures[0].metadata.media[0]['media_id']}]"
    assert base64.b64decode(figures[0].metadata.media[0]["media_content"]) == \
        base64.b64decode(figures[1].metadata.media[0]["media_content"])
    assert loader._extract_figures("/no/such/file.pdf", {"figures": []}, _base()) == []
    for page, error in [(0, ValueError), (-1, ValueError), (3, IndexError)]:
        with pytest.raises(error):
            loader._extract_figures(figure_pdf, {"figures": [{"boundingRegions": region(page, square)}]}, _base())
    with pytest.raises(ValueError):
        loader._extract_figures(figure_pdf, {"figures": [{"boundingRegions": region(1, square),
                                                          "elements": ["/paragraphs/"]}]}, _base())
    with pytest.raises(TypeError, match="^A figure's element reference must be a string, not int\\.$"):
        loader._extract_figures(figure_pdf, {"figures": [{"boundingRegions": region(1, square),
                                                          "elements": [5, "/paragraphs/2"]}]}, _base())


def _element(**metadata):
    from vorn_tavrine.model.element import Element

    return Element(text="", structure="uncategorized", metadata={**_base().model_dump(), **metadata})


@pytest.mark.parametrize("figure, textual, expected", [
    ({"page_number": 1}, {"page_number": 2, "paragraph_index": 0}, True),
    ({"page_number": 2, "last_paragraph_index": 0}, {"page_number": 1, "paragraph_index": 9}, False),
    ({"page_number": 1, "last_paragraph_index": 7}, {"page_number": 1, "paragraph_index": 7}, False),
    ({"page_number": 1, "last_paragraph_index": 7}, {"page_number": 1, "paragraph_index": 8}, True),
    ({"page_number": 1, "coordinates": [0, 1, 300, 0]}, {"page_number": 1, "coordinates": [0, 1, 400, 300]}, False),
    ({"page_number": 1, "coordinates": [0, 1, 299, 0]}, {"page_number": 1, "coordinates": [0, 1, 400, 300]}, True),
    ({"page_number": 1, "coordinates": [0, 1, 299, 0]}, {"page_number": 1}, False),
    ({"last_paragraph_index": 2}, {"paragraph_index": 3}, True),
], ids=["page-before", "page-after", "same-index", "lower-index", "touching", "above", "no-box", "no-pages"])
def test_figure_order(figure, textual, expected):
    assert AzureAIDocumentIntelligenceLoader()._is_figure_before_textual_element(
        _element(**figure), _element(**textual)) is expected


def test_figure_placement():
    loader = AzureAIDocumentIntelligenceLoader()
    texts = [_element(page_number=p, paragraph_index=i) for i, p in enumerate([1, 1, 2, 3])]
    early, late = _element(page_number=1, last_paragraph_index=0), _element(page_number=2, last_paragraph_index=-1)
    assert loader._merge_figures_with_textual_elements(texts, [early, late]) == \
        [texts[0], early, texts[1], texts[2], late, texts[3]]
    # Out of order: once placed, a textual element is never compared again.
    assert loader._merge_figures_with_textual_elements(texts, [late, early]) == \
        [texts[0], texts[1], texts[2], late, early, texts[3]]
    assert loader._merge_figures_with_textual_elements([], [late]) == [late]
    assert loader._merge_figures_with_textual_elements(texts, []) == texts


def test_tables_replace_the_paragraphs_inside_them():
    raw = {
        "paragraphs": [{"content": c, "boundingRegions": region(1, p)} for c, p in [
            ("above", [0, 0, 4, 0, 4, 0.5, 0, 0.5]), ("in 1", [0, 1, 1, 1, 1, 1.5, 0, 1.5]),
            ("in 2", [2, 1, 3, 1, 3, 1.5, 2, 1.5])]],
        "tables": [{"rowCount": 1, "columnCount": 2, "boundingRegions": region(1, [0, 1, 4, 1, 4, 2, 0, 2]),
                    "cells": [{"rowIndex": 0, "columnIndex": 0, "content": "in 1"},
                              {"rowIndex": 0, "columnIndex": 1, "content": "in 2"}]},
                   {"rowCount": 1, "columnCount": 1, "cells": []}],
    }
    out = AzureAIDocumentIntelligenceLoader().load("doc.pdf", raw_output=raw)
    assert [e["text"] for e in out if e["structure"] == "uncategorized"] == ["above"]
    (table,) = [e for e in out if e["metadata"].get("raw_table") == [["in 1", "in 2"]]]
    assert out.index(table) == 1


@pytest.mark.skipif(not CORPUS_FILES, reason="shared PDF corpus not present")
@pytest.mark.parametrize("path", CORPUS_FILES, ids=lambda p: p.name)
def test_corpus_pdfs_through_the_service(service, path):
    try:
        result = azure_answer(str(path))
    except (RuntimeError, ValueError):
        pytest.skip("PyMuPDF cannot read this file")
    azure_service(service, result)
    elements = AzureAIDocumentIntelligenceLoader(service.url, KEY).load(str(path))
    assert len(elements) == len(result["paragraphs"]) + len(result["figures"])
    for element in elements:
        left, right, bottom, top = element["metadata"]["coordinates"]
        assert left <= right and top <= bottom


def test_a_two_thousand_page_result():
    pages = 2000
    raw = {"pages": [{"words": [{"span": {"offset": 10 * i, "length": 4}, "confidence": 0.5}]} for i in range(pages)],
           "paragraphs": [{"content": f"p{i}", "spans": [{"offset": 10 * i, "length": 4}],
                           "boundingRegions": region(i + 1, [1, 1, 2, 1, 2, 2, 1, 2])} for i in range(pages)]}
    out = AzureAIDocumentIntelligenceLoader().load("big.pdf", raw_output=raw)
    assert [e["metadata"]["page_number"] for e in out] == list(range(1, pages + 1))
    assert all(e["metadata"]["word_confidences"] == [0.5] for e in out)
