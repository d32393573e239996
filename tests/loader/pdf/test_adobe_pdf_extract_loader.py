"""The Adobe PDF Extract loader through the real SDK against a loopback service."""

from __future__ import annotations

import base64
import io
import json
import socket
import zipfile
from pathlib import Path
from unittest import mock
from urllib.parse import parse_qs

import pymupdf
import pytest
from adobe.pdfservices.operation.exception.exceptions import ServiceApiException, ServiceUsageException
from adobe.pdfservices.operation.internal.constants.pdf_services_uri import PDFServicesURI
from corpus import corpus_files
from service_server import json_reply

from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.pdf import AdobePDFExtractLoader

CLIENT_ID, CLIENT_SECRET, TOKEN = "client-id-42", "client-secret-do-not-log", "session-token-xyz"
CORPUS_FILES = corpus_files("pdf", "*.pdf")


def archive(members: dict[str, bytes]) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zf:
        for name, data in members.items():
            if name.endswith("/"):
                zf.writestr(zipfile.ZipInfo(name), b"")
            else:
                zf.writestr(name, data)
    return buffer.getvalue()


def archive_of(path: str) -> bytes:
    """The archive the service would send: structuredData.json from the PDF's PyMuPDF layout."""
    elements = []
    with pymupdf.open(path) as doc:
        for page in doc:
            for x0, y0, x1, y1, text, *_ in page.get_text("blocks"):
                elements.append({"Page": page.number, "Text": text.strip(),
                                 "Bounds": [x0, page.rect.height - y1, x1, page.rect.height - y0]})
    return archive({"structuredData.json": json.dumps({"elements": elements}).encode()})


@pytest.fixture
def adobe(service):
    """The SDK's service address pointed at the loopback service; every connection checked."""
    hosts = []
    real_getaddrinfo = socket.getaddrinfo

    def recording_getaddrinfo(host, *args, **kwargs):
        hosts.append(host)
        return real_getaddrinfo(host, *args, **kwargs)

    with mock.patch.object(PDFServicesURI, "URI", service.url), \
            mock.patch.object(PDFServicesURI, "REGION_URI_MAP", {}), \
            mock.patch("socket.getaddrinfo", recording_getaddrinfo):
        yield service
    assert set(hosts) <= {"127.0.0.1"}, hosts
    assert hosts or not service.requests


def extract_service(service, result: bytes, *, polls=1, outcome="done"):
    state = {"polls": 0, "uploaded": None, "job": None}

    def authorised(request):
        return request.headers.get("Authorization") == f"Bearer {TOKEN}" and \
            request.headers.get("x-api-key") == CLIENT_ID

    def handle(request):
        path = request.path
        if request.method == "POST" and path == "/token":
            form = parse_qs(request.body.decode())
            if form != {"client_id": [CLIENT_ID], "client_secret": [CLIENT_SECRET]}:
                return json_reply(401, {"error": {"code": "invalid_client", "message": "bad client"}})
            return json_reply(200, {"access_token": TOKEN, "token_type": "bearer", "expires_in": 86399})
        if not path.startswith("/upload/") and not path.startswith("/download/") and not authorised(request):
            return json_reply(401, {"error": {"code": "Unauthorized", "message": "bad token"}})
        if request.method == "POST" and path == "/assets":
            assert request.json() == {"mediaType": "application/pdf"}
            return json_reply(200, {"uploadUri": f"{service.url}/upload/in-1", "assetID": "asset-in-1"})
        if request.method == "PUT" and path == "/upload/in-1":
            state["uploaded"] = request.body
            return 200, {}, b""
        if request.method == "POST" and path == "/operation/extractpdf":
            state["job"] = request.json()
            return 201, {"location": f"{service.url}/operation/extractpdf/job-1/status"}, b""
        if request.method == "GET" and path == "/operation/extractpdf/job-1/status":
            state["polls"] += 1
            if state["polls"] <= polls:
                return json_reply(200, {"status": "in progress"}, **{"retry-after": "0"})
            if outcome == "failed":
                return json_reply(200, {"status": "failed", "error": {"code": "CORRUPT_DOCUMENT",
                                                                     "message": "The input file is corrupt.",
                                                                     "status": 400}})
            asset = {"assetID": "asset-out-1", "downloadUri": f"{service.url}/download/out-1"}
            return json_reply(200, {"status": "done", "content": asset, "resource": asset})
        if request.method == "GET" and path == "/download/out-1":
            return 200, {"Content-Type": "application/zip"}, result
        return 404, {}, b""

    service.reset(handle)
    return state


@pytest.fixture
def pdf(tmp_path) -> str:
    doc = pymupdf.open()
    doc.new_page().insert_text((72, 72), "Extract me")
    path = tmp_path / "doc.pdf"
    doc.save(path)
    return str(path)


def test_one_extract_job_gives_the_archive_members(adobe, pdf, caplog):
    png = pymupdf.Pixmap(pymupdf.csRGB, pymupdf.IRect(0, 0, 2, 2), 0).tobytes()
    members = {
        "structuredData.json": b'{"elements": [{"Text": "Extract me"}]}',
        "tables/fileoutpart0.csv": '\ufeffa, b ,"c ""q"""\r\n\r\n"multi\rline",x\n'.encode(),
        "figures/fileoutpart1.png": png,
        "figures/empty.png": b"",
        "figures/": b"",
        "notes.JSON": b"{}",
        "readme.txt": b"skip",
    }
    state = extract_service(adobe, archive(members), polls=2)
    result = AdobePDFExtractLoader(CLIENT_ID, CLIENT_SECRET).load(pdf, loaded_elements=[{"text": "old"}], x=1)
    assert list(result) == ["structuredData.json", "tables/fileoutpart0.csv", "figures/fileoutpart1.png",
                            "figures/empty.png"]
    assert result["structuredData.json"] == {"elements": [{"Text": "Extract me"}]}
    assert result["tables/fileoutpart0.csv"] == [["\ufeffa", " b ", 'c "q"'], [], ["multi\nline", "x"]]
    assert base64.b64decode(result["figures/fileoutpart1.png"]) == png and result["figures/empty.png"] == ""
    assert state["uploaded"] == Path(pdf).read_bytes()
    params = json.dumps(state["job"])
    for expected in ('"text"', '"tables"', '"figures"', '"csv"'):
        assert expected in params.lower()
    assert state["job"]["assetID"] == "asset-in-1"
    assert state["polls"] == 3
    assert all(CLIENT_SECRET not in r.getMessage() and TOKEN not in r.getMessage() for r in caplog.records)


def failing_at(service, path, reply):
    extract_service(service, b"")
    handle = service.handler
    service.handler = lambda request: reply if request.path == path else handle(request)


@pytest.mark.parametrize("setup, error", [
    (lambda s: extract_service(s, b"", outcome="failed"), ServiceApiException),
    (lambda s: extract_service(s, b"not a zip"), zipfile.BadZipFile),
    (lambda s: extract_service(s, archive({"a.json": b"{oops"})), json.JSONDecodeError),
    (lambda s: extract_service(s, archive({"a.json": b"{}", "t.csv": b"\xff\xfe bad"})), UnicodeDecodeError),
    (lambda s: failing_at(s, "/operation/extractpdf", json_reply(500, {"error": {"code": "Internal",
                                                                                 "message": "boom"}})),
     ServiceApiException),
    (lambda s: failing_at(s, "/assets", json_reply(429, {"error": {"code": "429001", "message": "Too many"}},
                                                   **{"Retry-After": "5"})),
     (ServiceApiException, ServiceUsageException)),
    (lambda s: failing_at(s, "/operation/extractpdf/job-1/status", (200, {}, b"<html>")), json.JSONDecodeError),
], ids=["failed-job", "not-zip", "bad-json", "bad-utf8", "500", "429", "poll-not-json"])
def test_failures_pass_through(adobe, pdf, setup, error):
    setup(adobe)
    with pytest.raises(error) as caught:
        AdobePDFExtractLoader(CLIENT_ID, CLIENT_SECRET).load(pdf)
    assert CLIENT_SECRET not in str(caught.value)


def test_rejected_credentials_and_bad_sources(adobe, pdf, tmp_path):
    extract_service(adobe, b"")
    with pytest.raises(ServiceApiException) as caught:
        AdobePDFExtractLoader(CLIENT_ID, "wrong secret").load(pdf)
    assert "wrong secret" not in str(caught.value)
    assert [r.path for r in adobe.requests] == ["/token"]
    adobe.requests.clear()
    loader = AdobePDFExtractLoader(CLIENT_ID, CLIENT_SECRET)
    for source, ext in [("a.docx", "docx"), ("pdf_file", "pdf_file")]:
        with pytest.raises(UnsupportedFileExtensionError, match=f"'{ext}' is not supported for 'Adobe PDF Extract"):
            loader.load(source)
    with pytest.raises(FileNotFoundError):
        loader.load(str(tmp_path / "missing.PDF"))
    assert adobe.requests == []
    assert list(vars(loader)) == ["credentials"]


def test_result_archive_limits(adobe):
    from vorn_tavrine.loader import loader_utils

    loader = AdobePDFExtractLoader(CLIENT_ID, CLIENT_SECRET)
    assert loader._result_stream_to_dict(archive({"x.txt": b""})) == {}
    with mock.patch.object(loader_utils, "MAX_PACKAGE_MEMBER_SIZE", 100):
        with pytest.raises(ValueError):
            loader._result_stream_to_dict(archive({"big.json": b" " * 1000 + b"{}"}))


@pytest.mark.skipif(not CORPUS_FILES, reason="shared PDF corpus not present")
@pytest.mark.parametrize("path", CORPUS_FILES, ids=lambda p: p.name)
def test_corpus_pdfs_through_the_service(adobe, path):
    try:
        result = archive_of(str(path))
    except (RuntimeError, ValueError):
        pytest.skip("PyMuPDF cannot read this file")
    state = extract_service(adobe, result)
    out = AdobePDFExtractLoader(CLIENT_ID, CLIENT_SECRET).load(str(path))
    assert out == {"structuredData.json": json.loads(zipfile.ZipFile(io.BytesIO(result)).read("structuredData.json"))}
    assert state["uploaded"] == path.read_bytes()


def test_a_host_can_replace_the_extract_step(pdf):
    from adobe.pdfservices.operation.io.stream_asset import StreamAsset

    class Offline(AdobePDFExtractLoader):
        def _extract_pdf_with_adobe_pdf_extract(self, source):
            return StreamAsset(archive({"out.json": b"[1, 2]"}), "application/zip")

    assert Offline(CLIENT_ID, CLIENT_SECRET).load(pdf) == {"out.json": [1, 2]}
