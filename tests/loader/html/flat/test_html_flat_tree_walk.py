"""The flat loader's tree walk (taken while every step is the modules' own) gives what the general walk gives.

Both fold with the merger's one set of folds: the general walk on `Element` records through the merger's
handlers, the tree walk on its drafts, so these tests are the round trip of the handlers' adapters.
The general walk is forced by wrapping one base handler in a function that calls it, which makes the handlers
no longer the module's own. Outputs are compared as their reprs (key order, value types and all), with media ids
drawn from a counter so that both walks draw the same ones; failures by type and message, cause by cause.
"""

from __future__ import annotations

import datetime
import itertools
import logging
import uuid
from unittest import mock

import pytest
from corpus import corpus_files
from html_pages import random_pages

from vorn_tavrine.loader.html import HTMLFlatLoader
from vorn_tavrine.loader.html.flat import html_flat_base_handler
from vorn_tavrine.loader.html.utils import html_utils
from vorn_tavrine.loader.html.utils.removed_components import RemovedComponents

PAGES = corpus_files("html", "*.html")
HEAD = {"source": "https://example.org/dir/page.html", "source_type": "html", "loaded_datetime": "2024-01-02 03:04:05"}

SVG = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4' fill='red'/></svg>"
AWKWARD = {
    "comments and instructions": "<p>a<!-- c -->b<?pi x?>c</p><!-- top --> tail <div><!--only--></div>",
    "entities": "<p>&amp; &lt;b&gt; &#x4e2d;&nbsp;x &unknown; &#0; &#xD800;</p>",
    "nested inline": "<p>a <b>b <i>c <u>d</u> e</i></b> f</p><span><em> </em></span>",
    "empty and white text": "<div>   </div><p> </p><p></p><div>\n\t x \u00a0 y \u2003</div><h2>  </h2>",
    "line breaks": "<p>one<br>two<br><br>three</p><br><li>x<br></li><td>a<br>b</td>",
    "lists": "<ul><li>one</li><li>two\nlines<ol><li>a</li><li>b<br>c</li></ol></li></ul><ol></ol><ul>stray</ul>"
             "<ol>" + "".join(f"<li>{i}</li>" for i in range(12)) + "</ol>",
    "tables": "<table><tr><th>h</th><th>k</th></tr><tr><td rowspan=2>a</td><td>b<img src='/t.png'></td></tr>"
              "<tr><td>c</td></tr><caption>cap</caption></table><div><td>stray</td><tr><td>row</td></tr></div>"
              "<ul><li><table><tr><td>in list</td></tr></table></li></ul>",
    "table shapes": "<table><caption>c <img src='/cap.png'></caption><thead><tr><th>a</th><th>b</th></tr></thead>"
                    "<tbody><tr><td colspan=2>wide</td></tr><tr><td rowspan=0>all</td><td>x</td></tr>"
                    "<tr><th>h2</th><th>h3</th></tr><tr><td colspan='abc' rowspan='-3'>odd</td><td colspan=9999>"
                    "huge</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table>"
                    "<table></table><table><tr></tr><tr>text only</tr></table><table>bare text</table>"
                    "<table><tr><td><img src='/c.png'> cell <a href='/l'>link</a><br>two</td>"
                    "<td><ul><li>in</li><li>cell</li></ul></td><td><img src='/c.png'></td></tr></table>"
                    "<p>before<table><tr><td>in p</td></tr></table>after</p>"
                    "<table><tr><th>n</th></tr><tr><td><table><tr><th>inner</th></tr><tr><td>deep</td></tr></table>"
                    "</td></tr></table><ol><li><tr><td>row in list</td></tr></li><tr><td>row</td></tr></ol>",
    "links": "<a href='/rel'>r</a><a href=''>empty</a><a>none</a><a href='https://x.example/y?q#f'>abs</a>"
             "<a href='../up/./x'>up</a><a href='/i'><img src='/a.png' alt='a'></a><a href='/j'>t<img src='/b.png'></a>"
             "<p><a href='/k'>in p</a> after</p><a href='/l'><a href='/m'>inner</a></a>",
    "images": "<p><img src='/a.png'><img src='/a.png'></p><h1><img src='/x.png'><img src='/y.png'></h1>"
              "<li>text <img src='/z.png' alt='z'></li><ul><li><img src='/w.png'></li></ul><img><img src=''>"
              "<p><a href='/n'><img src='/p.png'></a> words</p>",
    "graphics": f"<p>{SVG}</p>{SVG}<div>{SVG}<span>{SVG.replace('red', 'blue')}</span></div>"
                "<svg><rect/></svg><a href='/s'>" + SVG + "</a>",
    "frames and media": "<iframe src='/f'></iframe><iframe></iframe><embed src='https://e.example/e'>"
                        "<video src='/v.mp4'></video><audio><source src='/a.ogg' type='audio/ogg'></audio>"
                        "<video><source src='/s.mp4'></video><p><video src='/in-p.mp4'></video> text</p>"
                        "<input placeholder='p'><input value='v'><input>",
    "base attributes": "<input placeholder='' value='0'><input placeholder=' ' value='v'><input value=''>"
                       "<img alt='' src='x.png'><img alt='a'><img alt='b' src='//h.example/i.png'>"
                       "<iframe src='//h.example/p'></iframe><iframe src='?q'></iframe><embed src=''><embed src='#e'>"
                       "<p><input value='in p'><br/><embed src='e'> <iframe src='f'></iframe></p><li><br></li>",
    "scripts and styles": "<script>var x = '<p>no</p>';</script>kept<style>p{}</style><noscript>ns</noscript>"
                          "<div class='ad big'>classed</div>",
    "malformed": "<p>open <b>bold <i>both</p> after</b></i><div><p>unclosed<div>inner</span></div><li>loose"
                 "<table><td>cell<tr>row</table></p></p>",
    "namespaced tags": "<svg:rect>x</svg:rect><foo:bar>y<b>z</b></foo:bar><math><mi>m</mi></math>",
    "headings": "".join(f"<h{i}>h{i} <b>x</b></h{i}>" for i in range(1, 7)) + "<h7>h7</h7><hgroup><h1>g</h1></hgroup>",
    "deep": "<div>" * 300 + "deep <p>text</p>" + "</div>" * 300,
}


def _counted_ids():
    counter = itertools.count(1)
    return mock.patch("uuid.uuid4", lambda: uuid.UUID(int=next(counter)))


class _StillClock(datetime.datetime):
    """A clock that stays at one time, so two loads of a page without metadata give the same load time."""

    @classmethod
    def now(cls, tz=None):
        return cls(2024, 1, 2, 3, 4, 5, tzinfo=tz)


def _load(page, **options):
    with _counted_ids(), mock.patch.object(html_utils, "datetime", _StillClock):
        try:
            return HTMLFlatLoader().load(page, **{"element_metadata": dict(HEAD), **options})
        except Exception as error:  # noqa: BLE001 - the failure is the output compared
            chain = []
            while error is not None:
                chain.append((type(error).__name__, str(error)))
                error = error.__cause__
            return chain


def _general(page, **options):
    own = html_flat_base_handler._handle_input
    with mock.patch.object(html_flat_base_handler, "_handle_input", lambda *args: own(*args)):
        return _load(page, **options)


def _shared_containers(mappings):
    """Lists and dicts that stand in more than one place of the output."""
    seen, shared = set(), []

    def visit(value):
        if isinstance(value, (list, dict)):
            if id(value) in seen:
                shared.append(value)
            seen.add(id(value))
            for item in value.values() if isinstance(value, dict) else value:
                visit(item)

    visit(mappings)
    return shared


def assert_same(page, **options):
    fast = _load(page, **options)
    assert repr(fast) == repr(_general(page, **options))
    if fast and isinstance(fast[0], dict):
        assert not _shared_containers(fast)
    return fast


@pytest.mark.skipif(not PAGES, reason="shared HTML corpus not present")
@pytest.mark.parametrize("path", PAGES, ids=lambda p: p.name)
def test_corpus_pages(path):
    assert_same(path.read_text(encoding="utf-8"))


@pytest.mark.parametrize("name", list(AWKWARD))
def test_awkward_pages(name):
    body = AWKWARD[name]
    for page in (f"<html><head><title>T</title></head><body>{body}</body></html>", f"<html>{body}</html>", body):
        assert_same(page)


def test_random_pages():
    for page in random_pages(60, seed=99).values():
        assert_same(page)


class _Removed(RemovedComponents):
    def get_partial_class(self):
        return ["ad"]

    def get_full_class(self):
        return ["whole thing"]

    def get_html_tags(self):
        return ["script", "style", "nav", "table"]


class _Unequal:
    """A removed tag that cannot be compared: every removed-components test fails."""

    __hash__ = None

    def __eq__(self, other):
        raise ValueError("cannot compare")


class _Failing(RemovedComponents):
    def get_html_tags(self):
        return [_Unequal()]


@pytest.mark.parametrize(("page", "options"), [
    # page heads: meta tags (one named as a key the handlers write), nested values, no metadata at all
    ("<html><head><meta name='description' content='d'><meta property='og:x' content='o'><title> T </title></head>"
     "<body><p>a</p><ul><li>b</li></ul></body></html>", {}),
    ("<html><head><meta name='media' content='screen'></head><body><p><img src='/a.png'> a</p></body></html>", {}),
    ("<html><body><p>a <b>b</b></p><li>c</li></body></html>",
     {"element_metadata": {**HEAD, "tags": ["x", {"y": [1, 2.5, None, True]}], "extra": {"k": "v"}}}),
    ("<html><body><p>a</p></body></html>", {"element_metadata": None}),
    # heads the tree walk leaves to the general walk: a key the handlers write, a value that is no plain data
    ("<html><body><p>a <img src='/i.png'></p><li>b</li></body></html>",
     {"element_metadata": {**HEAD, "html_tags": ["given"], "href": "h"}}),
    ("<html><body><p>a</p><td>b</td></body></html>",
     {"element_metadata": {**HEAD, "when": datetime.date(2024, 1, 2), "pair": (1, 2)}}),
    # removed components by tag, class word, whole class value, and the body itself
    ("<html><body><nav>n</nav><div class='x ad'>ad</div><div class='whole thing'>w</div><div class='thing'>k</div>"
     "<table><tr><td>t</td></tr></table><p class='ad'>p</p>tail</body></html>", {"removed_components": _Removed()}),
    ("<html><body class='ad'><p>gone</p></body></html>", {"removed_components": _Removed()}),
    ("<html><body><p>x</p></body></html>", {"removed_components": _Failing()}),
    # failures: an address the URL library refuses, in a link, a frame and an image, and deep in a table
    ("<html><body><div><a href='http://[bad'>x</a></div></body></html>", {}),
    ("<html><body><ul><li><iframe src='http://[bad/f'></iframe></li></ul></body></html>", {}),
    ("<html><body><p><img src='http://[bad/i.png'></p></body></html>", {}),
    ("<html><body><div><table><tr><td><a href='http://[bad'>x</a></td></tr></table></div></body></html>", {}),
    # tables past the nesting limit, inside tags the tree walk takes
    ("<html><body><div>" + "<table><tr><td>x" * 34 + "</td></tr></table>" * 34 + "</div></body></html>", {}),
    # a page without a body
    ("<html><head><title>only</title></head></html>", {}),
])
def test_heads_components_and_failures(page, options):
    assert_same(page, **options)


def test_graphics_render_and_warn_alike(caplog):
    """Each distinct graphic is rendered once per page and a failing one warns at every use, on both walks."""
    bad = "<svg id='bad' width='4' height='4'><rect/></svg>"
    page = f"<html><body><p>{SVG}</p>{bad}<div>{SVG}{bad}</div></body></html>"
    calls = []
    real = html_flat_base_handler.svg2png

    def convert(bytestring):
        calls.append(bytestring)
        if b'id="bad"' in bytestring:
            raise ValueError("no")
        return real(bytestring=bytestring)

    runs = []
    for load in (_load, _general):
        calls.clear()
        caplog.clear()
        with mock.patch.object(html_flat_base_handler, "svg2png", side_effect=convert), \
                caplog.at_level(logging.WARNING):
            runs.append((repr(load(page)), len(calls), caplog.text.count("Failed to convert SVG to PNG: no")))
    assert runs[0] == runs[1] and runs[0][1:] == (3, 2)



def test_images_take_the_media_record_the_module_names():
    """Both walks make each image's record with the base-handler module's `Media` as it stands at the call."""
    made = []
    own = html_flat_base_handler.Media

    def media(**fields):
        made.append(fields["media_content"])
        return own(**fields)

    page = "<html><body><p><img src='/a.png' alt='a'> x</p><ul><li><img src='b.png'></li></ul><img src=''></body></html>"
    runs = []
    for load in (_load, _general):
        made.clear()
        with mock.patch.object(html_flat_base_handler, "Media", media):
            runs.append((repr(load(page)), list(made)))
    assert runs[0] == runs[1]
    assert runs[0][1] == ["https://example.org/a.png", "https://example.org/dir/b.png"]


def _marked(url, base):
    return f"host:{url}@{base}"


def _refused(url, base):
    raise ValueError(f"refused {url}")


@pytest.mark.parametrize("resolve", [_marked, _refused], ids=["marked", "raising"])
def test_links_resolve_through_the_merger_modules_name(resolve):
    """A link's target comes from `resolve_relative_url` as the merger module holds it, on the default walk too:
    a host's resolution shows in the link text and `href` (its failure is the tag's), alike on both walks."""
    from vorn_tavrine.loader.html.flat import html_flat_merger

    page = ("<html><body><p>x <a href='/r'>link</a></p><a>bare</a><a href='/i'><img src='/a.png'></a>"
            "<table><tr><td><a href='t'>in cell</a></td></tr></table></body></html>")
    with mock.patch.object(html_flat_merger, "resolve_relative_url", resolve):
        out = assert_same(page)
    if resolve is _refused:
        assert out[0] == ("HtmlLoadException", "Failed to process HTML tag <body>: Failed to process HTML tag <p>: "
                                                "Failed to process HTML tag <a>: refused /r")
        return
    base = HEAD["source"]
    assert out[0]["text"] == f"x [link](host:/r@{base})"
    assert [e["metadata"].get("href") for e in out[:3]] == [f"host:/r@{base}", f"host:@{base}", f"host:/i@{base}"]
    assert f"[in cell](host:t@{base})" in out[3]["text"]
