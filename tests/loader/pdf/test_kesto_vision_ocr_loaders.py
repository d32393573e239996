"""The KESTO Vision OCR loaders through requests against a loopback service."""

from __future__ import annotations

import base64
import json
import logging
import time
from pathlib import Path

import pymupdf
import pytest
import requests
from corpus import corpus_files
from service_layouts import PIXELS_PER_POINT, kesto_general_answer, kesto_layout_answer
from service_server import json_reply

from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.pdf import KESTOVisionOCRLayoutLoader, KESTOVisionOCRLoader, KESTOVisionOCRRawLoader

USER, PASSWORD, API_KEY = "reader", "pa:ss wörd", "k-123-secret"
CORPUS_FILES = corpus_files("pdf", "*.pdf")


@pytest.fixture
def layout_pdf(tmp_path) -> str:
    """Page 1: a heading and a paragraph; page 2: a figure (a PNG) and a caption."""
    doc = pymupdf.open()
    page = doc.new_page(width=400, height=500)
    page.insert_text((50, 60), "Quarterly results", fontsize=16)
    page.insert_text((50, 120), "Revenue grew in every region.", fontsize=10)
    page = doc.new_page(width=400, height=500)
    pix = pymupdf.Pixmap(pymupdf.csRGB, pymupdf.IRect(0, 0, 8, 8), 0)
    pix.clear_with(200)
    page.insert_image(pymupdf.Rect(100, 100, 200, 180), stream=pix.tobytes())
    page.insert_text((100, 200), "Figure 1: a grey square", fontsize=9)
    path = tmp_path / "layout.pdf"
    doc.save(path)
    return str(path)


def kesto_service(service, answer, checks=None):
    """The service answering `answer` to a checked POST."""

    def handle(request):
        expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        if request.headers.get("Authorization") != expected or request.headers.get("x-api-key") != API_KEY:
            return json_reply(401, {"error": "unauthorized"})
        if checks:
            checks(request)
        return json_reply(200, answer)

    service.reset(handle)
    return service


def raw(service, path="/ocr/v1/general-document", **kwargs):
    return KESTOVisionOCRRawLoader(USER, PASSWORD, API_KEY, endpoint=service.url + path, **kwargs)


def test_raw_loader_sends_one_multipart_post_and_returns_the_answer(service, layout_pdf):
    answer = {"status": "SUCCESS", "read": {"all_texts": []}, "extra": [1, {"a": None}]}
    kesto_service(service, answer)
    assert raw(service).load(layout_pdf, loaded_elements=[{"text": "x"}]) == answer
    (request,) = service.requests
    assert (request.method, request.path) == ("POST", "/ocr/v1/general-document")
    form = request.form()
    assert list(form) == ["image", "table"]
    assert form["image"] == ("layout.pdf", Path(layout_pdf).read_bytes())
    assert form["table"] == (None, b"true")


def test_raw_loader_credentials(service, layout_pdf):
    kesto_service(service, {"status": "SUCCESS"})
    url = service.url + "/ocr/v1/general-document"
    with pytest.raises(ValueError, match=r"^username, password, and api_key must all be provided or all be "
                                         r"omitted at init\.$"):
        KESTOVisionOCRRawLoader(USER, PASSWORD, None)
    bare = KESTOVisionOCRRawLoader(endpoint=url)
    with pytest.raises(ValueError, match="must be provided: pass all at init or all as load kwargs"):
        bare.load(str(Path(layout_pdf).with_name("missing.pdf")))  # refused before the file is opened
    assert bare.load(layout_pdf, username=USER, password=PASSWORD, api_key=API_KEY) == {"status": "SUCCESS"}
    with pytest.raises(ValueError, match="must be provided"):
        KESTOVisionOCRRawLoader(USER, PASSWORD, "", endpoint=url).load(layout_pdf)
    full = raw(service)
    with pytest.raises(ValueError, match=r"^username, password, and api_key must all be provided or all be omitted\.$"):
        full.load(layout_pdf, password=PASSWORD)
    # A whole set given per call replaces the stored one for that call only.
    with pytest.raises(requests.HTTPError):
        full.load(layout_pdf, username="other", password="p", api_key="k")
    assert full.load(layout_pdf) == {"status": "SUCCESS"}
    # A per-call endpoint keeps the stored credentials.
    elsewhere = KESTOVisionOCRRawLoader(USER, PASSWORD, API_KEY)
    assert elsewhere.load(layout_pdf, endpoint=url + "?x=1") == {"status": "SUCCESS"}
    assert service.requests[-1].path == "/ocr/v1/general-document?x=1"


@pytest.mark.parametrize("reply, error, message", [
    (json_reply(401, {"error": "bad key"}), requests.HTTPError, "401"),
    (json_reply(429, {"error": "slow down"}, **{"Retry-After": "5"}), requests.HTTPError, "429"),
    (json_reply(500, {}), requests.HTTPError, "500"),
    ((200, {"Content-Type": "text/html"}, b"<html>busy</html>"), requests.JSONDecodeError, ""),
    (json_reply(200, {"status": "FAILED", "reason": "unreadable page"}), ValueError,
     "KESTO Vision OCR API request failed for file '{source}' with reason: unreadable page"),
    (json_reply(200, {"status": "success", "reason": 7}), ValueError, "with reason: 7"),
    (json_reply(200, {"status": "FAILED"}), ValueError,
     "KESTO Vision OCR API request failed for file '{source}' with reason: (no reason given)"),
    (json_reply(200, {"reason": "x"}), KeyError, "status"),
    (json_reply(200, ["SUCCESS"]), TypeError, ""),
], ids=["401", "429", "500", "not-json", "failed", "lower-case", "no-reason", "no-status", "not-object"])
def test_raw_loader_failures_carry_no_secret(service, layout_pdf, reply, error, message):
    service.reset(lambda request: reply)
    with pytest.raises(error) as caught:
        raw(service).load(layout_pdf)
    text = str(caught.value)
    assert message.format(source=layout_pdf) in text
    for secret in (PASSWORD, API_KEY, base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()):
        assert secret not in text
    assert len(service.requests) == 1  # one attempt, no retry


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
def test_raw_loader_follows_no_redirect(service, layout_pdf, status):
    from service_server import ScriptedServer

    elsewhere = ScriptedServer().start()
    try:
        elsewhere.reset(lambda request: json_reply(200, {"status": "SUCCESS"}))
        service.reset(lambda request: (status, {"Location": elsewhere.url + "/take"}, b""))
        endpoint = service.url + "/ocr/v1/general-document?token=t0k3n-SECRET"
        with pytest.raises(requests.HTTPError) as caught:
            KESTOVisionOCRRawLoader(USER, PASSWORD, API_KEY, endpoint=endpoint).load(layout_pdf)
        assert elsewhere.requests == [] and len(service.requests) == 1
        assert str(caught.value) == (f"The KESTO Vision OCR endpoint {service.url}/ocr/v1/general-document?... "
                                     f"answered {status} with a redirect; a request that carries credentials "
                                     f"follows no redirect.")
        assert caught.value.response.status_code == status
    finally:
        elsewhere.stop()


def test_raw_loader_connection_errors_show_no_token(layout_pdf):
    endpoint = "http://user:pa55@127.0.0.1:1/ocr/v1/general-document?token=t0k3n-SECRET"
    with pytest.raises(requests.ConnectionError) as caught:
        KESTOVisionOCRRawLoader(USER, PASSWORD, API_KEY, endpoint=endpoint).load(layout_pdf)
    text = str(caught.value)
    assert "127.0.0.1" in text and "t0k3n-SECRET" not in text and "pa55" not in text
    assert all("t0k3n-SECRET" not in str(arg) for arg in caught.value.args)


def test_raw_loader_timeout_and_extension(service, layout_pdf, tmp_path):
    def slow(request):
        time.sleep(1.0)
        return json_reply(200, {"status": "SUCCESS"})

    service.reset(slow)
    with pytest.raises(requests.Timeout):
        raw(service, timeout=30).load(layout_pdf, timeout=0.2)
    service.reset(lambda request: json_reply(200, {"status": "SUCCESS"}))
    upper = tmp_path / "SCAN.PDF"
    upper.write_bytes(Path(layout_pdf).read_bytes())
    assert raw(service).load(source=str(upper)) == {"status": "SUCCESS"}
    for source, ext in [("a.docx", "docx"), ("scan", "scan"), ("a.pdf.bak", "bak")]:
        with pytest.raises(UnsupportedFileExtensionError, match=f"'{ext}' is not supported for 'KESTO Vision OCR Raw"):
            KESTOVisionOCRRawLoader().load(source)


def _read_back(path, element):
    """The text PyMuPDF finds inside an element's box (pixels back to points)."""
    left, right, bottom, top = element["metadata"]["coordinates"]
    rect = pymupdf.Rect(left, top, right, bottom) / PIXELS_PER_POINT
    with pymupdf.open(path) as doc:
        page = doc[element["metadata"]["page_number"] - 1]
        return page.get_textbox(rect + (-1, -1, 1, 1)), rect


def test_layout_loader_through_the_service(service, layout_pdf, caplog):
    kesto_service(service, kesto_layout_answer(layout_pdf))
    loader = KESTOVisionOCRLayoutLoader(raw(service, "/ocr/v1/general-document-layout"))
    with caplog.at_level(logging.INFO):
        elements = loader.load(layout_pdf, timeout=20, original_source="", chunk_size=3)
    form = service.requests[0].form()
    assert service.requests[0].path == "/ocr/v1/general-document-layout" and "image" in form
    assert [e["structure"] for e in elements] == ["uncategorized", "uncategorized", "image", "uncategorized"]
    for element in elements:
        meta = element["metadata"]
        assert meta["source"] == "layout.pdf"
        if element["structure"] == "image":
            assert list(meta)[-1] == "media" and element["text"] == f"[{meta['media'][0]['media_id']}]"
            assert meta["page_number"] == 2
            left, right, bottom, top = meta["coordinates"]
            assert (left, top, right, bottom) == (220, 200, 380, 360)  # the image's rectangle, in pixels
            continue
        assert list(meta) == ["source", "source_type", "loaded_datetime", "page_number", "coordinates",
                              "class_name", "confidence", "confidence_text", "word_confidences"]
        text, _ = _read_back(layout_pdf, element)
        assert text.replace("\n", " ").strip() == element["text"]
    info = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]
    assert info == ["Loading document using KESTO Vision OCR Raw Loader.", "Raw output loaded successfully.",
                    "Extracted 4 elements from the document."]
    assert all(r.name == "KESTOVisionOCRLayoutLoader" for r in caplog.records if r.levelno == logging.INFO)


def test_layout_loader_answers_and_options():
    calls = []

    class Recorder(KESTOVisionOCRRawLoader):
        def load(self, *args, **kwargs):
            calls.append((args, kwargs))
            return {"read": {"b": 1, "a": 2}}

    class Sub(KESTOVisionOCRLayoutLoader):
        pass

    loader = Sub(Recorder())
    assert loader.logger.name == "Sub"
    with pytest.raises(ValueError, match=r"^Response for 'doc\.pdf' has no 'read\.elements'; got keys \['a', 'b'\]\.$"):
        loader.load("doc.pdf", raw_output={}, timeout=None, original_source="x", other=1)
    assert calls == [((), {"source": "doc.pdf", "timeout": None})]
    for answer in ({"status": "SUCCESS"}, {"read": None}):
        with pytest.raises(ValueError, match=r"got keys \[\]\.$"):
            loader.load("doc.pdf", raw_output=answer)
    assert loader.load("doc.PDF", raw_output={"read": {"elements": []}}, loaded_elements=[{"text": "x"}]) == []
    with pytest.raises(UnsupportedFileExtensionError):
        loader.load("doc.txt", raw_output={"read": {"elements": []}})
    assert len(calls) == 1


TABLE_ELEMENT = {"class_name": "table", "page_index": 0, "polygon": [[10.5, 20.5], [30.5, 20.5], [30.5, 40.5]],
                 "confidence": 0.7, "tables": [
                     {"status": "SUCCESS", "read": {"table": {"row_count": 2, "column_count": 3, "cells": [
                         {"row_index": 0, "column_index": 0, "row_span": 1, "column_span": 2, "value": "A",
                          "confidence_text": 0.9},
                         {"row_index": 1, "column_index": 2, "row_span": 1, "column_span": 1, "value": "B",
                          "confidence_text": 0.8},
                         {"row_index": 1, "column_index": 0, "row_span": 0, "column_span": 1,
                          "confidence_text": 0.1}]}}},
                     {"status": "FAILED"},
                     {"status": "SUCCESS", "read": {"table": {"row_count": 1, "column_count": 1, "cells": [
                         {"row_index": 0, "column_index": 0, "row_span": 1, "column_span": 1, "value": "x",
                          "confidence_text": 0.5},
                         {"row_index": 0, "column_index": 0, "row_span": 1, "column_span": 1, "value": "y",
                          "confidence_text": 0.6}]}}}]}


def test_layout_builders(caplog):
    loader = KESTOVisionOCRLayoutLoader(None)
    elements = [
        {"class_name": "Table", "page_index": 1, "polygon": [[40.5, 10.5], [1, 2]], "confidence": 1, "value": " "},
        TABLE_ELEMENT,
        {"class_name": "figure", "page_index": 2, "polygon": [[0, 0]], "confidence": 1, "value": ""},
        {"class_name": "chart", "page_index": 2, "polygon": [[0, 0]], "confidence": 1, "value": "aGk="},
    ]
    with caplog.at_level(logging.DEBUG):
        out = loader.load("doc.pdf", raw_output={"read": {"elements": elements}})
    assert [e["structure"] for e in out] == ["uncategorized", "table", "table", "image"]
    assert out[0]["text"] == " " and out[0]["metadata"]["coordinates"] == [1, 40, 10, 2]
    assert out[0]["metadata"]["word_confidences"] == []
    first, second = out[1]["metadata"], out[2]["metadata"]
    assert first["raw_table"] == [["A", "A", ""], ["", "", "B"]]
    assert first["cell_confidence"] == [[0.9, 0.9, None], [None, None, 0.8]]
    assert (second["raw_table"], second["cell_confidence"]) == ([["y"]], [[0.6]])
    assert [first[k] for k in ("page_number", "coordinates", "class_name", "confidence", "confidence_text")] == \
        [second[k] for k in ("page_number", "coordinates", "class_name", "confidence", "confidence_text")] == \
        [1, [10, 30, 40, 20], "table", 0.7, None]
    assert list(first)[-2:] == ["raw_table", "cell_confidence"]
    assert out[3]["metadata"]["media"][0]["media_content"] == "aGk="
    messages = [(r.levelno, r.getMessage()) for r in caplog.records]
    assert (logging.WARNING, "Skipping unparsed table on page 1 with reason: None") in messages
    assert (logging.DEBUG, "Skipping empty 'figure' element on page 3.") in messages


def test_layout_table_metadata_comes_before_its_bounded_text(monkeypatch):
    from vorn_tavrine.loader import loader_utils

    calls = []

    class Recorder(KESTOVisionOCRLayoutLoader):
        def _build_metadata(self, layout_element, element_metadata, extra):
            calls.append(sorted(extra))
            return super()._build_metadata(layout_element, element_metadata, extra)

    answer = {"read": {"elements": [TABLE_ELEMENT]}}
    monkeypatch.setattr(loader_utils, "MAX_TABLE_TEXT_SIZE", 40)
    with pytest.raises(ValueError, match=r"^The table on page 1 would render as a table of more than 40 characters"):
        Recorder(None).load("doc.pdf", raw_output=answer)
    assert calls == [["cell_confidence", "raw_table"]]
    monkeypatch.setattr(loader_utils, "MAX_TABLE_TEXT_SIZE", 1000)
    assert [e["structure"] for e in Recorder(None).load("doc.pdf", raw_output=answer)] == ["table", "table"]


@pytest.mark.parametrize("element, error", [
    ({**TABLE_ELEMENT, "tables": [{"status": "SUCCESS", "read": {"table": {"row_count": 1, "column_count": 1, "cells": [
        {"row_index": 1, "column_index": 0, "row_span": 1, "column_span": 1, "value": "v", "confidence_text": 1}]}}}]},
     IndexError),
    ({**TABLE_ELEMENT, "tables": [{"status": "SUCCESS", "read": {"table": {"row_count": 1, "column_count": 1, "cells": [
        {"row_index": -1, "column_index": 0, "row_span": 1, "column_span": 1, "value": "v", "confidence_text": 1}]}}}]},
     IndexError),
    ({"class_name": "text", "page_index": 0, "polygon": [], "confidence": 1, "value": "v"}, ValueError),
    ({"class_name": "text", "page_index": 0, "polygon": [[float("nan"), 1]], "confidence": 1, "value": "v"},
     ValueError),
    ({"class_name": "text", "polygon": [[1, 1]], "confidence": 1, "value": "v"}, KeyError),
    ({"class_name": "text", "page_index": 0, "polygon": [[1, 1]], "value": "v", "words": [{}]}, KeyError),
], ids=["cell-past-grid", "negative-cell", "no-points", "nan", "no-page", "word-without-confidence"])
def test_layout_bad_answers_fail_the_load(element, error):
    with pytest.raises(error):
        KESTOVisionOCRLayoutLoader(None).load("doc.pdf", raw_output={"read": {"elements": [element]}})


def test_general_loader_folds_tables_into_text(service, layout_pdf, caplog):
    answer = kesto_general_answer(layout_pdf)
    texts = answer["read"]["all_texts"]
    # A table over the two text blocks of page 1.
    answer["read"]["tables"] = [{"page_index": 0, "polygon": [[0, 0], [800, 0], [800, 400], [0, 400]],
                                 "row_count": 2, "column_count": 2, "cells": [
                                     {"row_index": 0, "column_index": 0, "row_span": 2, "column_span": 1,
                                      "value": " v "}]}]
    kesto_service(service, answer)
    loader = KESTOVisionOCRLoader(raw(service))
    with caplog.at_level(logging.INFO):
        out = loader.load(layout_pdf, endpoint=service.url + "/self-hosted/ocr/v1/general-document")
    assert service.requests[0].path == "/self-hosted/ocr/v1/general-document"
    assert [e["structure"] for e in out] == ["table"] + ["uncategorized"] * (len(texts) - 2)
    assert out[0]["metadata"]["raw_table"] == [[" v ", ""], [" v ", ""]]
    assert list(out[0]["metadata"])[3:] == ["page_number", "coordinates", "raw_table"]
    for element in out[1:]:
        assert list(element["metadata"])[3:] == ["page_number", "coordinates", "text_index"]
        text, _ = _read_back(layout_pdf, element)
        assert text.replace("\n", " ").strip() == element["text"]
    assert [r.getMessage() for r in caplog.records][-3:] == [
        f"Extracted {len(texts)} text elements from the document.", "Extracted 1 table elements from the document.",
        f"Combined elements from paragraphs and tables: {len(out)} elements."]
    with pytest.raises(KeyError):
        loader.load("x.pdf", raw_output={"status": "SUCCESS"})
    with pytest.raises(IndexError):
        loader.load("x.pdf", raw_output={"read": {"tables": [{"page_index": 0, "polygon": [[0, 0]], "row_count": 1,
                                                              "column_count": 1, "cells": [
            {"row_index": 1, "column_index": 0, "row_span": 1, "column_span": 1, "value": "v"}]}]}})


@pytest.mark.skipif(not CORPUS_FILES, reason="shared PDF corpus not present")
@pytest.mark.parametrize("path", CORPUS_FILES, ids=lambda p: p.name)
def test_corpus_pdfs_through_the_service(service, path):
    try:
        general, layout = kesto_general_answer(str(path)), kesto_layout_answer(str(path))
    except (RuntimeError, ValueError):  # PyMuPDF cannot read it (encrypted, broken)
        pytest.skip("PyMuPDF cannot read this file")
    kesto_service(service, general)
    texts = KESTOVisionOCRLoader(raw(service)).load(str(path))
    assert len(texts) == len(general["read"]["all_texts"])
    kesto_service(service, layout)
    elements = KESTOVisionOCRLayoutLoader(raw(service)).load(str(path))
    assert len(elements) == len(layout["read"]["elements"])
    for element, sent in zip(elements, layout["read"]["elements"]):
        left, right, bottom, top = element["metadata"]["coordinates"]
        assert left <= right and top <= bottom
        assert element["metadata"]["page_number"] == sent["page_index"] + 1
    json.dumps(elements, default=str)


def test_a_two_thousand_page_answer():
    pages = 2000
    elements = [{"class_name": "text", "page_index": i, "value": f"page {i + 1}", "confidence": 0.9,
                 "polygon": [[10, 20], [110, 20], [110, 40], [10, 40]]} for i in range(pages)]
    out = KESTOVisionOCRLayoutLoader(None).load("big.pdf", raw_output={"read": {"elements": elements}})
    assert [e["metadata"]["page_number"] for e in out] == list(range(1, pages + 1))
    general = {"read": {"all_texts": [{k: e[k] for k in ("value", "page_index", "polygon")} for e in elements],
                        "tables": [{"page_index": i, "polygon": [[0, 0], [200, 0], [200, 50]], "row_count": 1,
                                    "column_count": 1, "cells": []} for i in range(0, pages, 2)]}}
    out = KESTOVisionOCRLoader(None).load("big.pdf", raw_output=general)
    assert [e["structure"] for e in out] == ["table", "uncategorized"] * (pages // 2)


def test_a_host_can_replace_the_raw_loader_steps(layout_pdf):
    seen = []

    class Canned(KESTOVisionOCRRawLoader):
        def _resolve_credentials(self, *runtime):
            seen.append(("resolve", runtime))
            return super()._resolve_credentials(*runtime)

        def _request_ocr(self, source, username, password, api_key, endpoint, timeout):
            seen.append(("request", source, username, password, api_key, endpoint, timeout))
            return {"status": "SUCCESS"}

    loader = Canned(USER, PASSWORD, API_KEY, endpoint="https://ocr.invalid/ocr/v1/general-document", timeout=5)
    assert loader.load(layout_pdf, endpoint="https://other.invalid/x", timeout=0) == {"status": "SUCCESS"}
    assert seen == [("resolve", (None, None, None, "https://other.invalid/x")),
                    ("request", layout_pdf, USER, PASSWORD, API_KEY, "https://other.invalid/x", 0)]
