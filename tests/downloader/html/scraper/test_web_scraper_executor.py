"""WebScraperExecutor: real crawls in a billiard child against a loopback
site, the Zyte key check, the connectivity probe, and a child that dies or
cannot send its result."""

from __future__ import annotations

import os
import signal
import sys

import pytest
from scrapy.spiders import SitemapSpider

from crawling import Site
from vorn_tavrine.downloader.html.exception import ZyteApiKeyNotProvidedException
from vorn_tavrine.downloader.html.scraper import web_scraper_executor as module
from vorn_tavrine.downloader.html.scraper.scraper.spiders import CrawlSitemapSpider, ScrapeSpider, ZyteScrapeSpider
from vorn_tavrine.downloader.html.scraper.web_scraper_executor import WebScraperExecutor

PAGE = b"<html><body><p>Halo</p></body></html>"


def executor(urls, **options):
    return WebScraperExecutor(urls, connectivity_check_url=None, **options)


def test_construction():
    e = WebScraperExecutor("http://h/a", allowed_domains=["h"])
    assert list(vars(e)) == ["results", "items", "kwargs", "spider", "connectivity_check_url"]
    assert e.spider is ScrapeSpider and e.kwargs == {"allowed_domains": ["h"], "start_urls": ["http://h/a"]}
    assert e.connectivity_check_url == module.DEFAULT_CONNECTIVITY_CHECK_URL == "https://www.google.com"
    caller = {"spider_type": CrawlSitemapSpider, "start_urls": ["kept"]}
    s = WebScraperExecutor(["http://h/sitemap.xml"], **caller)
    assert issubclass(s.spider, SitemapSpider)
    assert s.kwargs["sitemap_urls"] == ["http://h/sitemap.xml"] and s.kwargs["start_urls"] == ["kept"]
    assert "callback" not in caller
    for bad in (None, "ScrapeSpider"):
        with pytest.raises(TypeError):
            WebScraperExecutor([], spider_type=bad)


def test_collector_keeps_non_empty_items_in_first_report_order():
    e = executor([])
    for url, item in [("a", b"1"), ("b", b""), ("c", None), ("a", b"2"), ("d", ValueError("x")), ("e", "")]:
        e._crawler_results(url, item)
    assert list(e.items) == ["a", "d"] and e.items["a"] == b"2"


def test_a_real_crawl_in_a_child(site: Site):
    page = site.add("/ex/page", PAGE)
    pdf = site.add("/ex/pdf", b"%PDF", content_type=b"application/pdf")
    e = executor([page, pdf, "http://127.0.0.1:1/down"], custom_settings={"RETRY_TIMES": 0, "LOG_LEVEL": "ERROR"})
    assert e.get_url_content_pairs() == [(page, PAGE)]
    assert e.items == {}  # filled in the child only
    other = site.add("/ex/other", PAGE)
    e.kwargs["start_urls"] = [other]
    assert e.get_url_content_pairs() == [(other, PAGE)]
    assert executor([], custom_settings={"LOG_LEVEL": "ERROR"}).get_url_content_pairs() == []


def test_zyte_key_and_probe(monkeypatch):
    class Zyte(ScrapeSpider):
        name = "zyte_stand_in"
    monkeypatch.setattr(module, "ZyteScrapeSpider", Zyte)
    probes = []
    monkeypatch.setattr(WebScraperExecutor, "_is_connected_to_internet", lambda self: probes.append(1) or False)
    for options in ({}, {"zyte_api_key": None}):
        with pytest.raises(ZyteApiKeyNotProvidedException, match="Zyte API Key not provided."):
            WebScraperExecutor(["http://h/"], spider_type=Zyte, **options).get_url_content_pairs()
    assert probes == []
    e = WebScraperExecutor(["http://h/"], spider_type=Zyte, zyte_api_key="")
    assert e.get_url_content_pairs() == [] and probes == [1] and "callback" not in e.kwargs


def test_probe_address_is_a_setting(file_server):
    from file_server import Route
    url = file_server.add("/probe", Route(statuses=[503]))
    assert WebScraperExecutor([], connectivity_check_url=url)._is_connected_to_internet() is True
    assert WebScraperExecutor([], connectivity_check_url="http://127.0.0.1:1/")._is_connected_to_internet() is False
    assert executor([])._is_connected_to_internet() is True


class _Dies(ScrapeSpider):
    name = "dies"

    def parse(self, response, **kwargs):
        os.kill(os.getpid(), signal.SIGKILL)


class _Unpicklable(ScrapeSpider):
    name = "unpicklable"

    def parse(self, response, **kwargs):
        self.callback(response.url, lambda: None)


class _Speechless:
    """An item whose transfer fails with an error without text, as a MemoryError does."""

    def __reduce__(self):
        raise MemoryError()


class _UnpicklableWithoutText(ScrapeSpider):
    name = "unpicklable_without_text"

    def parse(self, response, **kwargs):
        self.callback(response.url, _Speechless())


@pytest.mark.parametrize(("spider", "message"), [
    (_Dies, r"ended with signal 9 .* without sending a result"),
    (_Unpicklable, "cannot be sent to the calling process"),
    (_UnpicklableWithoutText, "^The crawl's result cannot be sent to the calling process: MemoryError$"),
])
def test_a_child_without_a_result_ends_the_call(site: Site, spider, message):
    page = site.add(f"/ex/{spider.name}", PAGE)
    with pytest.raises(RuntimeError, match=message):
        executor([page], spider_type=spider, custom_settings={"LOG_LEVEL": "ERROR"}).get_url_content_pairs()


class BrokenPipelineSpider(ScrapeSpider):
    name = "broken_pipeline"
    custom_settings = {"ITEM_PIPELINES": {"nowhere_to_be_found.pipelines.Pipeline": 300}, "LOG_LEVEL": "CRITICAL"}


@pytest.mark.parametrize("spider, error, text", [
    (ZyteScrapeSpider, ImportError, r"the item pipeline 'scraper\.pipelines\.item_processor_pipeline\."
                                     r"ItemProcessorPipeline' .* module 'scraper\.pipelines\.item_processor_pipeline'"),
    (BrokenPipelineSpider, ModuleNotFoundError, "nowhere_to_be_found"),
])
def test_a_crawl_that_cannot_start_raises(monkeypatch, spider, error, text):
    # nothing provides the pipeline modules here (the Zyte spider's tests put theirs on the path)
    monkeypatch.setattr(sys, "path", [p for p in sys.path if "zyte_pipelines" not in p])
    for name in [n for n in sys.modules if n == "scraper" or n.startswith("scraper.")]:
        monkeypatch.delitem(sys.modules, name)
    e = executor(["http://127.0.0.1:1/"], spider_type=spider, zyte_api_key="k",
                 custom_settings={"LOG_LEVEL": "CRITICAL"})
    with pytest.raises(error, match=text):
        e.get_url_content_pairs()
