from __future__ import annotations

import json
import logging
import uuid
from pathlib import Path

import pytest

from file_server import Route
from tamo_connectors_sdk.models.file import ConnectorFile
from vorn_tavrine.downloader import GoogleDriveDownloader
from vorn_tavrine.downloader.exception import GoogleDriveDownloadError

from test_direct_file_url_downloader import DOCX, PDF

FILE_ID = "1AbCdEfGhIjKlMnOpQrStUvWxYz_-12"
SECRET = "s3cr3t-value"


def service(server, *, integrations=("google_drive",), answer=None):
    """A connectors service: users, integrations, and a download action answered by `answer(params)`."""
    prefix = f"/{uuid.uuid4().hex}"
    tokens = set()

    def auth(req):
        body = json.loads(req[":body"])
        if req.get("x-api-key") != "api-k" or body != {"identifier": "user-1", "secret": SECRET}:
            return 401, b'{"error": "bad credentials"}'
        token = uuid.uuid4().hex
        tokens.add(token)
        return 200, json.dumps({"token": token}).encode()

    def integ(req):
        if req.get("authorization", "").removeprefix("Bearer ") not in tokens:
            return 401, b"{}"
        return 200, json.dumps({"integrations": list(integrations)}).encode()

    server.add(prefix + "/v1/users/authenticate", Route(respond=auth))
    server.add(prefix + "/v1/users/integrations", Route(respond=integ))
    action = Route(respond=lambda req: answer(json.loads(req[":body"])) if answer else (404, b"{}"))
    server.add(prefix + "/v1/connectors/google_drive/actions/download_file", action)
    return server.base + prefix, action


def creds(base):
    return {"api_base_url": base, "api_key": "api-k", "identifier": "user-1", "secret": SECRET}


@pytest.fixture
def drive_files(file_server):
    """Answers: a JSON list of envelopes is turned into items by the client; files come as multipart."""

    def make(parts):
        boundary = "b0undary"
        chunks = []
        for kind, name, payload in parts:
            head = f"--{boundary}\r\nContent-Type: {kind}\r\n"
            if name is not None:
                head += f'Content-Disposition: attachment; filename="{name}"\r\n'
            chunks.append(head.encode() + b"Content-Transfer-Encoding: binary\r\n\r\n" + payload + b"\r\n")
        return b"".join(chunks) + f"--{boundary}--\r\n".encode(), f"multipart/mixed; boundary={boundary}"

    return make


def serve(file_server, drive_files, parts, **kw):
    body, kind = drive_files(parts)
    base, action = service(file_server, **kw)
    action.respond = None
    action.body, action.content_type, action.etag = body, kind, None
    return base, action


def test_download_corpus_files(file_server, drive_files, tmp_path):
    parts = [("application/pdf", "reports/2024/a.pdf", PDF.read_bytes()),
             ("application/octet-stream", "", DOCX.read_bytes())]
    base, action = serve(file_server, drive_files, parts)
    link = f"see https://drive.google.com/file/d/{FILE_ID}/view?usp=sharing"
    saved = GoogleDriveDownloader(**creds(base)).download(link, str(tmp_path / "o"), export_format="")
    assert [Path(p).name[9:] for p in saved] == ["a.pdf", FILE_ID]
    assert Path(saved[0]).read_bytes() == PDF.read_bytes() and Path(saved[1]).read_bytes() == DOCX.read_bytes()
    assert Path(saved[0]).name[8] == "_" and Path(saved[0]).name[:8] != Path(saved[1]).name[:8]
    assert json.loads(action.requests[0][":body"]) == {"id": FILE_ID}


def test_error_envelope_removes_earlier_files(file_server, drive_files, tmp_path, caplog):
    parts = [("application/pdf", "a.pdf", b"%PDF-1.4"),
             ("application/json", None, json.dumps({"error": {"type": "NotFound", "message": "no such file"}}).encode())]
    base, _ = serve(file_server, drive_files, parts)
    with caplog.at_level(logging.DEBUG), pytest.raises(GoogleDriveDownloadError) as info:
        GoogleDriveDownloader().download(FILE_ID, str(tmp_path), **creds(base), export_format="pdf")
    assert str(info.value) == f"Google Drive download failed for file ID '{FILE_ID}': NotFound: no such file"
    assert list(tmp_path.iterdir()) == []
    assert SECRET not in caplog.text


@pytest.mark.parametrize(
    ("data", "cause"),
    [
        ({"error": {"message": "only message"}}, "only message"),
        ({"error": {"type": "T", "message": ""}}, "T"),
        ({"error": "flat"}, "the connector returned {'error': 'flat'}"),
        (None, "the connector returned None"),
    ],
)
def test_causes(data, cause):
    item = {} if data is None else {"data": data}
    with pytest.raises(GoogleDriveDownloadError) as info:
        GoogleDriveDownloader()._extract_connector_file(item, "abc")
    assert str(info.value) == f"Google Drive download failed for file ID 'abc': {cause}"


def test_empty_answer_and_missing_integration(file_server, tmp_path):
    base, action = service(file_server, answer=lambda params: (200, b"[]"))
    with pytest.raises(ValueError, match=f"No files returned from Google Drive for file ID: {FILE_ID}"):
        GoogleDriveDownloader(**creds(base)).download(FILE_ID, str(tmp_path / "made"))
    assert (tmp_path / "made").is_dir()
    base, _ = service(file_server, integrations=())
    with pytest.raises(ValueError, match="Tamo Connectors user user-1 does not have Google Drive integration."):
        GoogleDriveDownloader(**creds(base)).download(FILE_ID, str(tmp_path / "never"))
    assert not (tmp_path / "never").exists()


def test_failed_write_leaves_nothing(file_server, tmp_path, monkeypatch):
    base, _ = service(file_server, answer=lambda params: (200, b"[]"))
    items = [{"data": ConnectorFile("a.pdf", b"one")}, {"data": ConnectorFile("b.pdf", memoryview(b"x"))},
             {"data": ConnectorFile("c.pdf", object())}]

    class Response:
        def get_all_items(self):
            return items

    downloader = GoogleDriveDownloader(**creds(base))
    monkeypatch.setattr(downloader, "_authenticate", lambda *a: ("tok", type("C", (), {
        "action": lambda self, n: type("A", (), {"params": lambda s, p: s, "token": lambda s, t: s,
                                                  "run": lambda s: Response()})()})()))
    with pytest.raises(TypeError):
        downloader.download(FILE_ID, str(tmp_path))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    ("args", "ok"),
    [((), True), (("u", "k", "i", "s"), True), (("", "", "", ""), True), (("u", "k", "i"), False)],
)
def test_constructor_sets(args, ok):
    if ok:
        assert GoogleDriveDownloader(*args).logger.name == "vorn_tavrine.downloader.google_drive_downloader"
    else:
        with pytest.raises(ValueError, match="must all be provided or all be omitted at init."):
            GoogleDriveDownloader(*args)


def test_credentials_per_call():
    d = GoogleDriveDownloader("u", "k", "i", "s")
    assert d._resolve_credentials(None, None, None, None) == ("u", "k", "i", "s")
    assert d._resolve_credentials("U", "K", "I", "S") == ("U", "K", "I", "S")
    with pytest.raises(ValueError, match=r"all be omitted\.$"):
        d._resolve_credentials(None, "K", None, None)
    assert GoogleDriveDownloader()._resolve_credentials(None, None, None, None) == (None, None, None, None)


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        (f"https://drive.google.com/file/d/{FILE_ID}/view?usp=sharing", FILE_ID),
        (f"http://drive.google.com/open?id=abc-1&authuser=0", "abc-1"),
        (f"https://drive.google.com/uc?id=xyz_9&export=download", "xyz_9"),
        (f"https://docs.google.com/document/d/{FILE_ID}/edit", FILE_ID),
        (f"https://docs.google.com/spreadsheets/d/sheet1/edit#gid=0", "sheet1"),
        (f"text before https://drive.google.com/file/d/in-text/view after", "in-text"),
        ("a" * 20, "a" * 20),
        ("a" * 20 + "\n", "a" * 20),
        ("a" * 19, None),
        (" " + "a" * 20, None),
        ("a" * 20 + " ", None),
        (f"HTTPS://drive.google.com/file/d/{FILE_ID}", None),
    ],
)
def test_file_id_from_source(source, expected):
    assert GoogleDriveDownloader()._extract_file_id_from_source(source) == expected


def test_bad_source_with_bad_credentials_fails_on_authentication(file_server, tmp_path):
    base, _ = service(file_server)
    import requests

    with pytest.raises(requests.HTTPError):
        GoogleDriveDownloader(base, "api-k", "user-1", "wrong").download("not a link", str(tmp_path))
    with pytest.raises(ValueError, match="Could not extract Google Drive file ID from source: not a link"):
        GoogleDriveDownloader(**creds(base)).download("not a link", str(tmp_path / "x"))
    assert not (tmp_path / "x").exists()
