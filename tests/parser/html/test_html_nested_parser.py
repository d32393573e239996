from __future__ import annotations

import copy
import json
import logging
import uuid

import pytest
from corpus import CORPUS, corpus_files, require

from vorn_tavrine.parser.html import HTMLNestedParser
from vorn_tavrine.parser.html.nested.html_json_processor import HTMLJsonProcessor
from vorn_tavrine.parser.html.nested.nested_element import NestedElement
from vorn_tavrine.model.element import Element

PAGE = {"source": "https://site.example/page", "source_type": "html", "loaded_datetime": "2026-01-01 00:00:00"}
CORPUS_HTML = CORPUS / "html"


def t(text):
    return {"tag": "text", "content": text}


def el(tag, *children, **attrs):
    return {"tag": tag, "class": None, "content": list(children), **attrs}


def page(*nodes, title="T"):
    nodes = copy.deepcopy(list(nodes))
    metadata = dict(PAGE, **({"title": title} if title else {}))
    nodes[0]["metadata"] = metadata
    return nodes


def walk_keys(element):
    keys = ("element_id", "parent_id", "link", "list_type", "index", "is_list_first_item", "formats")
    return {k: v for k, v in element["metadata"].items() if k in keys}


def parse(*nodes, title="T"):
    return HTMLNestedParser().parse(page(*nodes, title=title))


def test_paragraph_with_formatting_and_title():
    out = parse(el("p", t("A"), el("b", t("B"))))
    assert [(e["text"], e["structure"]) for e in out] == [("T", "title"), ("A", "paragraph"), ("B", "paragraph")]
    assert [walk_keys(e) for e in out] == [
        {"element_id": 1},
        {"element_id": 2},
        {"element_id": 3, "formats": ["b"], "parent_id": 2},
    ]
    groups = [e["metadata"]["group_id"] for e in out[1:]]
    assert groups[0] == groups[1] and len(groups[0]) == 1 and uuid.UUID(groups[0][0])
    assert out[1]["metadata"]["source"] == PAGE["source"] and "combine_prev" not in out[2]["metadata"]


def test_page_without_title(caplog):
    with caplog.at_level(logging.INFO):
        out = parse(el("p", t("A"), el("b", t("B"))), title=None)
    assert [walk_keys(e) for e in out] == [{"element_id": 1}, {"element_id": 2, "formats": ["b"], "parent_id": 1}]
    assert "Failed to add title element" in caplog.text


@pytest.mark.parametrize(
    ("node", "expected"),
    [
        (el("p", t("A")), [("A", "paragraph", {})]),
        (el("a", t("A"), href="/x"), [("[A](/x)", "paragraph", {"link": "/x"})]),
        (el("a", t("A")), [("A", "paragraph", {"link": None})]),
        (el("header", el("h1", t("A"))), [("A", "header", {})]),
        (el("h2", t("A"), el("em", t("B"))), [("A", "heading 2", {}), ("B", "heading 2", {"formats": ["em"]})]),
        (el("div", el("strong", el("em", t("A")))), [("A", "paragraph", {"formats": ["strong", "em"]})]),
        (el("div", el("i", t("A"))), [("A", "paragraph", {})]),
        (el("div", t("A"), {"tag": "br", "content": "\n"}, t("B")), [("A", "paragraph", {}), ("B", "paragraph", {})]),
        (el("div"), []),
        (el("h1", {"tag": "iframe", "class": None, "src": "/frame"}), [("(/frame)", "paragraph", {})]),
    ],
)
def test_walk_cases(node, expected):
    out = parse(node, title=None)
    got = [(e["text"], e["structure"], {k: v for k, v in walk_keys(e).items() if k != "element_id"}) for e in out]
    assert got == expected
    assert [e["metadata"]["element_id"] for e in out] == list(range(1, len(out) + 1))


def test_ordered_list():
    out = parse(el("ol", el("li", t("A")), el("li", t("B"), el("em", t("C")))), title=None)
    assert [e["text"] for e in out] == ["1. A", "2. B", "C"]
    assert [walk_keys(e) for e in out] == [
        {"element_id": 1, "list_type": ["ol"], "index": [1], "is_list_first_item": True},
        {"element_id": 2, "list_type": ["ol"], "index": [2], "is_list_first_item": True},
        {"element_id": 3, "list_type": ["ol"], "index": [2], "formats": ["em"], "parent_id": 2},
    ]
    assert len({tuple(e["metadata"]["group_id"]) for e in out}) == 1


def test_line_breaks_inside_list_items():
    br = {"tag": "br", "content": "\n"}
    out = parse(el("ul", el("li", t("A"), br, t("B")), el("li", br, t("C"))), title=None)
    assert [e["text"] for e in out] == ["- A", "\nB", "\nC"]
    assert out[1]["metadata"]["parent_id"] == 1
    assert "is_list_first_item" not in out[2]["metadata"] and out[2]["metadata"]["parent_id"] == 2


def test_nested_list_prefixes_and_text_before_first_item():
    out = parse(el("ul", t("lead"), el("li", el("ol", el("li", t("x")), el("li", t("y"))))), title=None)
    assert [e["text"] for e in out] == ["lead", "    1. x", "    2. y"]
    assert out[0]["metadata"]["parent_id"] == 0


def test_top_level_break_and_media_in_link_in_list():
    img = {"tag": "img", "class": None, "alt": "Logo", "src": "/img/logo.png"}
    out = parse({"tag": "br", "content": "\n"}, el("ol", el("li", el("a", img, href="/home"))), title=None)
    assert [(e["text"], e["structure"]) for e in out] == [
        ("\n", "paragraph"),
        ("1. [[alt Logo](/img/logo.png)](/home)", "image"),
    ]


@pytest.mark.parametrize(
    ("node", "structure", "text"),
    [
        ({"tag": "img", "alt": "Logo", "src": "/l.png"}, "image", "[alt Logo](/l.png)"),
        ({"tag": "img", "src": "/l.png"}, "image", "(/l.png)"),
        ({"tag": "img", "alt": "", "src": "/l.png"}, "image", "[alt ](/l.png)"),
        ({"tag": "svg", "content": "M"}, "image", "(M)"),
        ({"tag": "video"}, "video", "(unknown source)"),
        ({"tag": "video", "src": ""}, "video", "()"),
        ({"tag": "audio", "src": "/b.mp3", "content": [{"src": "/a.mp3"}]}, "audio", "(/a.mp3)"),
        ({"tag": "embed"}, "paragraph", "(unknown source)"),
    ],
)
def test_media_elements(node, structure, text):
    (out,) = parse(node, title=None)
    assert (out["structure"], out["text"]) == (structure, text)


def table(types, rows, widths):
    return {"tag": "table", "class": None,
            "content": [{"table_meta": {"table_row_type": types, "max_char_count_per_column": widths},
                         "table_content": rows}]}


@pytest.mark.parametrize(
    ("types", "rows", "widths", "texts"),
    [
        (["header", "body", "body"], [["Item", "Qty"], ["Apple", "3"], ["Fig", "12"]], [5, 3],
         ["| Item  | Qty |\n|-------|-----|\n| Apple | 3   |\n| Fig   | 12  |\n"]),
        (["body", "body"], [["a", "b"], ["c", "d"]], [1, 1],
         ["| Data 1 | Data 2 |\n|--------|--------|\n| a      | b      |\n| c      | d      |\n"]),
        (["header", "body", "footer", "header", "body"],
         [["H1", "H2"], ["a", "b"], ["f1", "f2"], ["K1", "K2"], ["c", "d"]], [2, 2],
         ["| H1 | H2 |\n|----|----|\n| a  | b  |\n| f1 | f2 |\n",
          "| K1 | K2 |\n|----|----|\n| c  | d  |\n| f1 | f2 |\n"]),
        (["header"], [["H"]], [1], ["| H |\n"]),
        (["header", "footer", "body"], [["H"], ["F"], ["B"]], [1], ["| H |\n|---|\n| B |\n| F |\n"]),
        ([], [], [], [""]),
        (["header", "body"], [["H", "I"], ["long cell", "x"]], [1, 1], ["| H | I |\n|---|---|\n| long cell | x |\n"]),
    ],
)
def test_table_blocks(types, rows, widths, texts):
    node = table(types, rows, widths)
    before = copy.deepcopy(node)
    out = parse(node, title=None)
    assert [e["text"] for e in out] == texts
    assert {e["structure"] for e in out} == {"table"}
    assert [e["metadata"]["element_id"] for e in out] == list(range(1, len(texts) + 1))
    before["metadata"] = PAGE
    assert node == {k: v for k, v in before.items() if k != "metadata"}


def test_line_formatters():
    p = HTMLJsonProcessor()
    assert p.print_row(["a", "b"]) == "| a | b |\n"
    assert p.print_table_separator([0]) == "|--|\n"
    assert p.print_table_separator([3, 1]) == "|-----|---|\n"


def test_table_the_builder_could_not_make_is_skipped(caplog):
    failed = {"tag": "table", "class": None, "content": [{"table_meta": {}, "table_content": []}]}
    with caplog.at_level(logging.WARNING):
        out = parse(el("p", t("before")), failed, {"tag": "table", "class": None, "content": []}, el("p", t("after")))
    assert [e["text"] for e in out] == ["T", "before", "after"]
    assert caplog.text.count("Skipped a table that could not be built") == 2


@pytest.mark.parametrize(
    "bad",
    [
        {"content": "no tag"},
        {"tag": "div"},
        el("div", "not a node"),
        table(["header", "body"], [["a"]], [1]),
        table(["body"], [["a", "b"]], [1]),
        table(["header"], [[3]], [1]),
        {"tag": "svg"},
        {"tag": "audio", "content": []},
    ],
)
def test_failing_node_fails_the_whole_page(caplog, bad):
    with caplog.at_level(logging.ERROR):
        out = parse(el("p", t("A")), el("div", bad))
    assert out == []
    (record,) = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert record.getMessage() == f"Failed to process item {PAGE['source']}" and record.exc_info


def test_content_without_a_length_is_the_type_error_of_the_page(caplog):
    with caplog.at_level(logging.ERROR):
        out = parse({"tag": "p", "class": None, "content": 5})
    assert out == []
    (record,) = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert record.exc_info[0] is TypeError and "len()" in str(record.exc_info[1])


@pytest.mark.parametrize("nodes", [[], [{"tag": "bad"}], [{"tag": "bad", "metadata": {}}]])
def test_failure_handler_never_masks_the_error(caplog, nodes):
    with caplog.at_level(logging.ERROR):
        assert HTMLNestedParser().parse(nodes) == []
    errors = [r for r in caplog.records if r.levelno == logging.ERROR]
    if nodes:
        assert errors[0].getMessage() == "Failed to process item unknown source"
        assert errors[0].exc_info[0] is not IndexError
    else:
        assert errors == []


def test_processor_state_and_independent_calls():
    p = HTMLJsonProcessor()
    assert (p.element_id, p.processor_result) == (1, [])
    first = p.process_item(page(el("p", t("A"))))
    second = p.process_item(page(el("p", t("B"))))
    assert [e.metadata.element_id for e in first] == [1, 2] == [e.metadata.element_id for e in second]
    assert first[1].text == "A" and isinstance(first[0], Element)
    parser = HTMLNestedParser()
    assert parser.parse(page(t("x")))[0]["metadata"]["element_id"] == 1
    assert parser.parse(page(t("y")), extra=True)[0]["metadata"]["element_id"] == 1


def test_nested_element():
    n = NestedElement(text="a", metadata=dict(PAGE, element_id=7, media=[{"u": 1}]), element_id=3)
    e = n.to_element()
    assert type(e) is Element and e.structure == "uncategorized"
    assert e.metadata.element_id == 3 and n.metadata.element_id == 7
    e.metadata.media.append(2)
    n.metadata.media[0]["u"] = 9
    assert n.metadata.media == [{"u": 9}] and e.metadata.media == [{"u": 1}, 2]
    assert NestedElement(text="b", metadata=PAGE).to_element().metadata.element_id == 0
    assert n.to_dict()["metadata"]["element_id"] == 3
    assert n.to_element() == n.to_element() and n.to_element() is not n.to_element()


@pytest.mark.parametrize("name", ["ol.html", "links-in-tables.html", "wikipedia.html", "embedded-videos.html"])
def test_corpus_pages_from_the_nested_loader(name):
    from vorn_tavrine.loader.html.nested.html_nested_loader import HTMLNestedLoader

    nodes = HTMLNestedLoader().load(str(require(CORPUS_HTML / name)))
    before = copy.deepcopy(nodes)
    out = HTMLNestedParser().parse(nodes)
    assert nodes == before
    assert out and [e["metadata"]["element_id"] for e in out] == list(range(1, len(out) + 1))
    assert {e["metadata"]["source"] for e in out} == {nodes[0]["metadata"]["source"]}
    if name == "links-in-tables.html":
        tables = [e for e in out if e["structure"] == "table"]
        assert tables and all(e["text"].startswith("|") and e["text"].endswith("|\n") for e in tables)


# The walk runs directly while every operation is the class's own; a host's
# operation (here one that only hands on to the class's own) sends it through
# the instance, operation by operation. Both give the same elements.
class _ThroughTheInstance(HTMLJsonProcessor):
    def add_link(self, data):
        return super().add_link(data)


def _processed(processor_class, nodes):
    import itertools
    from unittest import mock

    counter = itertools.count(1)
    processor = processor_class()
    with mock.patch("uuid.uuid4", lambda: uuid.UUID(int=next(counter))):
        elements = processor.process_item(copy.deepcopy(nodes))
    return processor, elements


def _assert_same_walk(nodes):
    direct, fast = _processed(HTMLJsonProcessor, nodes)
    through, slow = _processed(_ThroughTheInstance, nodes)
    assert [type(e) for e in fast] == [type(e) for e in slow]
    assert fast == slow
    assert [e.model_dump() for e in fast] == [e.model_dump() for e in slow]
    assert [list(e.metadata.model_dump()) for e in fast] == [list(e.metadata.model_dump()) for e in slow]
    assert [e.metadata.model_fields_set for e in fast] == [e.metadata.model_fields_set for e in slow]
    assert [e.model_fields_set for e in fast] == [e.model_fields_set for e in slow]
    assert direct.element_id == through.element_id
    return fast


class _Text(str):
    pass


_ODD_PAGES = {
    # page metadata that holds walk keys and nested values of its own
    "page walk keys": [dict(el("ul", el("li", t("A"), t("B")), el("li", el("a", t("C"), href="/h"))),
                            metadata=dict(PAGE, title="T", link="/page", formats="xy", combine_prev=True,
                                          group_id=["g"], extra={"k": [1, {"n": 2}]}))],
    "lists and breaks": page(el("ol", t("before"), el("li", t("A"), {"tag": "br", "content": "\n"}, t("B")),
                                el("li", {"tag": "br", "content": "\n"}, el("i", t("C")))),
                             el("p", t("x"), {"tag": "br", "content": "\n"}, t("y")),
                             el("div", t("x"), {"tag": "br", "content": "\n"}, el("b", t("y"))),
                             {"tag": "br", "content": "\n"}, el("div")),
    "structures": page(el("header", el("h1", t("A"))), el("h2", t("A"), el("i", t("B"))),
                       el("strong", el("em", t("A")))),
    "media": page({"tag": "img", "src": "/i.png", "alt": ""}, {"tag": "svg", "content": "<svg/>"},
                  {"tag": "video", "content": [{"src": "/v.mp4"}]}, {"tag": "audio"}, {"tag": "iframe", "src": "/f"},
                  el("a", {"tag": "img", "src": "/j.png"}, href="/k"),
                  el("ul", el("li", {"tag": "embed", "src": "/e"}))),
    "tables": page({"tag": "table", "content": [{"table_content": [["a", "b"], ["1", "2"], ["h", "i"], ["3", "4"],
                                                                   ["f", "g"]],
                                                 "table_meta": {"table_row_type": ["header", "body", "header", "body",
                                                                                   "footer"],
                                                                "max_char_count_per_column": [3, 1]}}]},
                   el("ul", el("li", {"tag": "table", "content": [{"table_content": [["x"]], "table_meta": {
                       "table_row_type": ["body"], "max_char_count_per_column": [1]}}]}), t("after")),
                   {"tag": "table", "content": []}),
    "no title": page(el("ul", t("A")), title=None),
    # page metadata of atoms of every kind, one key the walk numbers again
    "atom page keys": [dict(el("ul", el("li", t("A"))), metadata=dict(PAGE, title="T", n=3, f=1.5, b=b"x", none=None,
                                                                      yes=True, element_id="page"))],
    # values that do not dump as they stand: a str subclass as text, links that are not text
    "odd values": page(el("p", {"tag": "text", "content": _Text("A")}, t("B")), el("a", t("C"), href=["/l", {"k": 1}]),
                       el("a", t("D"), href=("/t",)), el("a", t("E"), href=7)),
    "failing node": page(el("p", t("A")), el("div", {"content": "no tag"})),
    "bad metadata": [dict(el("p", t("A")), metadata={"source": "s"})],
}


@pytest.mark.parametrize("name", list(_ODD_PAGES))
def test_direct_walk_equals_the_walk_through_the_instance(name):
    _assert_same_walk(_ODD_PAGES[name])


def _loaded_pages():
    from html_pages import random_pages

    from vorn_tavrine.loader.html.nested.html_nested_loader import HTMLNestedLoader

    pages = {f"corpus/{p.name}": p.read_text(encoding="utf-8") for p in corpus_files("html", "*.html")}
    pages.update(random_pages(60, seed=11))
    return {name: HTMLNestedLoader().load(text, element_metadata=dict(PAGE)) for name, text in pages.items()}


def test_direct_walk_equals_the_walk_through_the_instance_on_loaded_pages():
    pages = {name: nodes for name, nodes in _loaded_pages().items() if nodes}
    assert len(pages) > 50
    for name, nodes in pages.items():
        assert _assert_same_walk(nodes), name


def test_elements_of_one_walk_share_no_metadata_value():
    nodes = page(el("ul", el("li", el("b", t("A")), el("b", t("B"))), el("li", t("C"))))
    nodes[0]["metadata"]["tags"] = ["x", ["y"]]
    _, out = _processed(HTMLJsonProcessor, nodes)
    a, b, c = out[1:]
    assert a.metadata.list_type == b.metadata.list_type == c.metadata.list_type == ["ul"]
    a.metadata.list_type.append("changed")
    a.metadata.group_id.append("changed")
    a.metadata.formats.append("changed")
    a.metadata.tags[1].append("changed")
    out[0].metadata.tags.append("changed")
    assert b.metadata.list_type == ["ul"] and len(b.metadata.group_id) == 1 and b.metadata.formats == ["b"]
    assert b.metadata.tags == c.metadata.tags == ["x", ["y"]] == nodes[0]["metadata"]["tags"]


# The parser makes the element mappings itself while the walk and the
# conversion are the built ones: they are the dumps of the records the
# walk makes, directly and through the instance, key order included.
def _parsed_three_ways(nodes):
    import itertools
    from unittest import mock

    outs = []
    for make in (lambda n: HTMLNestedParser().parse(n),
                 lambda n: Element.to_list_dict(HTMLJsonProcessor().process_item(n)),
                 lambda n: Element.to_list_dict(_ThroughTheInstance().process_item(n))):
        counter = itertools.count(1)
        with mock.patch("uuid.uuid4", lambda: uuid.UUID(int=next(counter))):
            outs.append(make(copy.deepcopy(nodes)))
    return outs


def _assert_same_mappings(nodes):
    made, direct, through = _parsed_three_ways(nodes)
    assert made == direct == through
    assert [type(e["text"]) for e in made] == [type(e["text"]) for e in direct]
    assert json.dumps(made, default=repr) == json.dumps(direct, default=repr) == json.dumps(through, default=repr)
    return made


@pytest.mark.parametrize("name", list(_ODD_PAGES))
def test_parser_mappings_are_the_dumps_of_the_walk_records(name):
    _assert_same_mappings(_ODD_PAGES[name])


def test_parser_mappings_are_the_dumps_of_the_walk_records_on_loaded_pages():
    pages = {name: nodes for name, nodes in _loaded_pages().items() if nodes}
    for name, nodes in pages.items():
        assert _assert_same_mappings(nodes), name


def test_parser_takes_the_records_when_the_conversion_is_replaced():
    from unittest import mock

    calls = []

    def to_list_dict(elements):
        calls.append([type(e) for e in elements])
        return [{"text": e.text} for e in elements]

    nodes = page(el("p", t("A")))
    with mock.patch.object(Element, "to_list_dict", to_list_dict):
        assert HTMLNestedParser().parse(nodes) == [{"text": "T"}, {"text": "A"}]
    assert calls == [[Element, Element]]


def test_parser_mappings_share_no_value():
    nodes = page(el("ul", el("li", el("b", t("A")), el("b", t("B"))), el("li", t("C"))))
    out = HTMLNestedParser().parse(nodes)
    a, b, c = (e["metadata"] for e in out[1:])
    for key in ("list_type", "group_id", "formats", "index"):
        a[key].append("changed")
    assert b["list_type"] == c["list_type"] == ["ul"] and len(b["group_id"]) == 1 and b["formats"] == ["b"]
    assert b["index"] == [1] and c["index"] == [2]


REPLACED_BEFORE_IMPORT = """
import os
import uuid

{replacement}
from vorn_tavrine.parser.html import HTMLNestedParser

page = {{"source": "s", "source_type": "html", "loaded_datetime": "now"}}
item = {{"tag": "li", "class": None, "content": [{{"tag": "text", "content": "x"}}]}}
print(HTMLNestedParser().parse([{{"tag": "ul", "class": None, "content": [item], "metadata": page}}])[-1]["metadata"]["group_id"][0])
"""


@pytest.mark.parametrize(("replacement", "group_id"), [
    ("uuid.uuid4 = lambda: uuid.UUID(int=7)", str(uuid.UUID(int=7))),
    ("os.urandom = lambda n: bytes(range(n))", str(uuid.UUID(bytes=bytes(range(16)), version=4))),
])
def test_group_ids_come_from_a_replacement_made_before_the_parser_was_imported(replacement, group_id):
    from capped import run_fresh

    assert run_fresh(REPLACED_BEFORE_IMPORT.format(replacement=replacement)).strip() == group_id


def test_group_ids_are_random_version_4_ids_unless_the_library_is_replaced():
    from unittest import mock

    # 40 lists: more ids than one read of random bytes holds
    nodes = page(*[el("ul", el("li", t(str(i)))) for i in range(40)])
    # the parser's mappings and the processor's records
    roads = (lambda: HTMLNestedParser().parse(copy.deepcopy(nodes)),
             lambda: Element.to_list_dict(HTMLJsonProcessor().process_item(copy.deepcopy(nodes))))

    def group_ids(road):
        return [e["metadata"]["group_id"][0] for e in road()[1:]]

    # replacements first: the first walk of the process may be under one
    for road in roads:
        with mock.patch("uuid.uuid4", lambda: uuid.UUID(int=7)):
            assert set(group_ids(road)) == {str(uuid.UUID(int=7))}
        with mock.patch("os.urandom", lambda n: bytes(range(n))):
            assert set(group_ids(road)) == {str(uuid.UUID(bytes=bytes(range(16)), version=4))}
    for road in roads:
        ids = group_ids(road)
        assert len(set(ids)) == 40
        for text in ids:
            parsed = uuid.UUID(text)
            assert str(parsed) == text and parsed.version == 4 and parsed.variant == uuid.RFC_4122
