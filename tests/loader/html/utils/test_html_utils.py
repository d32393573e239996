"""Downloaded-HTML files, page-head metadata, the title element and relative addresses."""

from __future__ import annotations

import copy
import json
import logging
import re
from datetime import datetime
from unittest import mock

import pytest
from corpus import CORPUS, corpus_files
from scrapy.http import HtmlResponse

from vorn_tavrine.loader.html.exception import HtmlLoadException
from vorn_tavrine.loader.html.utils import html_utils
from vorn_tavrine.loader.html.utils.html_utils import (
    extract_html_head,
    extract_html_title_tag,
    is_html_content,
    is_html_json,
    read_html_json,
    resolve_relative_url,
)
from vorn_tavrine.model import Element, ElementMetadata

LOGGER = "vorn_tavrine.loader.html.utils.html_utils"
GIVEN = {"source": "https://example.org/page", "source_type": "html", "loaded_datetime": "2024-01-02 03:04:05"}


def response(head="", body="", url="https://example.org/articles/news/1"):
    return HtmlResponse(url=url, body=f"<html><head>{head}</head><body>{body}</body></html>", encoding="utf-8")


def test_module_members():
    assert (html_utils.CONTENT_KEY, html_utils.ELEMENT_METADATA_KEY) == ("content", "element_metadata")
    assert html_utils.logger.name == LOGGER


@pytest.mark.parametrize(
    ("content", "result"),
    [("<HTML><BODY></BODY></HTML>", True), ("<html><body>", False), ("</html> then <html", True), ("<div/>", False)],
)
def test_is_html_content(content, result):
    assert is_html_content(content) is result


@pytest.mark.parametrize(
    ("data", "result"),
    [
        ({"content": "", "element_metadata": {"source_type": "html"}}, True),
        ({"content": "<p/>", "element_metadata": {"source_type": "HTML"}}, False),
        ({"content": [{"a": 1}], "element_metadata": {"source_type": "html"}}, False),
        ([{"content": "", "element_metadata": {"source_type": "html"}}], False),
        ({"content": "", "element_metadata": None}, False),
        ({"element_metadata": {"source_type": "html"}}, False),
        ("text", False),
        (None, False),
    ],
)
def test_is_html_json(data, result):
    assert is_html_json(data) is result


def test_read_html_json_gives_content_and_metadata(tmp_path):
    record = {"metadata": {"statusCode": 200}, "element_metadata": dict(GIVEN, extra="x"), "content": "<html></html>"}
    path = tmp_path / "page_1234abcd.json"
    path.write_text(json.dumps(record, indent=4), encoding="utf-8")
    content, metadata = read_html_json(str(path))
    assert content == "<html></html>" and metadata == dict(GIVEN, extra="x")


@pytest.mark.parametrize(
    ("data", "message"),
    [
        (None, "Failed to read {} as a downloaded HTML JSON: "),
        (b"{not json", "Failed to read {} as a downloaded HTML JSON: "),
        (b"\xff\xfe{}", "Failed to read {} as a downloaded HTML JSON: "),
        (b"[" * 100_000 + b"]" * 100_000, "Failed to read {} as a downloaded HTML JSON: "),
        (b"[1, 2]", "The JSON file {} does not hold the HTML content and the element metadata."),
        (b'{"element_metadata": {"source_type": "html"}}',
         "The JSON file {} does not hold the HTML content and the element metadata."),
    ],
)
def test_read_html_json_rejects_with_a_warning(tmp_path, caplog, data, message):
    path = tmp_path / "x.json"
    if data is not None:
        path.write_bytes(data)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert read_html_json(str(path)) is None
    [record] = [r for r in caplog.records if r.name == LOGGER]
    assert record.levelno == logging.WARNING and record.getMessage().startswith(message.format(path))


def test_read_html_json_of_a_directory_and_a_nul_path(tmp_path, caplog):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert read_html_json(str(tmp_path)) is None
        assert read_html_json("a\0b.json") is None
    assert len(caplog.records) == 2


HEAD = ('<meta charset="utf-8"><meta property="og:title" content="OG"><meta name="description" content="D">'
        '<meta http-equiv="refresh" content="30"><meta name="keywords"><meta property="p" name="n" content="both">'
        '<title>  Page title  </title>')


def test_head_without_given_metadata():
    before = datetime.now().replace(microsecond=0)
    metadata = extract_html_head(response(HEAD), None)
    assert isinstance(metadata, ElementMetadata)
    dumped = metadata.model_dump()
    assert list(dumped) == ["source", "source_type", "loaded_datetime", "charset", "og:title", "description",
                            "refresh", "p", "title"]
    assert dumped["source"] == "https://example.org/articles/news/1" and dumped["source_type"] == "html"
    assert (dumped["charset"], dumped["og:title"], dumped["description"], dumped["refresh"], dumped["p"]) == (
        "utf-8", "OG", "D", "30", "both")
    assert dumped["title"] == "Page title"
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", dumped["loaded_datetime"])
    assert datetime.strptime(dumped["loaded_datetime"], "%Y-%m-%d %H:%M:%S") >= before
    assert extract_html_head(response(HEAD), {}).model_dump().keys() == dumped.keys()


def test_head_over_given_metadata_keeps_the_callers_record():
    head = ('<meta name="source" content="evil"><meta name="source_type" content="pdf">'
            '<meta name="loaded_datetime" content="never"><meta name="lang" content="id"><title>T</title>')
    given = dict(GIVEN, title="old", lang="en")
    metadata = extract_html_head(response(head), given)
    assert metadata.model_dump() == dict(GIVEN, title="T", lang="id")
    assert given == dict(GIVEN, title="old", lang="en")  # the caller's mapping is not changed


@pytest.mark.parametrize(
    ("title", "expected"), [("<title> x </title>", "x"), ("<title>   </title>", ""), ("", None)]
)
def test_title_handling(title, expected):
    dumped = extract_html_head(response(title), None).model_dump()
    assert dumped.get("title") == expected
    kept = extract_html_head(response(title), dict(GIVEN, title="given")).model_dump()["title"]
    assert kept == (expected if expected is not None else "given")


@pytest.mark.parametrize("missing", ["source_type", "source", "loaded_datetime"])
def test_given_metadata_without_a_required_key(missing):
    given = {k: v for k, v in GIVEN.items() if k != missing}
    with pytest.raises(HtmlLoadException) as caught:
        extract_html_head(response(), given)
    assert caught.value.message == ("Failed to get metadata from response: element_metadata should contain "
                                    "source_type, source, and loaded_datetime")
    assert isinstance(caught.value.__cause__, HtmlLoadException)


def test_invalid_record_is_wrapped():
    with pytest.raises(HtmlLoadException, match="^Failed to get metadata from response: ") as caught:
        extract_html_head(response(), dict(GIVEN, source=5))
    assert caught.value.__cause__ is not None


def test_title_element():
    metadata = extract_html_head(response("<title>Hello</title>"), GIVEN)
    [element] = extract_html_title_tag(metadata)
    assert isinstance(element, Element) and element.text == "Hello" and element.structure == "title"
    assert element.metadata.model_dump() == dict(GIVEN, title="Hello", html_tags=["title"])
    assert "html_tags" not in metadata.model_dump()


def test_title_element_owns_its_record():
    metadata = ElementMetadata(**GIVEN, title="T", nested={"a": [1, {"b": 2}]})
    expected = metadata.model_copy(deep=True)
    [element] = extract_html_title_tag(metadata)
    [through_deepcopy] = mock.patch.object(html_utils, "deepcopy", lambda value: copy.deepcopy(value))(
        extract_html_title_tag)(metadata)
    assert element.metadata.model_dump() == through_deepcopy.metadata.model_dump()
    assert element.metadata.model_fields_set == through_deepcopy.metadata.model_fields_set
    element.metadata.nested["a"][1]["b"] = 9
    assert metadata == expected


@pytest.mark.parametrize("metadata", [ElementMetadata(**GIVEN), ElementMetadata(**GIVEN, title=5)])
def test_no_title_element(metadata):
    assert extract_html_title_tag(metadata) == []



class OwnMetadata(ElementMetadata):
    pass


@pytest.mark.parametrize("metadata", [
    ElementMetadata(**GIVEN),
    ElementMetadata(**GIVEN, title=None),
    ElementMetadata(**GIVEN, title=""),
    ElementMetadata(**GIVEN, name="x", nested={"a": [1]}),
    OwnMetadata(**GIVEN),
    OwnMetadata(**GIVEN, title="T"),
])
def test_title_element_as_through_a_replaced_deepcopy(metadata):
    copies = []

    def deepcopy(value):
        copies.append(value)
        return copy.deepcopy(value)

    through = mock.patch.object(html_utils, "deepcopy", deepcopy)(extract_html_title_tag)(metadata)
    assert copies == [metadata]
    assert [e.model_dump() for e in extract_html_title_tag(metadata)] == [e.model_dump() for e in through]

BASE = "https://example.org/articles/news/news_id"


@pytest.mark.parametrize(
    ("url", "base", "resolved"),
    [
        ("image.png", BASE, "https://example.org/articles/news/image.png"),
        ("folder/image.png", BASE, "https://example.org/articles/news/folder/image.png"),
        ("../image.png", BASE, "https://example.org/articles/image.png"),
        ("/image.png", BASE, "https://example.org/image.png"),
        ("?q=1", BASE, "https://example.org/articles/news/news_id?q=1"),
        ("#top", BASE, "https://example.org/articles/news/news_id#top"),
        ("", BASE, BASE),
        ("//cdn.example.net/x.png", BASE, "//cdn.example.net/x.png"),
        ("data:image/png;base64,AAAA", BASE, "data:image/png;base64,AAAA"),
        ("mailto:a@b.c", BASE, "mailto:a@b.c"),
        ("https://other.net/a", BASE, "https://other.net/a"),
        ("image.png", "", "image.png"),
        ("image.png", "page.html", "image.png"),
        ("image.png", "/local/dir/page.html", "image.png"),
    ],
)
def test_resolve_relative_url(url, base, resolved):
    assert resolve_relative_url(url, base) == resolved


def test_resolve_relative_url_lets_parse_errors_through():
    with pytest.raises(ValueError):
        resolve_relative_url("http://[::1/x", BASE)


# The page test looks for the two tags with their ASCII letters folded; the
# library lower-cases the whole text. Both agree on any text.
@pytest.mark.parametrize("content", [
    "<HtMl lang='x'>ü</hTmL>", "<html>", "</html><html", "<ＨＴＭＬ></ＨＴＭＬ>", "<İhtml></html>", "<\u0130TML></html>",
    "<html\ud800></html>", "", "<htm l></html>", "<<html</html>>", "x" * 1000 + "<HTML" + "é" * 5 + "</HTML>",
    "<html></htmL\u212a>", "K<hTml>\u212a</HTML>",
])
def test_is_html_content_agrees_with_lower(content):
    lowered = content.lower()
    assert is_html_content(content) is ("<html" in lowered and "</html>" in lowered)


# Addresses with a plain scheme are kept as they are without asking the URL
# library; the handlers' answer equals the module function's on every kind of
# address, those the library refuses included.
URLS = ["https://a.example/x", "HTTP://A.example/x", "javascript:void(0)", "mailto:a@b.example", "a:b", "1http://x",
        "ht\ttp://x/y", " http://x", "http://[::1", "http://[::1]/p", "//host/path", "/p", "p?q#f",
        "data:image/png;base64,AAAA", "ünï://x", "h\u00fcttp://x", "c:\\path", "+x:y", "x+y-z.w:q", ":nothing", "",
        "http:", "http://ex\uff0eample/", "https://a.example/\u00e9", "x:\n", "tel:+1 234", "urn:isbn:1", "s3:/b",
        "a/b", "a//b", "./a", "../a", "../../../../a", "a/./b/../c", "/a//b", "/a/./b/..", "..", ".", "a/", "/",
        "x.html", "dir/", "%20a", "a b", "a~b!$&'()*+,=@", "/a/b/", "//", "///x", "a;p", "a?q", "#f", "/..", "a\\b",
        "\u00e9/x", "?q=1", "#frag", "#", "?", "/p?x=a:b#c:d", "p?q#f", "../p?#", "a#b?c", "/rfcdiff?url2=x-04.txt&a=b",
        "#section-4", "?only#and", ";p", "a:b?c", "/a/b:c", "./?x", "a?b;c", "a#b;c"]
BASES = ["https://example.org/articles/news/1", "https://example.org", "https://example.org/dir/", "HTTPS://Ex.ORG/a/b",
         "http://user@host:8080/a/b;p?q#f", "ftp://h/x/y", "https://example.org/a//b/", "https://ex.org/a/../b/./c",
         "https://ex.org?q", "relative/base", "", "https://[::1]:8/a/b", "https://ex.org/d/p;par?bq=1#bf",
         "https://ex.org/d/?bq", "https://ex.org#f"]


@pytest.mark.parametrize("base", BASES)
@pytest.mark.parametrize("url", URLS)
def test_image_address_resolved_as_the_module_resolves_it(url, base):
    from parsel import Selector

    from vorn_tavrine.loader.html.flat import html_flat_base_handler as bh
    from vorn_tavrine.model import ElementMetadata

    head = ElementMetadata(source=base, source_type="html", loaded_datetime="2024-05-06 07:08:09")
    img = Selector(text="<html><body><img alt='a'></body></html>").css("img")[0]
    img.root.set("src", url)
    try:
        expected = resolve_relative_url(url, head.source)
    except ValueError as error:
        with pytest.raises(ValueError, match=str(error)):
            bh._handle_img(img, head)
        return
    out = bh._handle_img(img, head)
    assert [e.metadata.media[0]["media_content"] for e in out] == ([expected] if url else [])


# Heads whose meta tags and titles the page's tree gives directly: the record
# must be what the response's queries give.
ODD_HEADS = {
    "plain": "<html><head><title> A </title><meta name='n' content='c'></head><body><p>x</p></body></html>",
    "no head": "<p>x</p><title>late</title><meta name='a' content='b'>",
    "two titles": "<title></title><title>second</title><p>x</p>",
    "title with markup": "<title>a &amp; <b>b</b> &lt;c&gt;</title>",
    "empty title": "<html><head><title></title></head></html>",
    "metas": ("<head><meta charset='latin-1' name='x' content='y'><meta content='only'><meta name='dup' content='1'>"
              "<meta name='dup' content='2'><meta property='og:t' name='n' content='p'><meta http-equiv='r' "
              "content='5'><meta name='source' content='page'><meta name='title' content='meta'></head>"),
    "meta outside head": "<body><meta name='b' content='body'><head><meta name='h' content='late'></head></body>",
    "svg title": "<body><svg><title>icon</title></svg><p>x</p></body>",
    "unicode": "<title>\u00e9t\u00e9 \u2603</title><meta name='\u00e9' content='\u2603'>",
    "empty": "",
}


class _ThroughTheQueries(HtmlResponse):
    """A response of its own class: the head is read through its `css`."""


@pytest.mark.parametrize("given", [None, GIVEN], ids=["no record", "caller's record"])
@pytest.mark.parametrize("name", sorted(ODD_HEADS) + [p.name for p in corpus_files("html", "*.html")])
def test_head_from_the_tree_as_through_the_queries(name, given):
    text = ODD_HEADS[name] if name in ODD_HEADS else (CORPUS / "html" / name).read_text(encoding="utf-8")
    kw = dict(url="https://example.org/p", body=text, encoding="utf-8")

    def head(cls):
        try:
            return extract_html_head(cls(**kw), dict(given) if given else None).model_dump()
        except HtmlLoadException as error:
            return str(error)
    direct, through = head(HtmlResponse), head(_ThroughTheQueries)
    if given is None and isinstance(direct, dict):
        direct.pop("loaded_datetime"), through.pop("loaded_datetime")
    assert direct == through
