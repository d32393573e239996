"""Both HTML loaders read a node's children from the parse tree; the selector's own children query must agree.

The query path is forced by wrapping the page selector's `css`, which the tree walk only stands in for while it
is the original. Outputs are compared whole, media ids (new on every load) masked.
"""

from __future__ import annotations

import re
from unittest import mock

import pytest
import scrapy
from corpus import corpus_files

from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader

PAGES = corpus_files("html", "*.html", recursive=True)
HEAD = {"source": "https://example.org/a/b", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}
MEDIA_ID = re.compile(r"[0-9a-f]{32}")

GENERATED = [
    "<p>lead <b>bold</b> tail <!-- a comment --> after comment <?pi x?> after pi</p>",
    "text before <div>in div<span>in span</span>span tail</div>div tail<br>br tail",
    "<ul><li>one <img src='/a.png' alt='a'> two</li><li>three<ol><li>deep</li></ol></li></ul>",
    "<table><tr><th>h</th><td>c <a href='/x'>link</a> tail</td></tr><tr><td colspan=2>wide</td></tr></table>",
    "<div>" * 40 + "deep text" + "</div>" * 40,
    "<p>&amp; entities &lt;kept&gt; &#x4e2d;文</p><pre>  pre\n  text </pre>",
    "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4'/></svg> after svg",
    "<video src='/v.mp4'></video><audio><source src='/a.mp3' type='audio/mpeg'></audio><input value='v'>",
]


def outputs(page):
    flat = HTMLFlatLoader().load(page, element_metadata=dict(HEAD))
    nested = HTMLNestedLoader().load(page, element_metadata=dict(HEAD))
    return MEDIA_ID.sub("#", repr(flat)), MEDIA_ID.sub("#", repr(nested))


def through_query(page):
    with mock.patch.object(scrapy.Selector, "css", autospec=True, side_effect=scrapy.Selector.css):
        return outputs(page)


@pytest.mark.parametrize("body", GENERATED)
def test_generated_pages_load_as_through_the_children_query(body):
    page = f"<html><head><title>t</title></head><body>{body}</body></html>"
    assert outputs(page) == through_query(page)


@pytest.mark.skipif(not PAGES, reason="shared HTML corpus not present")
def test_corpus_pages_load_as_through_the_children_query():
    for path in PAGES:
        page = path.read_text(encoding="utf-8")
        assert outputs(page) == through_query(page), path.name


SELECTOR_SLOTS = ("response", "root", "type", "namespaces", "_expr", "_huge_tree", "_text", "body")
MISSING = object()


def walked_selectors(page):
    """The child selectors the flat walk hands to the base-element step (text nodes included) and to the merger."""
    from vorn_tavrine.loader.html.flat import html_flat_loader

    seen = []
    own_is_base, own_merge = html_flat_loader.is_base_element, html_flat_loader.merge_html_elements

    def is_base(node, components):
        seen.append(node)
        return own_is_base(node, components)

    def merge(node, contents, head):
        seen.append(node)
        return own_merge(node, contents, head)

    with mock.patch.object(html_flat_loader, "is_base_element", is_base), \
            mock.patch.object(html_flat_loader, "merge_html_elements", merge):
        out = HTMLFlatLoader().load(page, element_metadata=dict(HEAD))
    unique = {id(s): s for s in seen if isinstance(s, scrapy.Selector)}  # a tag is seen by both steps
    return list(unique.values()), out


def test_child_selectors_are_the_ones_the_library_makes():
    from scrapy.utils.trackref import live_refs

    page = f"<html><head><title>t</title></head><body>{''.join(GENERATED)}</body></html>"
    selectors, _ = walked_selectors(page)
    assert sum(isinstance(s.root, str) for s in selectors) > 10 and sum(s.root.tag == "li" for s in selectors
                                                                         if not isinstance(s.root, str)) == 3
    for made in selectors:
        twin = scrapy.Selector(root=made.root, _expr=made._expr, namespaces=made.namespaces, type="html")
        assert type(made) is scrapy.Selector and made in live_refs[scrapy.Selector]
        for slot in SELECTOR_SLOTS:
            assert getattr(made, slot, MISSING) == getattr(twin, slot, MISSING), slot
        assert made.namespaces is not twin.namespaces
        assert made.get() == twin.get() and made.xpath("name()").get() == twin.xpath("name()").get()
        assert made.css(":scope::text, :scope > *").getall() == twin.css(":scope::text, :scope > *").getall()


def test_child_selectors_come_from_the_class_once_its_construction_is_replaced():
    page = f"<html><head><title>t</title></head><body>{''.join(GENERATED)}</body></html>"
    _, expected = walked_selectors(page)
    with mock.patch.object(scrapy.Selector, "__init__", autospec=True, side_effect=scrapy.Selector.__init__) as init:
        selectors, out = walked_selectors(page)
    assert init.call_count >= len(selectors) > 20
    assert MEDIA_ID.sub("#", repr(out)) == MEDIA_ID.sub("#", repr(expected))


def test_text_nodes_are_asked_once_the_selectors_get_is_replaced():
    page = f"<html><head><title>t</title></head><body>{''.join(GENERATED)}</body></html>"

    def flat():
        return MEDIA_ID.sub("#", repr(HTMLFlatLoader().load(page, element_metadata=dict(HEAD))))

    expected = flat()
    with mock.patch.object(scrapy.Selector, "get", autospec=True, side_effect=scrapy.Selector.get) as get:
        assert flat() == expected
    # every text node of the page (the graphic's markup is read through it anyway)
    assert get.call_count > 20


class _HostComponents:
    """A host's removed components whose lists come as generators, asked for anew at every test."""

    def get_html_tags(self):
        yield from ("script", "style", "aside")

    def get_partial_class(self):
        yield "ad"

    def get_full_class(self):
        return ("nav bar",)


def _with_components(page, components):
    flat = HTMLFlatLoader().load(page, element_metadata=dict(HEAD), removed_components=components)
    nested = HTMLNestedLoader().load(page, element_metadata=dict(HEAD), removed_components=components)
    return MEDIA_ID.sub("#", repr(flat)), MEDIA_ID.sub("#", repr(nested))


@pytest.mark.parametrize("body", GENERATED[:3] + [
    "<aside>gone</aside><p class='x ad'>gone too</p><div class='nav bar'>gone</div><div class='nav'>kept</div>"
    "<aside>again</aside><span class='ad'>again</span><p>kept <aside>inner</aside> tail</p>"])
def test_removed_components_asked_once_per_walk_remove_what_the_test_removes(body):
    from vorn_tavrine.loader.html.flat import html_flat_base_handler
    from vorn_tavrine.loader.html.nested import html_nested_base_handler
    from vorn_tavrine.loader.html.utils.removed_components import RemovedComponents

    host = type("Host", (_HostComponents, RemovedComponents), {})()
    page = f"<html><head><title>t</title></head><body>{body}</body></html>"
    walked = _with_components(page, host)
    # A forwarding test of its own makes the walks ask it node by node.
    own = RemovedComponents.is_removed_component
    forwarding = staticmethod(lambda *args: own(*args))
    with mock.patch.object(html_flat_base_handler.RemovedComponents, "is_removed_component", forwarding), \
            mock.patch.object(html_nested_base_handler.RemovedComponents, "is_removed_component", forwarding):
        asked = _with_components(page, host)
    assert walked == asked
    assert "gone" not in walked[0] and "again" not in walked[1] and ("kept" in walked[0]) == ("kept" in body)


# Replaces each named library function with a forwarding one that counts its calls, either in a fresh process
# before the first page is loaded ("before") or after a page was loaded ("after"), then prints the count and the
# loaded page per function.
REPLACED = """
import re
import sys

import parsel.selector
import scrapy.http
import scrapy.selector

from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader

OWNERS = {"Selector": parsel.selector.Selector, "SelectorList": parsel.selector.SelectorList,
          "TextResponse": scrapy.http.TextResponse, "parsel": parsel.selector,
          "ScrapySelector": scrapy.selector.Selector}
PAGE = ("<html><head><title>t</title><meta name='description' content='d'></head><body>"
        "<p class='c'>lead <b>bold</b> tail</p><ul><li>one <img src='/a.png' alt='a'> two</li></ul>"
        "<table><tr><th>h</th><td>c <a href='/x'>link</a></td></tr></table></body></html>")
HEAD = {"source": "https://example.org/a", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}


def load():
    loaded = [HTMLFlatLoader().load(PAGE, element_metadata=dict(HEAD)),
              HTMLNestedLoader().load(PAGE, element_metadata=dict(HEAD))]
    return re.sub(r"[0-9a-f]{32}", "#", repr(loaded))


when, targets = sys.argv[1], sys.argv[2:]
if when == "after":
    load()
for target in targets:
    owner_name, _, name = target.partition(".")
    owner, calls = OWNERS[owner_name], []
    held = owner.__dict__[name]
    if isinstance(held, property):
        setattr(owner, name, property(lambda self: (calls.append(1), held.fget(self))[1]))
    else:
        setattr(owner, name, lambda *args, **kwargs: (calls.append(1), held(*args, **kwargs))[1])
    page = load()
    setattr(owner, name, held)
    print(target, len(calls), page)
"""

LIBRARY_FUNCTIONS = ["Selector.css", "Selector.xpath", "Selector.get", "Selector.attrib", "Selector._css2xpath",
                     "Selector.__init__", "ScrapySelector.__init__", "SelectorList.css", "SelectorList.xpath",
                     "SelectorList.get", "TextResponse.css", "TextResponse.selector", "parsel._get_root_type"]


def test_a_library_function_replaced_before_the_first_page_is_called():
    # The tree walk stands in for the selector library only while its functions are the library's own
    # definitions, so a replacement made before any page was loaded is called as often as one made later.
    import subprocess
    import sys

    def start(when, *targets):
        return subprocess.Popen([sys.executable, "-c", REPLACED, when, *targets], stdout=subprocess.PIPE, text=True)

    def lines(process):
        out, _ = process.communicate()
        assert process.returncode == 0
        return out.splitlines()

    # Each "before" needs a process of its own; they run side by side.
    running = [start("after", *LIBRARY_FUNCTIONS)] + [start("before", target) for target in LIBRARY_FUNCTIONS]
    later, *fresh = [lines(process) for process in running]
    assert len({line.split(" ", 2)[2] for line in later}) == 1
    for target, after, [before] in zip(LIBRARY_FUNCTIONS, later, fresh):
        assert before == after, target
        assert int(before.split()[1]) > 0, target
