"""Inline SVG graphics drawn as the page draws them: SVG names in their SVG case, in the SVG namespace, the
xlink prefix bound."""

from __future__ import annotations

import base64
import logging
from unittest import mock

import cairosvg
import pytest
from corpus import corpus_files
from flat_helpers import HEAD

from vorn_tavrine.loader.html import HTMLFlatLoader
from vorn_tavrine.loader.html.flat import html_flat_base_handler as bh
from vorn_tavrine.loader.html.utils.string_utils import StringUtils

SVG = 'xmlns="http://www.w3.org/2000/svg"'
XLINK = 'xmlns:xlink="http://www.w3.org/1999/xlink"'


def load(body):
    return HTMLFlatLoader().load(f"<html><body>{body}</body></html>", element_metadata=HEAD)


def pngs(elements):
    return [base64.b64decode(e["metadata"]["media"][0]["media_content"])
            for e in elements if e["metadata"].get("html_tags", [None])[-1] == "svg"]


def as_parsed(svg):
    """The markup the page's parser gives back for `svg`: every name lowercased."""
    from parsel import Selector

    return StringUtils.clean_text(Selector(text=f"<html><body>{svg}</body></html>").css("svg")[0].get())


def drawing(markup):
    try:
        return cairosvg.svg2png(bytestring=markup.encode())
    except Exception as e:  # noqa: BLE001 - the parse or the drawing failed
        return repr(e)


# Each graphic as a page writes it, and as it is written in an SVG file.
GRAPHICS = {
    "viewBox scales": (
        '<svg width="40" height="20" viewBox="0 0 4 2"><rect width="2" height="2" fill="red"/></svg>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 4 2">'
        '<rect width="2" height="2" fill="red"/></svg>'),
    "clipPath clips": (
        '<svg width="20" height="20"><defs><clipPath id="c" clipPathUnits="objectBoundingBox">'
        '<circle cx=".5" cy=".5" r=".3"/></clipPath></defs>'
        '<rect width="20" height="20" fill="blue" clip-path="url(#c)"/></svg>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><defs>'
        '<clipPath id="c" clipPathUnits="objectBoundingBox"><circle cx=".5" cy=".5" r=".3"/></clipPath></defs>'
        '<rect width="20" height="20" fill="blue" clip-path="url(#c)"/></svg>'),
    "linearGradient in user space": (
        '<svg width="20" height="10"><linearGradient id="g" gradientUnits="userSpaceOnUse" x1="5" x2="15" '
        'spreadMethod="reflect"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/>'
        '</linearGradient><rect width="20" height="10" fill="url(#g)"/></svg>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">'
        '<linearGradient id="g" gradientUnits="userSpaceOnUse" x1="5" x2="15" spreadMethod="reflect">'
        '<stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient>'
        '<rect width="20" height="10" fill="url(#g)"/></svg>'),
    "use with xlink:href": (
        '<svg width="10" height="10"><defs><rect id="r" width="5" height="5" fill="green"/></defs>'
        '<use xlink:href="#r" x="3" y="3"/></svg>',
        f'<svg xmlns="http://www.w3.org/2000/svg" {XLINK} width="10" height="10"><defs>'
        '<rect id="r" width="5" height="5" fill="green"/></defs><use xlink:href="#r" x="3" y="3"/></svg>'),
    "xlink already declared": (
        f'<svg {XLINK} width="10" height="10" viewBox="0 0 5 5"><defs><circle id="d" cx="2" cy="2" r="2"/>'
        '</defs><use xlink:href="#d"/></svg>',
        f'<svg xmlns="http://www.w3.org/2000/svg" {XLINK} width="10" height="10" viewBox="0 0 5 5"><defs>'
        '<circle id="d" cx="2" cy="2" r="2"/></defs><use xlink:href="#d"/></svg>'),
    # a renderer without HTML skips the foreignObject that needs it and draws the fallback
    "foreignObject with a fallback": (
        '<svg width="10" height="10" viewBox="0 0 5 5"><switch><foreignObject width="5" height="5" '
        'requiredExtensions="http://www.w3.org/1999/xhtml"><p>html</p></foreignObject>'
        '<rect width="5" height="5" fill="orange"/></switch></svg>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 5 5"><switch>'
        '<foreignObject width="5" height="5" requiredExtensions="http://www.w3.org/1999/xhtml"><p>html</p>'
        '</foreignObject><rect width="5" height="5" fill="orange"/></switch></svg>'),
    "text": (
        '<svg width="60" height="20" viewBox="0 0 30 10"><text x="1" y="8" font-size="8" textLength="26" '
        'lengthAdjust="spacingAndGlyphs">a &lt; viewbox="0"</text></svg>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="60" height="20" viewBox="0 0 30 10">'
        '<text x="1" y="8" font-size="8" textLength="26" lengthAdjust="spacingAndGlyphs">'
        'a &lt; viewbox="0"</text></svg>'),
    "attribute values with viewbox= and <": (
        '<svg width="10" height="10" viewBox="0 0 5 5"><rect class=\'viewbox="0 0 1 1" <b>\' '
        'data-x="a>b" width="4" height="4" fill="purple"/></svg>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 5 5">'
        '<rect class="viewbox=&quot;0 0 1 1&quot; &lt;b&gt;" data-x="a&gt;b" width="4" height="4" fill="purple"/>'
        '</svg>'),
    "comment": (
        '<svg width="10" height="10" viewBox="0 0 5 5"><!-- <rect viewbox="0 0 1 1"> --><rect width="3" '
        'height="3" fill="navy"/></svg>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 5 5">'
        '<!-- <rect viewbox="0 0 1 1"> --><rect width="3" height="3" fill="navy"/></svg>'),
    # a style sheet applies to SVG content only: the graphic is in the SVG namespace as in the page
    "style element": (
        '<svg width="10" height="10"><style>svg > rect { fill: teal }</style><rect width="3" height="3"/></svg>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><style>svg &gt; rect { fill: teal }</style>'
        '<rect width="3" height="3"/></svg>'),
}


@pytest.mark.parametrize(("page", "svg_file"), GRAPHICS.values(), ids=GRAPHICS.keys())
def test_graphic_drawn_as_written_in_svg(page, svg_file):
    expected = cairosvg.svg2png(bytestring=svg_file.encode())
    assert drawing(as_parsed(page)) != expected  # the names as the page's parser leaves them draw otherwise
    assert pngs(load(f"<p>before</p>{page}<p>after</p>")) == [expected]


# What the renderer is given: SVG names in their case, not the HTML in an
# integration point, nor comments, raw text or attribute values; the
# namespaces the root does not declare declared on it.
MARKUP = [
    ('<svg viewBox="0 0 1 1"><foreignObject><div viewbox="x"><svg viewBox="0 0 2 2"><clipPath/></svg></div>'
     '</foreignObject><desc><b viewbox="y">d</b></desc><lineargradient/></svg>',
     f'<svg viewBox="0 0 1 1" {SVG}><foreignObject><div viewbox="x"><svg viewBox="0 0 2 2"><clipPath></clipPath>'
     '</svg></div></foreignObject><desc><b viewbox="y">d</b></desc><linearGradient></linearGradient></svg>'),
    ('<svg><style>clippath { x: "<lineargradient viewbox=1>" }</style><!-- <clippath viewbox=2> -->'
     '<a xlink:href="#" title=\'viewbox="3" <clippath>\'>viewbox=4 &lt;clippath&gt;</a></svg>',
     f'<svg {SVG} {XLINK}><style>clippath {{ x: "<lineargradient viewbox=1>" }}</style>'
     '<!-- <clippath viewbox=2> --><a xlink:href="#" title=\'viewbox="3" &lt;clippath&gt;\'>viewbox=4 &lt;clippath&gt;'
     '</a></svg>'),
    (f'<svg {XLINK} xmlns="http://www.w3.org/2000/svg"><use xlink:href="#a"/></svg>',
     f'<svg {XLINK} {SVG}><use xlink:href="#a"></use></svg>'),
    (f'<svg class="x"><g {XLINK}><use xlink:href="#a"/></g></svg>',
     f'<svg class="x" {SVG} {XLINK}><g {XLINK}><use xlink:href="#a"></use></g></svg>'),
]


@pytest.mark.parametrize(("page", "given"), MARKUP)
def test_markup_given_to_the_renderer(page, given):
    with mock.patch.object(bh, "svg2png", return_value=b"PNG") as convert:
        load(page)
    assert [c.kwargs["bytestring"].decode() for c in convert.call_args_list] == [given]


PAGES = {p.name: p for p in corpus_files("html", "*.html")}


@pytest.mark.skipif("cnet-svg-classes.html" not in PAGES, reason="shared HTML corpus not present")
def test_corpus_graphics_with_xlink_parse(caplog):
    with caplog.at_level(logging.WARNING):
        out = HTMLFlatLoader().load(str(PAGES["cnet-svg-classes.html"]))
    failures = [r.getMessage() for r in caplog.records if "Failed to convert SVG" in r.getMessage()]
    assert not [f for f in failures if "unbound prefix" in f]
    assert len(pngs(out)) == 7  # the icons sized by their viewBox alone
