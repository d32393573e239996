"""The nested HTML loader: the tag tree, its walk, node builders and DictionaryUtils."""

from __future__ import annotations

import re
from unittest import mock

import pytest
from parsel import Selector

from vorn_tavrine.loader.html import HTMLBaseLoader, HTMLNestedLoader
from vorn_tavrine.loader.html.exception import HtmlLoadException
from vorn_tavrine.loader.html.nested import html_nested_base_handler as bh
from vorn_tavrine.loader.html.nested import html_nested_element_handler as eh
from vorn_tavrine.loader.html.nested.dictionary_utils import DictionaryUtils
from vorn_tavrine.loader.html.utils.removed_components import RemovedComponents

HEAD = {"source": "https://example.org/a", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}


def load(body, head="", **options):
    return HTMLNestedLoader().load(f"<html><head>{head}</head><body>{body}</body></html>", **options)


def walk(body, components=None):
    nodes = load(body, removed_components=components, element_metadata=HEAD)
    for n in nodes[:1]:
        n.pop("metadata")
    return nodes


def element(html, css):
    return Selector(text=f"<html><body>{html}</body></html>").css(css)[0]


def test_worked_example():
    page = ('<html><head><title>Title</title></head><body><div class="container"><h1>Welcome to My Website</h1>'
            '<div>Hello World</div></div><p>This is another paragraph.<br><a href="image.png">Title</a></p>'
            '<img src="image.png"><script>var x;</script></body></html>')
    tree = HTMLNestedLoader().load(page)
    time = tree[0]["metadata"]["loaded_datetime"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", time)
    assert tree == [
        {"tag": "div", "class": "container", "content": [
            {"tag": "h1", "class": None, "content": [{"tag": "text", "content": "Welcome to My Website"}]},
            {"tag": "div", "class": None, "content": [{"tag": "text", "content": "Hello World"}]}],
         "metadata": {"source": "result", "source_type": "html", "loaded_datetime": time, "title": "Title"}},
        {"tag": "p", "class": None, "content": [
            {"tag": "text", "content": "This is another paragraph."},
            {"tag": "br", "content": "\n", "class": None},
            {"tag": "a", "href": "image.png", "class": None, "content": [{"tag": "text", "content": "Title"}]}]},
        {"tag": "img", "src": "image.png", "class": None},
    ]
    assert list(tree[0]) == ["tag", "class", "content", "metadata"]
    assert list(tree[1]["content"][2]) == ["tag", "href", "class", "content"]


def test_loader_shape():
    loader = HTMLNestedLoader()
    assert isinstance(loader, HTMLBaseLoader)
    assert vars(loader) == {"_load_from_html_string": HTMLNestedLoader._load_from_html_string_to_nested}


def test_metadata_goes_on_the_first_node_whatever_it_is():
    tree = load("Hello <b>World</b>", element_metadata=dict(HEAD, lang="id"))
    assert tree[0] == {"tag": "text", "content": "Hello", "metadata": dict(HEAD, lang="id")}
    assert "metadata" not in tree[1]


def test_text_seams_comments_and_white_space():
    assert walk("<p>Hello <b>World</b>!<!-- note --></p>  \n ") == [
        {"tag": "p", "class": None, "content": [{"tag": "text", "content": "Hello"},
                                                {"tag": "b", "class": None, "content": [{"tag": "text",
                                                                                        "content": "World"}]},
                                                {"tag": "text", "content": "!"}]}]
    assert walk("<div>\n  Hello\n   World  </div>")[0]["content"] == [{"tag": "text", "content": "Hello World"}]


def test_removed_components():
    assert walk("<script>var a;</script><style>p{}</style><p>x</p>") == [
        {"tag": "p", "class": None, "content": [{"tag": "text", "content": "x"}]}]

    class NoTags(RemovedComponents):
        def get_html_tags(self):
            return []

    class Hidden(RemovedComponents):
        def get_partial_class(self):
            return ["hidden"]

    assert walk("<script>var a;</script>", NoTags()) == [
        {"tag": "script", "class": None, "content": [{"tag": "text", "content": "var a;"}]}]
    assert walk("<div class='x hidden'><p>gone</p></div><img class='hidden' src=a.png><p>kept</p>", Hidden()) == [
        {"tag": "p", "class": None, "content": [{"tag": "text", "content": "kept"}]}]


@pytest.mark.parametrize(
    ("html", "node"),
    [
        ("<div></div>", {"tag": "div", "class": None, "content": []}),
        ("<div class='a  b'></div>", {"tag": "div", "class": "a  b", "content": []}),
        ("<div class=''></div>", {"tag": "div", "class": "", "content": []}),
        ("<a href=''>x</a>", {"tag": "a", "href": "", "class": None, "content": [{"tag": "text", "content": "x"}]}),
        ("<a name='n'>x</a>", {"tag": "a", "class": None, "content": [{"tag": "text", "content": "x"}]}),
        ("<br class='x'>", {"tag": "br", "content": "\n", "class": "x"}),
        ("<img src='p.png'>", {"tag": "img", "src": "p.png", "class": None}),
        ("<img src='p.png' alt=''>", {"tag": "img", "alt": "", "src": "p.png", "class": None}),
        ("<video src='v.mp4'><source src='s.mp4' type='video/mp4'></video>",
         {"tag": "video", "src": "v.mp4", "class": None}),
        ("<video src=''><source src='s.mp4' type='video/mp4'></video>", {"tag": "video", "src": "", "class": None}),
        ("<video><source src='s.mp4' type='video/mp4'><source src='t.mp4' type='video/mp4'></video>",
         {"tag": "video", "src": "s.mp4", "class": None}),
        ("<audio><source src='a.ogg'></audio>", {"tag": "audio", "class": None}),
        ("<video><p>fallback</p><source src='s.mp4' type='video/mp4'></video>", {"tag": "video", "class": None}),
        ("<iframe></iframe>", {"tag": "iframe", "class": None}),
        ("<embed src='e.swf'>", {"tag": "embed", "src": "e.swf", "class": None}),
        ("<input placeholder='Search' value='v'>",
         {"tag": "input", "content": [{"tag": "text", "content": "Search"}], "class": None}),
        ("<input placeholder='' value=' v '>",
         {"tag": "input", "content": [{"tag": "text", "content": " v "}], "class": None}),
        ("<input value=''>", {"tag": "input", "content": [{"tag": "text", "content": ""}], "class": None}),
        ("<svg width='1'>\n   <rect/>\n</svg>", {"tag": "svg", "content": '<svg width="1"> <rect></rect> </svg>',
                                                "class": None}),
        ("<picture><source srcset='x'></picture>",
         {"tag": "picture", "class": None, "content": [{"tag": "source", "class": None, "content": []}]}),
    ],
)
def test_nodes(html, node):
    assert walk(html) == [node]


@pytest.mark.parametrize("html", ["<img alt='x'>", "<img src=''>", "<img data-src='lazy.png'>", "<input type=checkbox>"])
def test_elements_without_a_node(html):
    assert walk(html + "<p>x</p>")[0]["tag"] == "p"


def test_table_node():
    [node] = walk("<table><tr><th>a</th></tr><tr><td>1</td></tr></table>")
    assert node == {"tag": "table", "content": [{"table_meta": {"table_row_type": ["header", "body"],
                                                                "max_char_count_per_column": [1]},
                                                 "table_content": [["a"], ["1"]]}], "class": None}


def test_failed_table_node(capsys):
    [node] = walk("<table><tr><td colspan=x>a</td><td>b</td></tr></table>")
    assert node["content"] == [{"table_meta": {}, "table_content": []}]
    assert capsys.readouterr().out.startswith("Error in get_table: ")


def test_script_in_table_cells_is_not_text():
    [node] = walk("<table><tr><td>a<script>var leak = 1;</script><style>td{}</style></td>"
                  "<td><table><tr><td>in<script>var inner = 2;</script></td></tr></table></td></tr></table>")
    cells = node["content"][0]["table_content"][0]
    assert cells[0] == "a" and "leak" not in cells[0]
    assert "inner" not in cells[1] and "<td>in</td>" in cells[1]


@pytest.mark.parametrize("body", ["", "   \n ", "<!-- c -->", "<script>x</script>"])
def test_empty_bodies_load_as_no_nodes(body):
    assert load(body) == []


def test_body_removed_and_no_body():
    class Main(RemovedComponents):
        def get_full_class(self):
            return ["main"]

    assert HTMLNestedLoader().load("<html><body class='main'><p>x</p></body></html>", removed_components=Main()) == []
    assert HTMLNestedLoader().load("<html><head><title>t</title></head></html>") == []


def test_body_class_leaves_no_trace():
    tree = HTMLNestedLoader().load("<html><body class='main'><p>x</p></body></html>")
    assert "main" not in repr(tree)


def test_failures_are_wrapped_per_level():
    with mock.patch.object(bh, "_handle_img", side_effect=ValueError("bad image")):
        with pytest.raises(HtmlLoadException) as caught:
            load("<div><p><span><img src=x></span></p></div>")
    assert caught.value.message == "Failed to get info from response: " + "Failed to get element content: " * 5 + \
        "bad image"
    with pytest.raises(HtmlLoadException) as caught:
        load("<p>x</p>", element_metadata={"source": "s"})
    assert caught.value.message == ("Failed to get info from response: Failed to get metadata from response: "
                                    "element_metadata should contain source_type, source, and loaded_datetime")


def test_walk_functions_directly():
    assert bh.get_element_content(None, None) == []
    assert bh.get_element_content("  ", None) == [{"tag": "text", "content": ""}]
    empty = Selector(text="<p/>").css("nothing")
    assert bh.get_element_content(empty, None) == [{"tag": None, "class": None, "content": []}]
    assert bh.get_handler("br") is bh._handle_br and bh.get_handler("source") is None
    assert bh.create_text_dict(" a ") == {"tag": "text", "content": " a "}
    assert bh._handle_br(None) == {"tag": "br", "content": "\n"}
    assert eh.get_handler("a") is eh._handle_a and eh.get_handler(None) is eh._handle_common
    assert eh.get_element(empty) == {"tag": None, "class": None}
    area = element("<map><area href='x'></map>", "area")
    assert eh.get_element(area) == {"tag": "area", "class": None}


def test_a_replaced_walk_step_is_used_for_children():
    seen = []
    original = bh.get_element_content

    def spy(node, components):
        seen.append(node.xpath("name()").get())
        return original(node, components)

    with mock.patch.object(bh, "get_element_content", spy):
        assert walk("<p>a</p>")[0]["tag"] == "p"
    assert "p" in seen


def test_dictionary_utils():
    node = {"tag": "img"}
    assert DictionaryUtils.add_or_skip_value(node, "alt", None) is node and node == {"tag": "img"}
    DictionaryUtils.add_or_skip_value(node, "alt", "")
    assert node == {"tag": "img", "alt": ""}
    values = {}
    DictionaryUtils.append_value(values, "k", 1)
    DictionaryUtils.append_value(values, "k", 2)
    assert values == {"k": [1, 2]}
    assert DictionaryUtils.append_value({"k": None}, "k", 1) == {"k": [1]}
    with pytest.raises(AttributeError):
        DictionaryUtils.append_value({"k": "x"}, "k", 1)
    ordered = {"a": 1, "b": 2}
    assert list(DictionaryUtils.put_key_to_bottom(ordered, "a")) == ["b", "a"]
    assert DictionaryUtils.put_key_to_bottom(ordered, "zz") == {"b": 2, "a": 1}
