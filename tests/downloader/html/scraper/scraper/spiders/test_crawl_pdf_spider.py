"""CrawlPDFSpider: its requests, file names and page handling in process, then one real crawl that
prints pages with Chromium, in a browser context with fewer pages than the crawl has start pages,
pages that are not HTML, failed prints and failed requests."""

from __future__ import annotations

import asyncio
import errno
import hashlib
import logging
import re
from pathlib import Path

import pymupdf
import pytest
from scrapy.http import HtmlResponse, Request, TextResponse

from crawling import Crawl, Site, browser_settings, run_crawl
from vorn_tavrine.downloader.html.scraper.scraper.spiders import CrawlBaseSpider, CrawlPDFSpider
from vorn_tavrine.downloader.html.utils import clean_url

SPIDER = "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_pdf_spider:CrawlPDFSpider"


def pdf_name(url: str) -> str:
    return f"{clean_url(url)[:60]}_{hashlib.sha256(url.encode()).hexdigest()[:12]}.pdf"


class FakePage:
    """A browser page that prints a small file and counts its closes."""

    def __init__(self, fail: Exception | None = None) -> None:
        self.fail, self.printed, self.closes = fail, [], 0

    def is_closed(self) -> bool:
        return self.closes > 0

    async def pdf(self, **kwargs) -> None:
        if self.fail:
            raise self.fail
        self.printed.append(kwargs)
        Path(kwargs["path"]).write_bytes(b"%PDF-1.4 fake")

    async def close(self) -> None:
        self.closes += 1


def response_with(page: FakePage | None, content_type: bytes = b"text/html", url: str = "http://a/doc",
                  cls=HtmlResponse):
    meta = {} if page is None else {"playwright_page": page}
    request = Request(url, meta=meta)
    return cls(url, body=b"<p>doc</p>", headers={"Content-Type": content_type}, request=request)


def handle(spider, response):
    return asyncio.run(spider.parse_web(response))


@pytest.fixture
def reports():
    return []


@pytest.fixture
def spider(reports):
    return CrawlPDFSpider(callback=lambda url, item: reports.append((url, item)))


def test_class_takes_the_base_settings_and_rule():
    assert issubclass(CrawlPDFSpider, CrawlBaseSpider) and CrawlPDFSpider.name == "crawl_pdf_spider"
    assert CrawlPDFSpider.custom_settings is CrawlBaseSpider.custom_settings
    assert CrawlPDFSpider.rules is CrawlBaseSpider.rules
    spider = CrawlPDFSpider()
    assert spider._rules[0].callback == spider.parse_web
    assert spider._rules[0].process_request == spider.add_playwright


def assert_page_meta(meta, spider):
    assert list(meta) == ["playwright", "playwright_include_page", "playwright_page_methods"]
    assert meta["playwright"] is True and meta["playwright_include_page"] is True
    (method,) = meta["playwright_page_methods"]
    assert (method.method, method.args) == ("wait_for_timeout", (5000,))


def test_browser_requests_hand_over_their_page_and_close_it_on_failure():
    spider = CrawlPDFSpider(start_urls=["http://a/1", "http://a/2"])

    async def collect():
        return [r async for r in spider.start()]

    requests = asyncio.run(collect())
    assert [r.url for r in requests] == ["http://a/1", "http://a/2"]
    for request in requests:
        assert_page_meta(request.meta, spider)
        assert request.callback is None and request.errback == spider.errback
    rule_request = Request("http://a/x", meta={"rule": 0})
    assert spider.add_playwright(rule_request, None) is rule_request
    assert_page_meta({k: v for k, v in rule_request.meta.items() if k != "rule"}, spider)
    assert rule_request.errback == spider.errback


def test_html_page_is_printed_closed_and_reported(spider, reports, tmp_path, monkeypatch, caplog):
    monkeypatch.chdir(tmp_path)
    page = FakePage()
    response = response_with(page, b"text/html; charset=utf-8")
    with caplog.at_level(logging.INFO, logger="crawl_pdf_spider"):
        assert handle(spider, response) is None
    ((name,),) = [tuple(printed.values()) for printed in page.printed]
    assert page.closes == 1
    assert re.fullmatch(r"\." + re.escape(pdf_name("http://a/doc")) + r"\.\w+\.tmp", name)  # renamed when done
    assert [p.name for p in tmp_path.iterdir()] == [pdf_name("http://a/doc")]
    assert (tmp_path / pdf_name("http://a/doc")).read_bytes().startswith(b"%PDF")
    assert reports == [("http://a/doc", b"<p>doc</p>")]
    assert [r.getMessage() for r in caplog.records] == ["Saved PDF for http://a/doc"]


@pytest.mark.parametrize(("content_type", "cls"), [
    (b"text/plain", TextResponse), (b"application/pdf", HtmlResponse), (b"TEXT/HTML", HtmlResponse),
])
def test_other_pages_are_reported_empty_and_their_page_released(spider, reports, tmp_path, monkeypatch,
                                                               content_type, cls):
    monkeypatch.chdir(tmp_path)
    page = FakePage()
    handle(spider, response_with(page, content_type, cls=cls))
    assert reports == [("http://a/doc", b"")]
    assert page.printed == [] and page.closes == 1 and list(tmp_path.iterdir()) == []


def test_failed_print_is_the_pages_only_report(spider, reports, tmp_path, monkeypatch, caplog):
    monkeypatch.chdir(tmp_path)
    page = FakePage(fail=OSError("disk full"))
    with caplog.at_level(logging.INFO, logger="crawl_pdf_spider"):
        handle(spider, response_with(page))
    ((url, error),) = reports
    assert url == "http://a/doc" and isinstance(error, OSError) and str(error) == "disk full"
    assert [r.getMessage() for r in caplog.records] == ["Failed to parse web: disk full"]
    assert page.closes == 1  # released all the same


class FullDiskPage(FakePage):
    """A print into a folder that fills up: the first 4,096 bytes of the PDF are written, then the
    write fails, as the browser library's write of a printed page does on a full disk."""

    async def pdf(self, **kwargs) -> None:
        self.printed.append(kwargs)
        with open(kwargs["path"], "wb") as file:
            file.write(b"%PDF-1.7\n" + b"0" * 4087)
        await asyncio.sleep(0)  # the other pages print meanwhile
        raise OSError(errno.ENOSPC, "No space left on device")


def test_prints_that_fill_the_disk_leave_no_file_under_the_pages_name(spider, reports, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    urls = [f"http://a/doc-{i}" for i in range(6)]
    earlier = b"%PDF-1.4 earlier print %%EOF"
    (tmp_path / pdf_name(urls[0])).write_bytes(earlier)
    pages = [FullDiskPage() if i % 2 == 0 else FakePage() for i in range(len(urls))]

    async def crawl():  # several pages in the middle of printing at once
        await asyncio.gather(*(spider.parse_web(response_with(page, url=url)) for page, url in zip(pages, urls)))

    asyncio.run(crawl())
    files = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    assert files == {pdf_name(urls[0]): earlier, **{pdf_name(u): b"%PDF-1.4 fake" for u in urls[1::2]}}
    failed = {url: item for url, item in reports if isinstance(item, OSError)}
    assert set(failed) == set(urls[::2]) and all(e.errno == errno.ENOSPC for e in failed.values())
    assert all(page.closes == 1 for page in pages)


@pytest.mark.parametrize("earlier", ["private", "linked"])
def test_a_new_print_over_an_earlier_one_keeps_what_a_plain_write_keeps(spider, tmp_path, monkeypatch, earlier):
    monkeypatch.chdir(tmp_path)
    path = tmp_path / pdf_name("http://a/doc")
    path.write_bytes(b"%PDF-1.4 earlier print %%EOF")
    if earlier == "private":
        path.chmod(0o600)
    else:
        (tmp_path / "other-name.pdf").hardlink_to(path)
    handle(spider, response_with(FakePage()))
    assert path.read_bytes() == b"%PDF-1.4 fake"
    if earlier == "private":
        assert path.stat().st_mode & 0o777 == 0o600  # the mode of the file it replaced
    else:
        assert (tmp_path / "other-name.pdf").read_bytes() == b"%PDF-1.4 fake"  # written in place
        assert sorted(p.name for p in tmp_path.iterdir()) == sorted([path.name, "other-name.pdf"])


def test_failing_callback_leaves_the_file_and_gets_the_error(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    calls = []

    def callback(url, item):
        calls.append(item)
        if len(calls) == 1:
            raise RuntimeError("no room")

    page = FakePage()
    handle(CrawlPDFSpider(callback=callback), response_with(page))
    assert calls[0] == b"<p>doc</p>" and isinstance(calls[1], RuntimeError) and len(calls) == 2
    assert (tmp_path / pdf_name("http://a/doc")).exists() and page.closes == 1


def test_html_response_without_its_page_reports_the_error(spider, reports):
    handle(spider, response_with(None))
    ((_, error),) = reports
    assert isinstance(error, KeyError)


def test_start_page_is_released_and_not_reported(spider, reports):
    page = FakePage()
    assert asyncio.run(spider.parse_start_url(response_with(page))) is None
    assert page.closes == 1 and reports == []


@pytest.mark.parametrize(("url", "stem"), [
    ("http://h/a", "http_h_a"),
    ("https://example.org/path/page?q=1:2", "https_example.org_path_page_q=1_2"),
    ("https://example.org/" + "x" * 80, ("https_example.org_" + "x" * 80)[:60]),
])
def test_file_name_is_the_cut_stem_and_a_digest_of_the_whole_url(url, stem, spider, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    page = FakePage()
    handle(spider, response_with(page, url=url))
    (name,) = [p.name for p in tmp_path.iterdir()]
    assert re.fullmatch(re.escape(stem) + r"_[0-9a-f]{12}\.pdf", name)
    assert name == pdf_name(url)


def test_urls_that_agree_in_their_first_sixty_characters_get_their_own_files(spider, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    base = "https://example.org/" + "reports/" * 6
    urls = [base + "2024?page=1", base + "2024?page=2", base.replace("/", "?") + "2024?page=1"]
    assert len({clean_url(u)[:60] for u in urls}) == 1
    for url in urls:
        handle(spider, response_with(FakePage(), url=url))
    assert len(list(tmp_path.iterdir())) == 3


# -------------------------------------------------------------- real crawl --

# The browser context holds 3 pages; each kind of page the spider does not print (start pages, pages
# that are not HTML, failed prints, failed requests) comes once more than that, so any one kind
# left open would stall the crawl.
PAGES_PER_CONTEXT = 3
START_PAGES = EACH_KIND = PAGES_PER_CONTEXT + 1


def build_site(site: Site) -> tuple[list[str], list[str]]:
    script = "document.body.insertAdjacentHTML('beforeend', '<p>painted-' + 'by-script</p>')"
    long_a = "/archive/" + "reports-of-the-year/" * 3 + "index?page=1"
    long_b = long_a.replace("page=1", "page=2")
    printed = ["/doc-a", "/doc-b", long_a, long_b, "/refuse"]
    unprinted = [f"/{kind}-{i}" for kind in ("text", "missing", "unprintable") for i in range(EACH_KIND)]
    starts = [site.html(f"/start-{i}", *printed, *unprinted) for i in range(START_PAGES)]
    site.html("/doc-a", "/deeper", script=script)
    site.html("/doc-b", "/deeper")
    site.html(long_a)
    site.html(long_b)
    site.html("/refuse")
    site.html("/deeper")
    for i in range(EACH_KIND):
        site.html(f"/unprintable-{i}")
        site.add(f"/text-{i}", b"plain words", content_type=b"text/plain")
    return starts, printed


@pytest.fixture(scope="module")
def crawl(site: Site, tmp_path_factory) -> tuple[Crawl, Path, list[str]]:
    starts, printed = build_site(site)
    cwd = tmp_path_factory.mktemp("pdf-crawl")
    for i in range(EACH_KIND):
        (cwd / pdf_name(site.url(f"/unprintable-{i}"))).mkdir()  # the print cannot write its file
    options = {"start_urls": starts,
               "custom_settings": browser_settings(PLAYWRIGHT_MAX_PAGES_PER_CONTEXT=PAGES_PER_CONTEXT)}
    result = run_crawl(SPIDER, options, cwd=cwd, timeout=240, raise_on=[site.url("/refuse")])
    return result, cwd, printed


def test_crawl_ends_although_every_kind_of_unprinted_page_outnumbers_the_browser_pages(crawl, site: Site):
    result, _, _ = crawl
    assert result.finish_reason == "finished"
    assert all(site.fetches(f"/missing-{i}") for i in range(EACH_KIND))  # failed requests (404)


def test_crawl_prints_each_linked_html_page_to_its_own_file(crawl, site: Site):
    result, cwd, printed = crawl
    files = {p.name for p in cwd.glob("*.pdf") if p.is_file()}
    assert files == {pdf_name(site.url(path)) for path in printed}
    for path in printed:
        assert f"Saved PDF for {site.url(path)}" in result.log
    with pymupdf.open(cwd / pdf_name(site.url("/doc-a"))) as doc:
        assert "painted-by-script" in doc[0].get_text()  # printed after the page's script ran


def test_crawl_reports_linked_pages_only(crawl, site: Site):
    result, _, _ = crawl
    reported = {url.removeprefix(site.root) for url in result.urls}
    others = {f"/{kind}-{i}" for kind in ("text", "unprintable") for i in range(EACH_KIND)}
    assert reported == set(crawl[2]) | others  # no start page, no 404
    assert site.fetches("/deeper") == []  # printed pages are not searched for links
    for i in range(EACH_KIND):
        (text,) = result.items(site.url(f"/text-{i}"))
        assert (text.kind, text.value) == ("bytes", b"")


def test_crawl_reports_print_and_callback_failures(crawl, site: Site):
    result, cwd, _ = crawl
    for i in range(EACH_KIND):
        (unprintable,) = result.items(site.url(f"/unprintable-{i}"))
        assert unprintable.kind == "error" and unprintable.value[0] == "IsADirectoryError"
        assert f"Saved PDF for {site.url(f'/unprintable-{i}')}" not in result.log
    first, second = result.items(site.url("/refuse"))
    assert first.kind == "bytes" and second.kind == "error"
    assert (cwd / pdf_name(site.url("/refuse"))).is_file()
    assert result.log.count("Failed to parse web: ") == EACH_KIND + 1
