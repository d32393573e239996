"""ZyteScrapeSpider: its settings, key and start requests, then real crawls
through scrapy-zyte-api against a Zyte-like API on loopback that checks the
key it is sent."""

from __future__ import annotations

import asyncio
import base64
import json
import sys
from pathlib import Path

import pytest
from scrapy import Request
from scrapy.crawler import Crawler
from scrapy.http import Response

from crawling import run_crawl
from file_server import Route
from vorn_tavrine.downloader.html.scraper.scraper.spiders import ScrapeSpider, ZyteScrapeSpider

SPIDER = "vorn_tavrine.downloader.html.scraper.scraper.spiders.zyte_scrape_spider:ZyteScrapeSpider"
KEY = "zyte-" + "k3y-0042"
# The item pipelines the class settings name, for this process and the crawl's child.
PIPELINES = str(Path(__file__).resolve().parents[3] / "zyte_pipelines")
sys.path.insert(0, PIPELINES)


def collect(spider) -> list:
    async def run():
        return [request async for request in spider.start()]
    return asyncio.run(run())


def test_settings_key_and_requests():
    assert issubclass(ZyteScrapeSpider, ScrapeSpider)
    s = ZyteScrapeSpider.custom_settings
    assert len(s) == 15 and s["ZYTE_API_TRANSPARENT_MODE"] is True and "ZYTE_API_KEY" not in s
    assert s["ITEM_PIPELINES"] == {"scraper.pipelines.item_processor_pipeline.ItemProcessorPipeline": 300,
                                   "scraper.pipelines.to_json_pipeline.ToJsonFilePipeline": 400}
    spider = ZyteScrapeSpider.from_crawler(Crawler(ZyteScrapeSpider), zyte_api_key="k",
                                           custom_settings={"ZYTE_API_KEY": "other"})
    assert spider.settings.get("ZYTE_API_KEY") == "k" and spider.settings.getpriority("ZYTE_API_KEY") == 30
    assert ZyteScrapeSpider.from_crawler(Crawler(ZyteScrapeSpider)).settings.get("ZYTE_API_KEY") in (None, "")
    first, second = collect(ZyteScrapeSpider(start_urls=["http://h/a", "file:///etc/passwd", "https://h/b"]))
    assert [r.url for r in (first, second)] == ["http://h/a", "https://h/b"]
    assert first.meta == {"zyte_api_automap": {"browserHtml": True}} and first.meta is not second.meta
    seen = []
    ZyteScrapeSpider(callback=lambda *pair: seen.append(pair)).parse(
        Response("http://h/x", body=b"%PDF", headers={"Content-Type": "application/pdf"}, request=Request("http://h/x")))
    assert seen == [("http://h/x", b"%PDF")]


def test_pipelines_that_cannot_be_loaded_stop_the_crawl_by_name(monkeypatch):
    monkeypatch.setattr(sys, "path", [p for p in sys.path if p != PIPELINES])
    for name in [n for n in sys.modules if n == "scraper" or n.startswith("scraper.")]:
        monkeypatch.delitem(sys.modules, name)
    with pytest.raises(ImportError, match=r"^The crawl cannot start: the item pipeline 'scraper\.pipelines\."
                                          r"item_processor_pipeline\.ItemProcessorPipeline' of ITEM_PIPELINES cannot "
                                          r"be loaded \(No module named 'scraper[a-z_.]*'\)\. Put its module 'scraper\."
                                          r"pipelines\.item_processor_pipeline' on the import path") as caught:
        ZyteScrapeSpider.from_crawler(Crawler(ZyteScrapeSpider), zyte_api_key="k")
    assert caught.value.name == "scraper.pipelines.item_processor_pipeline"
    # a host's own pipelines (or none) replace the class's
    for pipelines in ({}, {"scraper.pipelines.item_processor_pipeline.ItemProcessorPipeline": None,
                           "scraper.pipelines.to_json_pipeline.ToJsonFilePipeline": None}):
        spider = ZyteScrapeSpider.from_crawler(Crawler(ZyteScrapeSpider), zyte_api_key="k",
                                               custom_settings={"ITEM_PIPELINES": pipelines})
        assert spider.settings.get("ZYTE_API_KEY") == "k"


class ZyteLike:
    """POST /v1/extract: browser HTML of the requested URL; 401 unless the key is sent."""

    def __init__(self, server):
        self.asked = []
        auth = "Basic " + base64.b64encode(f"{KEY}:".encode()).decode()
        server.add("/v1/extract", Route(respond=self._respond, require={"Authorization": auth}))
        self.url = server.base + "/v1/"

    def _respond(self, request):
        body = json.loads(request[":body"])
        self.asked.append(body)
        html = f"<html><body><p>Dirender untuk {body['url']}</p></body></html>"
        return 200, json.dumps({"url": body["url"], "statusCode": 200, "browserHtml": html}).encode()


@pytest.fixture
def zyte(file_server):
    return ZyteLike(file_server)


def options(zyte, key, *urls):
    return {"start_urls": list(urls), "zyte_api_key": key,
            "custom_settings": {"ZYTE_API_URL": zyte.url, "RETRY_TIMES": 0, "ZYTE_API_RETRY_POLICY":
                                "zyte_api.zyte_api_retrying"}}


def test_a_crawl_through_the_api(zyte, tmp_path):
    crawl = run_crawl(SPIDER, options(zyte, KEY, "https://site.test/a", "file:///etc/passwd"), cwd=tmp_path,
                      extra_paths=[PIPELINES])
    (report,) = crawl.reports
    assert report.url == "https://site.test/a" and b"Dirender untuk https://site.test/a" in report.value
    assert [a["url"] for a in zyte.asked] == ["https://site.test/a"] and zyte.asked[0]["browserHtml"] is True
    assert KEY not in crawl.log


def test_a_refused_key(zyte, tmp_path):
    wrong = KEY[::-1]
    crawl = run_crawl(SPIDER, options(zyte, wrong, "https://site.test/b"), cwd=tmp_path,
                      extra_paths=[PIPELINES])
    assert crawl.reports == [] and zyte.asked == []
    assert wrong not in crawl.log
