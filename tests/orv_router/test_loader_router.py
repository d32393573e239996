"""Loader router: link pattern, extensions (any letter case), the probe order and real files."""

from __future__ import annotations

import io
import json
import logging
import os
import struct
import wave
import zlib
from unittest import mock

import pytest

import vorn_tavrine.orv_router.loader_router as module
from corpus import CORPUS, needs
from gst_media import make
from vorn_tavrine.loader.image import ImageLoader
from vorn_tavrine.loader.txt import TXTLoader
from vorn_tavrine.model import LoaderType
from vorn_tavrine.model.loader_type import LOADER_TYPE_KEY
from vorn_tavrine.orv_router import BaseORVRouter, LoaderRouter

L = LoaderType
META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def kind(source):
    result = LoaderRouter().route(source)
    assert list(result) == [LOADER_TYPE_KEY]
    return result[LOADER_TYPE_KEY]


def wav_bytes(seconds=0.2, rate=8000):
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", (i * 700) % 30000) for i in range(int(seconds * rate))))
    return buf.getvalue()


def png_bytes(width=4, height=3):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + b"\x00\x00\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# Generated files: (name, content, expected kind).
GOOGLE_DOC = {"documentId": "1x", "title": "T", "body": {"content": [{"paragraph": {}}]}}
TABBED_DOC = {"documentId": "1x", "tabs": [{"tabProperties": {}}, {"documentTab": {"body": {"content": []}}}]}
HTML_JSON = {"content": "<p>hi</p>", "element_metadata": {**META, "source_type": "html"}}
SCRAPE = {"element_metadata": {**META, "source_type": "html"}, "trellan_scrape_result": {"content": [{"a": 1}]}}
TRELLAN = {"data": [], "metadata": {"page": 1, "page_size": 10, "total_pages": 0, "total_items": 0,
                                    "source_integrity": []}}
SORVIA = {"source": "https://x", "metadata": {}, "fetched_at": "2025-01-01", "markdown": None, "json": None,
          "html": None}
ELEMENTS = [{"text": "t", "structure": "paragraph", "metadata": META}]


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    return make(tmp_path_factory.mktemp("media"), "v.mp4")


def test_contract():
    router = LoaderRouter()
    assert isinstance(router, BaseORVRouter)
    assert list(vars(router)) == ["logger", "txt_loader", "image_loader"]
    assert isinstance(router.txt_loader, TXTLoader) and isinstance(router.image_loader, ImageLoader)
    assert router.logger.name == "LoaderRouter"


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        ("https://www.youtube.com/watch?v=abc", L.AUDIO_LOADER),
        ("HTTPS://WWW.YOUTUBE.COM/WATCH?V=ABC", L.AUDIO_LOADER),
        ("youtu.be/abc", L.AUDIO_LOADER),
        ("http://m.youtube.com/x", L.AUDIO_LOADER),
        ("https://youtube.com:80/x", L.UNCATEGORIZED),
        ("https://youtube.com?v=1", L.UNCATEGORIZED),
        ("https://youtube.com.evil/x", L.UNCATEGORIZED),
        ("https://music.youtube.com/x", L.UNCATEGORIZED),
        (" https://youtu.be/x", L.UNCATEGORIZED),
        ("", L.UNCATEGORIZED),
        ("https://example.com/a.pdf", L.UNCATEGORIZED),
        ("/no/such/file.pdf", L.UNCATEGORIZED),
        ("http://exa mple.com/a", L.UNCATEGORIZED),
        ("https://bücher.example/a", L.UNCATEGORIZED),
        ("/dev/null", L.UNCATEGORIZED),
    ],
)
def test_links_and_non_files(source, expected):
    with mock.patch.object(module, "get_audio_from_file_path", side_effect=AssertionError("no probe")):
        assert kind(source) == expected


@pytest.mark.parametrize("source", ["https://www.youtube.com/x", "youtu.be", "youtu.be\n", "youtu.be\n\n",
                                    "https://www2.youtube.com/", "http://M.YOUTUBE.COM", "https://youtube.com:1"])
def test_link_test_agrees_with_the_python_pattern(source):
    assert LoaderRouter()._is_youtube_url(source) == bool(module._YOUTUBE_PATTERN.match(source))


def test_a_folder_named_like_the_link_host_routes_as_a_link(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "youtu.be").mkdir()
    (tmp_path / "youtu.be" / "a.pdf").write_bytes(b"x")
    assert kind("youtu.be/a.pdf") == L.AUDIO_LOADER
    assert kind(str(tmp_path)) == L.UNCATEGORIZED


def test_non_string_source_is_the_callers_error():
    with pytest.raises(TypeError):
        LoaderRouter().route(5)


@pytest.mark.parametrize(
    ("name", "expected"),
    [("report.pdf", L.PDF_LOADER), ("report.docx", L.DOCX_LOADER), ("deck.pptx", L.PPTX_LOADER),
     ("book.xlsx", L.XLSX_LOADER), ("page.html", L.HTML_LOADER), ("data.csv", L.CSV_LOADER),
     ("data.tsv", L.CSV_LOADER), ("data.psv", L.CSV_LOADER), ("data.ssv", L.CSV_LOADER),
     # any letter case, as the loaders' own extension check
     ("SCAN.PDF", L.PDF_LOADER), ("TABLE.CSV", L.CSV_LOADER), ("Deck.PpTx", L.PPTX_LOADER),
     ("a.b/archive.tar.xlsx", L.XLSX_LOADER)],
)
def test_extension_table_trusts_the_name(tmp_path, name, expected):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(png_bytes())  # the content plays no part
    with mock.patch.object(module, "get_audio_from_file_path", side_effect=AssertionError("no probe")):
        assert kind(str(path)) == expected


@pytest.mark.parametrize(
    "name", ["page.htm", "notes.txt", "notes.md", "notes.TXT", "README", ".json", "..json", "a.json.d/readme",
             "trail."],
)
def test_other_names_go_through_the_probes_in_order(tmp_path, name):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(ELEMENTS))
    calls = []

    def probe(name, answer):
        def run(source):
            calls.append(name)
            return answer

        return run

    with mock.patch.object(module, "get_audio_from_file_path", probe("audio", None)), \
            mock.patch.object(module, "is_supported_video_file", probe("video", False)), \
            mock.patch.object(ImageLoader, "is_image_file", lambda self, s: probe("image", False)(s)):
        assert kind(str(path)) == L.TXT_LOADER
    assert calls == ["audio", "video", "image"]


def test_audio_probe_errors_reach_the_caller(tmp_path):
    path = tmp_path / "x.bin"
    path.write_bytes(b"\0\1")
    with mock.patch.object(module, "get_audio_from_file_path", side_effect=PermissionError("denied")):
        with pytest.raises(PermissionError):
            kind(str(path))


@pytest.mark.parametrize(
    ("name", "content", "expected"),
    [
        ("tone.wav", wav_bytes(), L.AUDIO_LOADER),
        ("tone.dat", wav_bytes(), L.AUDIO_LOADER),
        ("pixel.png", png_bytes(), L.IMAGE_LOADER),
        ("pixel.PNG", png_bytes(), L.IMAGE_LOADER),
        ("notes.txt", "héllo\n".encode(), L.TXT_LOADER),
        ("empty.txt", b"", L.TXT_LOADER),
        ("blob.bin", bytes((i * 97 + 13) % 256 for i in range(4096)), L.UNCATEGORIZED),
        ("latin.txt", "caf\xe9".encode("latin-1"), L.UNCATEGORIZED),
        ("elements.json", json.dumps(ELEMENTS).encode(), L.JSON_ELEMENTS_LOADER),
        ("data.JSON", json.dumps(ELEMENTS).encode(), L.JSON_ELEMENTS_LOADER),
        ("trellan.json", json.dumps(TRELLAN).encode(), L.TRELLAN_JSON_LOADER),
        ("scrape.json", json.dumps(SCRAPE).encode(), L.TRELLAN_SCRAPE_JSON_LOADER),
        ("sorvia.json", json.dumps(SORVIA).encode(), L.SORVIA_JSON_LOADER),
        ("doc.json", json.dumps(GOOGLE_DOC).encode(), L.GOOGLE_DOCS_LOADER),
        ("tabs.json", json.dumps(TABBED_DOC).encode(), L.GOOGLE_DOCS_LOADER),
        ("page.json", json.dumps(HTML_JSON).encode(), L.HTML_LOADER),
        ("image.json", png_bytes(), L.TXT_LOADER),
        ("bom.json", b"\xef\xbb\xbf" + json.dumps(ELEMENTS).encode(), L.TXT_LOADER),
    ],
)
def test_generated_files(tmp_path, name, content, expected):
    path = tmp_path / name
    path.write_bytes(content)
    assert kind(str(path)) == expected
    assert kind(str(path)) == expected  # the same answer again on an unchanged file


def test_video_file(media, tmp_path):
    assert kind(str(media)) == L.VIDEO_LOADER
    renamed = tmp_path / "clip.bin"
    renamed.write_bytes(media.read_bytes())
    assert kind(str(renamed)) == L.VIDEO_LOADER
    # a video named .pdf is trusted by its name
    named = tmp_path / "clip.pdf"
    named.write_bytes(media.read_bytes())
    assert kind(str(named)) == L.PDF_LOADER


def test_special_files_do_not_hang(tmp_path):
    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    assert kind(str(fifo)) == L.UNCATEGORIZED
    link = tmp_path / "zero.txt"
    os.symlink("/dev/zero", link)
    assert kind(str(link)) == L.UNCATEGORIZED
    real = tmp_path / "real.pdf"
    real.write_bytes(b"x")
    os.symlink(real, tmp_path / "link.pdf")
    assert kind(str(tmp_path / "link.pdf")) == L.PDF_LOADER


# Every file of the shared corpus, by folder ("." is its README).
CORPUS_KINDS = {"pdf": L.PDF_LOADER, "regulation": L.PDF_LOADER, "docx": L.DOCX_LOADER, "pptx": L.PPTX_LOADER,
                "html": L.HTML_LOADER, "csv": L.CSV_LOADER, ".": L.TXT_LOADER}


@needs(CORPUS)
def test_corpus_files_route_to_the_loader_that_loads_them():
    router = LoaderRouter()
    seen: dict[str, int] = {}
    for path in sorted(CORPUS.rglob("*")):
        if path.is_file():
            folder = str(path.parent.relative_to(CORPUS))
            assert folder in CORPUS_KINDS, f"a corpus folder this test does not know: {folder}"
            assert router.route(str(path))[LOADER_TYPE_KEY] == CORPUS_KINDS[folder], path
            seen[folder] = seen.get(folder, 0) + 1
    assert set(seen) == set(CORPUS_KINDS), seen
    assert sum(seen.values()) > 70


def test_debug_lines_and_redaction(caplog):
    with caplog.at_level(logging.DEBUG, logger="LoaderRouter"):
        kind("https://www.youtube.com/watch?v=abc&token=t0k")
        kind("https://user:pw@example.com/a/b?sig=x#frag")
    assert [r.getMessage() for r in caplog.records] == [
        "Routing source: https://www.youtube.com/watch?...",
        "Successfully routed source: https://www.youtube.com/watch?... to loader type: audio_loader",
        "Routing source: https://example.com/a/b?...",
        "Successfully routed source: https://example.com/a/b?... to loader type: uncategorized"]


def test_extra_arguments_change_nothing(tmp_path):
    path = tmp_path / "a.pdf"
    path.write_bytes(b"x")
    assert LoaderRouter().route(str(path), 1, x=2) == {LOADER_TYPE_KEY: L.PDF_LOADER}


def test_file_names_with_undecodable_bytes(tmp_path):
    """os.listdir gives such names with surrogate escapes; they route like any other name."""
    folder = os.fsencode(tmp_path)
    for name, content in ((b"caf\xe9.pdf", b"x"), (b"caf\xe9.txt", b"plain"), (b"\xff.json", b"[]")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
    names = {n: str(tmp_path / n) for n in os.listdir(tmp_path)}
    assert kind(names["caf\udce9.pdf"]) == L.PDF_LOADER
    assert kind(names["caf\udce9.txt"]) == L.TXT_LOADER
    assert kind(names["\udcff.json"]) == L.JSON_ELEMENTS_LOADER
    assert kind("https://youtu.be\udce9") == L.UNCATEGORIZED
    assert kind("https://youtu.be/\udce9") == L.AUDIO_LOADER
