"""The flat merger: dispatch, pass-through tags, flattening, metadata folding and image extraction."""

from __future__ import annotations

import contextlib
import warnings
from typing import ClassVar
from unittest import mock

import pytest
from flat_helpers import HEAD, node, page_head
from pydantic import PrivateAttr
from scrapy.http import HtmlResponse
from scrapy.selector import SelectorList

from vorn_tavrine.loader.html.flat import html_flat_merger as mg
from vorn_tavrine.model import Element, ElementMetadata


def el(text, tags=None, **extra):
    metadata = dict(HEAD, **extra)
    if tags is not None:
        metadata["html_tags"] = list(tags)
    return Element(text=text, metadata=metadata)


def image(media_id, tags=("img",)):
    return el(f"[{media_id}]", tags, media=[{"media_id": media_id, "media_content": "u"}])


@pytest.mark.parametrize(
    ("tag", "handler"),
    [("div", "_handle_other_tag"), ("span", "_handle_other_tag"), ("strong", "_handle_other_tag"),
     ("tbody", "_handle_other_tag"), ("H1", "_handle_other_tag"), (None, "_handle_other_tag"), ("h3", "_handle_h"),
     ("th", "_handle_table_item"), ("td", "_handle_table_item"), ("tr", "_handle_table_row"), ("a", "_handle_a"),
     ("p", "_handle_p"), ("ul", "_handle_list"), ("ol", "_handle_list"), ("li", "_handle_list_item"),
     ("table", "_handle_table")],
)
def test_get_handler(tag, handler):
    assert mg._get_handler(tag) is getattr(mg, handler)


def test_pass_through_tags_record_their_name():
    text, img = el("t"), image("m1")
    contents = [text, img]
    out = mg.merge_html_elements(node("<div>t<img src=x></div>", "div"), contents, page_head())
    assert out is contents and text.metadata.html_tags == ["div"] and img.metadata.html_tags == ["div", "img"]
    body = node("<div></div>", "body")
    mg.merge_html_elements(body, out, page_head())
    assert text.metadata.html_tags == ["body", "div"] and img.metadata.html_tags == ["body", "div", "img"]
    assert mg.merge_html_elements(node("<span></span>", "span"), [], page_head()) == []


class OwnSelectorList(SelectorList):
    pass


# Each case: a query of a small page and whether its selection is wrapped in a list subclass.
SELECTIONS = [("css", "body", False), ("css", "p", False), ("css", "nothing", False),
              ("xpath", "//em | //p", False), ("css", "p::text", False), ("css", "p::text, em", False),
              ("css", "p", True), ("css", "nothing", True)]


@pytest.mark.parametrize(("query", "expression", "wrapped"), SELECTIONS)
def test_a_selection_is_named_as_its_xpath_name_gives(query, expression, wrapped):
    response = HtmlResponse(url="result", body="<html><body><p>a</p><p>b</p><em>c</em></body></html>",
                            encoding="utf-8")
    selection = getattr(response, query)(expression)
    if wrapped:
        selection = OwnSelectorList(selection)
    text = el("t")
    mg._handle_other_tag(selection, [text], None)
    assert text.metadata.html_tags == [selection.xpath("name()").get()]


@pytest.mark.parametrize(
    ("contents", "separator", "text"),
    [
        ([], " ", ""),
        ([el("a"), el("b")], " ", "a b"),
        ([el("a"), el("b")], "\n", "a\nb"),
        ([el("a"), el("\n"), el("b")], " ", "a\nb"),
        ([el("a"), el("\n"), el("\n"), el("b")], " ", "a\nb"),
        ([el("\n"), el("a")], " ", "a"),
        ([el("x"), el("L", ["ul"]), el("y")], " ", "x \nL\ny"),
        ([el("a"), el(""), el("b")], " ", "a  b"),
    ],
)
def test_flatten_text(contents, separator, text):
    assert mg._flatten_elements(contents, page_head(), separator).text == text


def test_flatten_metadata():
    out = mg._flatten_elements([el("a", ["b"], alternate_text="x"), el("b", ["i"], alternate_text="y")], page_head())
    dumped = out.metadata.model_dump()
    assert dumped["html_tags"] == ["b", "i"] and dumped["alternate_text"] == ["x", "y"]
    assert {k: dumped[k] for k in HEAD} == HEAD
    assert mg._flatten_elements([], page_head()).metadata.model_dump() == HEAD


def test_flatten_leaves_out_an_image_a_link_already_carries():
    link = el("[t](u)", ["a"], media=[{"media_id": "m1"}])
    img = image("m1", ["a", "img"])
    assert mg._flatten_elements([link, img], page_head()).text == "[t](u)"
    assert mg._flatten_elements([img, link], page_head()).text == "[m1] [t](u)"


@pytest.mark.parametrize(
    ("existing", "new", "combined"),
    [
        ({"d": {"a": 1}}, {"d": {"a": 2, "b": 3}}, {"a": 2, "b": 3}),
        ({"d": [1]}, {"d": [2, 3]}, [1, 2, 3]),
        ({"d": [1]}, {"d": "s"}, [1, "s"]),
        ({"d": [1]}, {"d": {"k": 1}}, [1, {"k": 1}]),
        ({"d": "s"}, {"d": [2]}, ["s", 2]),
        ({"d": {"k": 1}}, {"d": [2]}, [{"k": 1}, 2]),
        ({"d": "a"}, {"d": "b"}, ["a", "b"]),
        ({"d": None}, {"d": None}, [None, None]),
        ({}, {"d": 5}, 5),
    ],
)
def test_combine_metadata(existing, new, combined):
    before = {"d": existing["d"]} if "d" in existing else {}
    out = mg._combine_metadata(existing, el("t", **new))
    assert out["d"] == combined and existing == before


def test_combine_piles_up_equal_values():
    out = mg._combine_metadata({}, el("a"))
    out = mg._combine_metadata(out, el("b"))
    out = mg._combine_metadata(out, el("c"))
    assert out["source"] == [HEAD["source"]] * 3


def test_extract_media_elements():
    first, again, plain = image("m1"), image("m1"), image(None)
    audio = el("https://x/a.ogg", ["audio"])
    contents = [first, el("t"), again, plain, audio]
    assert mg._extract_media_elements(contents) == [first] and first.metadata.html_tags == ["img"]
    assert mg._extract_media_elements(contents, "p", {"href": "https://x/"}) == [first]
    assert first.metadata.html_tags == ["p", "img"] and first.metadata.href == "https://x/"
    assert again.metadata.html_tags == ["img"]
    assert mg._extract_media_elements(contents, "", {}) == [first] and first.metadata.html_tags == ["p", "img"]
    assert mg._extract_media_elements([el("t")]) == []


def test_get_handler_reads_the_module_at_call_time():
    with mock.patch.object(mg, "_handle_p", lambda *args: []) as replaced:
        assert mg._get_handler("p") is replaced and mg._get_handler("div") is mg._handle_other_tag
    with pytest.raises(TypeError):
        mg._get_handler(["p"])


def _records(element):
    metadata = element.metadata
    return (type(element), element.text, element.model_fields_set, type(metadata), metadata.model_dump(),
            metadata.model_fields_set, metadata.__pydantic_extra__)


@pytest.mark.parametrize("extra", [
    {},
    {"html_tags": ["p"], "media": [{"media_id": "m1"}], "page": 3, "ratio": 0.5, "flag": True, "empty": None},
    {"nested": {"a": [1, {"b": (2, 3)}]}, "raw": b"x", "kinds": {1}, "title": "T"},
    {"source": 5},  # a declared field of the children holding no str: their dumps warn
])
def test_flattening_builds_and_dumps_records_as_the_models_own_methods_do(extra):
    shared = ["s"]
    contents = [el("a", ["b"], alias_one=shared, alias_two=shared), el("b", ["i"])]
    head = page_head()
    for record in [head] + [e.metadata for e in contents]:
        for key, value in extra.items():
            if record is not head or key not in ElementMetadata.model_fields:  # the head's fields win the fold
                setattr(record, key, value)

    def flatten(patched=False):
        # Wrapping the models' own construction and dump makes the merger call them.
        own_dump, own_init = ElementMetadata.model_dump, ElementMetadata.__init__
        with warnings.catch_warnings(record=True) as caught, contextlib.ExitStack() as stack:
            warnings.simplefilter("always")
            if patched:
                spies = [stack.enter_context(mock.patch.object(cls, name, autospec=True, side_effect=own))
                         for cls, name, own in [(ElementMetadata, "model_dump", own_dump),
                                                (ElementMetadata, "__init__", own_init),
                                                (Element, "__init__", Element.__init__)]]
            out = mg._flatten_elements(contents, head)
            if patched:
                assert [spy.call_count for spy in spies] == [3, 1, 1]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return _records(out), [str(w.message) for w in caught]

    direct = flatten()
    assert direct == flatten(patched=True)
    assert bool(direct[1]) == ("source" in extra)


@pytest.mark.parametrize("text", ["a\ud800", "\udcc3\udca9", "x\ny\udc80", "plain"])
def test_a_list_keeps_its_items_texts_as_they_are(text):
    # Texts that are no valid UTF-8 (lone surrogates) are kept, neither refused nor decoded into other letters.
    item = el(text, ["li"])
    out = mg._handle_list(node("<ul></ul>", "ul"), [item], page_head())
    assert out[0].text == "- " + text.replace("\n", "\n  ") and item.text == text.replace("\n", "\n  ")


# Each case: the handler, its node, and the separator it hands `_flatten_elements`.
FLATTENING_HANDLERS = [("_handle_p", "<p>x</p>", "p", " "), ("_handle_h", "<h2>x</h2>", "h2", " "),
                       ("_handle_a", "<a href='/x'>x</a>", "a", " "), ("_handle_list_item", "<li>x</li>", "li", " "),
                       ("_handle_table_item", "<table><tr><td>x</td></tr></table>", "td", "\n")]


def _children():
    return [el("t", ["b"]), image("m1"), el("u")]


@pytest.mark.parametrize(("handler", "html", "css", "separator"), FLATTENING_HANDLERS)
def test_a_hosts_shared_steps_see_and_change_the_records_mid_fold(handler, html, css, separator):
    """A host's `_extract_media_elements` and `_flatten_elements` get the handler's very records, as they stand."""
    selector = node(html, css)
    plain = getattr(mg, handler)(selector, _children(), page_head())
    own_extract, own_flatten = mg._extract_media_elements, mg._flatten_elements
    seen = []

    def extract(contents, parent_tag=None, additional_attributes=None):
        seen.append(("extract", [e.metadata.model_dump().get("html_tags") for e in contents]))
        return own_extract(contents, parent_tag, additional_attributes)

    def flatten(contents, html_head, sep=" "):
        seen.append(("flatten", sep, [e.text for e in contents]))
        contents[0].text = "changed"  # the fold goes on with what the host left
        return own_flatten(contents, html_head, sep)

    children = _children()
    with mock.patch.object(mg, "_extract_media_elements", extract), mock.patch.object(mg, "_flatten_elements",
                                                                                       flatten):
        out = getattr(mg, handler)(selector, children, page_head())
    assert ("flatten", separator, ["t", "[m1]", "u"]) in seen and any(step == "extract" for step, *_ in seen)
    assert children[0].text == "changed" and out[0].text.replace("changed", "t") == plain[0].text
    assert [e.metadata.model_dump() for e in out[1:]] == [e.metadata.model_dump() for e in plain[1:]]
    assert out[1] is children[1]


class _Marked(str):
    """A text that marks itself where it is added to another text."""

    def __radd__(self, other):
        return _Marked(f"{other}<{str(self)}>")


class _Piece:
    """A text-like object that joins a str through its own `__radd__`."""

    def __init__(self, text):
        self.text = text

    def __radd__(self, other):
        return other + "[" + self.text + "]"


class _Bar:
    """A separator that is no str and joins through `__radd__`."""

    def __radd__(self, other):
        return other + " | "


def _with_texts(*texts):
    elements = [el("t") for _ in texts]
    for element, text in zip(elements, texts):
        element.text = text  # assignment is not validated: the texts stay as the host set them
    return elements


@pytest.mark.parametrize(("texts", "separator", "text"), [
    (["a", _Marked("b"), "c"], " ", "a <b> c"),
    (["x", _Piece("y"), "z"], " ", "x [y] z"),
    (["a", "b"], _Bar(), "a | b |"),
    (["a", "b"], _Marked(" "), "a< >b< >"),
])
def test_flattening_adds_texts_and_separators_as_pythons_plus_does(texts, separator, text):
    """`text + content.text + separator`, the operands' own `__radd__` included, for texts and separators a host set."""
    out = mg._flatten_elements(_with_texts(*texts), page_head(), separator)
    assert out.text == text


def test_flattening_refuses_a_text_that_cannot_be_added_with_pythons_error():
    with pytest.raises(TypeError, match=r'can only concatenate str \(not "int"\) to str'):
        mg._flatten_elements(_with_texts("a", 5), page_head())


class _Lines:
    """A text-like object that splits itself into lines."""

    def __init__(self, text):
        self.text = text

    def split(self, sep):
        return self.text.split(sep)


class _Numbers:
    def split(self, sep):
        return [1]


def test_a_list_splits_an_item_text_that_is_no_str_by_its_own_split():
    items = _with_texts(_Lines("a\nb"), _Marked("c\nd"))
    out = mg._handle_list(node("<ol></ol>", "ol"), items, page_head())
    assert out[0].text == "1. a\n   b\n2. c\n   d"
    assert [type(i.text) for i in items] == [str, str] and [i.text for i in items] == ["a\n   b", "c\n   d"]
    with pytest.raises(TypeError, match="expected str instance, int found"):
        mg._handle_list(node("<ol></ol>", "ol"), _with_texts(_Numbers()), page_head())


class _CountingHead(ElementMetadata):
    """A host's head whose `row_item` is a property that counts its reads."""

    reads: ClassVar[int] = 0
    _rows: list | None = PrivateAttr(default=None)

    @property
    def row_item(self):
        type(self).reads += 1
        return self._rows

    @row_item.setter
    def row_item(self, value):
        self._rows = value


def test_a_row_reads_its_cells_list_once():
    """The row's metadata (a copy of a host's head) is asked for its `row_item` once, every cell appended to it."""
    _CountingHead.reads = 0
    cells = [el(c, ["td"]) for c in "abc"]
    out = mg._handle_table_row(node("<table><tr><td>a</td></tr></table>", "tr"), cells, _CountingHead(**HEAD))
    assert _CountingHead.reads == 1
    assert out[0].metadata.row_item == cells
