"""HTMLFirecrawlDownloader with the real firecrawl client against a
Firecrawl-like /v2/scrape on loopback that checks the API key."""

from __future__ import annotations

import datetime
import json
from pathlib import Path
from typing import Any

import pydantic
import pytest

from file_server import Route
from vorn_tavrine.downloader import BaseDownloader
from vorn_tavrine.downloader.html import firecrawl_downloader as module
from vorn_tavrine.downloader.html.firecrawl_downloader import HTMLFirecrawlDownloader

KEY = "fc-" + "test-key-7f3a"
PAGE = "https://site.test/artikel?id=1"
HTML = "<p>Halo</p>"
RAW = "<html><body><p>Halo</p></body></html>"


class Service:
    """The scrape endpoint: answers with the fields `data` holds; records every request body."""

    def __init__(self, server):
        self.data: dict[str, Any] = {}
        self.bodies: list[dict] = []
        self.route = Route(respond=self._respond, require={"Authorization": f"Bearer {KEY}"})
        server.add("/v2/scrape", self.route)
        self.base = server.base

    def _respond(self, request):
        body = json.loads(request[":body"])
        self.bodies.append(body)
        data = {"metadata": {"title": "Artikel", "sourceURL": "https://site.test/moved", "statusCode": 200}}
        data.update(self.data)
        return 200, json.dumps({"success": True, "data": data}).encode()


@pytest.fixture
def service(file_server):
    return Service(file_server)


def read(path):
    return json.loads(Path(path).read_text(encoding="utf-8"))


def test_the_default_format_saves_the_processed_html(service, tmp_path):
    service.data = {"html": HTML, "rawHtml": RAW, "markdown": "Halo"}
    d = HTMLFirecrawlDownloader(KEY, service.base)
    assert isinstance(d, BaseDownloader) and list(vars(d)) == ["logger", "firecrawl_instance"]
    assert d.logger.name == "HTMLFirecrawlDownloader"
    (path,) = d.download(PAGE, str(tmp_path / "new"))
    assert service.bodies[-1]["formats"] == ["html"] and service.bodies[-1]["url"] == PAGE
    saved = read(path)
    assert list(saved)[-2:] == ["element_metadata", "content"]
    assert saved["content"] == HTML and "html" not in saved
    assert saved["element_metadata"]["source"] == PAGE and saved["element_metadata"]["source_type"] == "html"
    assert saved["metadata"]["title"] == "Artikel"
    assert Path(path).name.startswith("https_site.test_artikel_id=1_")


@pytest.mark.parametrize(("formats", "answer", "content", "kept"), [
    (["rawHtml"], {"rawHtml": RAW}, RAW, None),
    (["html", "rawHtml"], {"html": HTML, "rawHtml": RAW}, HTML, "raw_html"),
    (["html", "rawHtml"], {"rawHtml": RAW}, RAW, None),
])
def test_formats_choose_the_content(service, tmp_path, formats, answer, content, kept):
    service.data = answer
    (path,) = HTMLFirecrawlDownloader(KEY, service.base).download(PAGE, str(tmp_path), formats=formats)
    saved = read(path)
    assert saved["content"] == content
    assert "raw_html" not in saved or kept == "raw_html"
    assert service.bodies[-1]["formats"] == formats


@pytest.mark.parametrize(("formats", "answer"), [
    (["markdown"], {"markdown": "# Halo"}),
    (["rawHtml"], {"html": HTML}),
])
def test_no_html_raises_and_writes_nothing(service, tmp_path, formats, answer):
    service.data = answer
    with pytest.raises(ValueError, match="Firecrawl returned no HTML for https://site.test/artikel"):
        HTMLFirecrawlDownloader(KEY, service.base).download(PAGE, str(tmp_path), formats=formats)
    assert not tmp_path.exists() or list(tmp_path.iterdir()) == []


def test_null_formats_reach_the_client_and_fail_before_writing(service, tmp_path):
    service.data = {"html": HTML}
    with pytest.raises(TypeError):
        HTMLFirecrawlDownloader(KEY, service.base).download(PAGE, str(tmp_path), formats=None)
    assert list(tmp_path.iterdir()) == []


def test_a_refused_key_shows_no_key(service, tmp_path, shown_of_error):
    wrong = KEY[::-1]
    with pytest.raises(Exception) as info:
        HTMLFirecrawlDownloader(wrong, service.base).download(PAGE, str(tmp_path))
    assert "401" in str(info.value) or "nauthorized" in str(info.value)
    assert wrong not in shown_of_error(info.value)
    assert list(tmp_path.iterdir()) == []


class _Nested(pydantic.BaseModel):
    keep: int = 1
    gone: str | None = None


class _Answer(pydantic.BaseModel):
    html: str = HTML
    when: datetime.date = datetime.date(2024, 1, 2)
    deep: list[Any] = [1, {"t": datetime.time(1, 2)}]
    blob: bytes = b"x"
    tags: set[str] = {"a"}
    nested: _Nested = _Nested()
    nothing: str | None = None
    nan: float = float("nan")


def test_cleaning_keeps_only_encodable_fields():
    cleaned = HTMLFirecrawlDownloader(KEY, "http://127.0.0.1:9")._clean_firecrawl_response(_Answer())
    assert list(cleaned) == ["html", "nested", "nan"]
    assert cleaned["nested"] == {"keep": 1}


def test_client_settings(monkeypatch):
    seen = []
    monkeypatch.setattr(module, "Firecrawl", lambda **kw: seen.append(kw) or object())
    for url in (None, ""):
        HTMLFirecrawlDownloader(KEY, url)
    HTMLFirecrawlDownloader("", "http://self.hosted")
    assert seen == [{"api_key": KEY}, {"api_key": KEY}, {"api_key": "", "api_url": "http://self.hosted"}]
