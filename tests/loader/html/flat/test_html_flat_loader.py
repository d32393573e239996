"""The flat HTML loader end to end: walk, headings, paragraphs, links, lists, tables and media."""

from __future__ import annotations

import copy
from unittest import mock

import pytest
from capped import assert_survives, run_capped
from flat_helpers import HEAD

from vorn_tavrine.loader.html import HTMLBaseLoader, HTMLFlatLoader
from vorn_tavrine.loader.html.exception import HtmlLoadException
from vorn_tavrine.loader.html.flat import html_flat_loader, html_flat_merger
from vorn_tavrine.loader.html.utils.removed_components import RemovedComponents
from vorn_tavrine.model import Element, ElementMetadata


def load(body, head="", **options):
    page = f"<html><head>{head}</head><body>{body}</body></html>"
    return HTMLFlatLoader().load(page, element_metadata=options.pop("element_metadata", HEAD), **options)


def texts(elements):
    return [e["text"] for e in elements]


def tags(elements):
    return [e["metadata"].get("html_tags") for e in elements]


def media_id(element):
    return element["metadata"]["media"][0]["media_id"]


def test_loader_shape():
    loader = HTMLFlatLoader()
    assert isinstance(loader, HTMLBaseLoader)
    assert vars(loader) == {"_load_from_html_string": HTMLFlatLoader._load_from_html_string}


def test_title_first_then_body():
    out = load("<p>Hello</p>", head="<title> Page </title>")
    assert [(e["text"], e["structure"]) for e in out] == [("Page", "title"), ("Hello", "uncategorized")]
    assert out[0]["metadata"]["html_tags"] == ["title"] and list(out[0]) == ["text", "structure", "metadata"]
    assert out[1]["metadata"] == dict(HEAD, title="Page", html_tags=["body", "p"])
    assert texts(load("<p>Hello</p>")) == ["Hello"]


def test_text_b_text_and_white_space():
    out = load("one <b>two</b> three\n   <i> </i>")
    assert texts(out) == ["one", "two", "three"] and tags(out) == [["body"], ["body", "b"], ["body"]]


def test_removed_components():
    assert texts(load("<script>var a = 1;</script><style>p {}</style><p>x</p>")) == ["x"]

    class NoTags(RemovedComponents):
        def get_html_tags(self):
            return []

    assert texts(load("<script>var a = 1;</script>", removed_components=NoTags())) == ["var a = 1;"]


def test_without_metadata_the_page_describes_itself():
    [element] = HTMLFlatLoader().load("<html><body>x</body></html>")
    assert element["metadata"]["source"] == "result" and element["metadata"]["source_type"] == "html"


def test_metadata_without_a_required_key():
    with pytest.raises(HtmlLoadException) as caught:
        load("<p>x</p>", element_metadata={"source": "s", "source_type": "html"})
    assert str(caught.value) == ("Failed to get metadata from response: element_metadata should contain "
                                 "source_type, source, and loaded_datetime")


def test_failures_name_every_tag_down_to_the_node():
    with mock.patch.object(html_flat_merger, "_handle_list_item", side_effect=KeyError("boom")):
        with pytest.raises(HtmlLoadException) as caught:
            load("<div><ul><li>x</li></ul></div>")
    assert caught.value.message == ("Failed to process HTML tag <body>: Failed to process HTML tag <div>: "
                                    "Failed to process HTML tag <ul>: Failed to process HTML tag <li>: 'boom'")
    assert isinstance(caught.value.__cause__, HtmlLoadException)
    original = html_flat_loader.handle_base_element

    def failing_on_text(node, head, components):
        if not isinstance(node, str) and node.xpath("name()").get() is None:
            raise ValueError("bad text")
        return original(node, head, components)

    with mock.patch.object(html_flat_loader, "handle_base_element", failing_on_text):
        with pytest.raises(HtmlLoadException) as caught:
            load("<div>x</div>")
    assert caught.value.message == ("Failed to process HTML tag <body>: Failed to process HTML tag <div>: "
                                    "Failed to process HTML tag <unknown>: bad text")


def test_a_replaced_walk_step_is_used_for_children():
    seen = []
    original = HTMLFlatLoader.extract_html_element

    def spy(node, head, components):
        seen.append(node.xpath("name()").get())
        return original(node, head, components)

    with mock.patch.object(HTMLFlatLoader, "extract_html_element", staticmethod(spy)):
        assert texts(load("<p>a</p><div>b</div>")) == ["a", "b"]
    assert seen[:1] == ["body"] and "p" in seen and "div" in seen


def _listed(page_load):
    """`page_load()` with the walk's whole list converted at the end, as a replaced step the walk calls makes it."""
    own_merge = html_flat_loader.merge_html_elements
    with mock.patch.object(html_flat_loader, "merge_html_elements", lambda *args: own_merge(*args)):
        return page_load()


def test_body_elements_are_converted_in_batches_as_they_come():
    calls, merged = [], []
    own, own_p = html_flat_loader.Element.to_list_dict, html_flat_merger._handle_p

    def spy(elements):
        calls.append(([e.text for e in elements], len(merged)))
        return own(elements)

    def handle_p(node, contents, head):
        merged.append(1)
        return own_p(node, contents, head)

    body = "<div><section>" + "".join(f"<p>p{i}</p>" for i in range(2500)) + "<b>end</b></section></div>"
    with mock.patch.object(html_flat_loader.Element, "to_list_dict", spy), \
            mock.patch.object(html_flat_merger, "_handle_p", handle_p):
        out = load(body, head="<title>T</title>")
        streamed = list(calls)
        calls.clear()
        assert _listed(lambda: load(body, head="<title>T</title>")) == out
    sizes = [len(texts) for texts, _ in streamed]
    assert len(set(sizes[:-1])) == 1 and 1 < sizes[0] <= 1024 and sum(sizes) == 2502
    # the first batch is converted while the walk is still on the first paragraphs; the whole list only after it
    assert streamed[0][1] <= sizes[0] and calls[0][1] == 5000
    assert [t for t, _ in streamed] == [t for t, _ in calls]
    assert texts(out) == ["T"] + [f"p{i}" for i in range(2500)] + ["end"]
    assert tags(out)[1] == ["body", "div", "section", "p"] and tags(out)[-1] == ["body", "div", "section", "b"]


class _Tags(list):
    pass


@pytest.mark.parametrize(("odd_tags", "error"), [
    (_Tags, None),  # a list of another type: passed on by the merges as usual
    ("shared", None),  # one tag path for the paragraph's two elements: each merge adds its tag to it twice
    (tuple, "Failed to process HTML tag <body>: Failed to process HTML tag <div>: "
             "'tuple' object has no attribute 'insert'"),
])
def test_an_element_the_walk_cannot_pass_on_itself(odd_tags, error):
    own_p = html_flat_merger._handle_p

    def handle_p(node, contents, head):
        out = own_p(node, contents, head)
        if out and out[0].text == "two":
            if odd_tags == "shared":
                twin = Element(text="twin", metadata=out[0].metadata.model_copy())
                twin.metadata.html_tags = out[0].metadata.html_tags
                return out + [twin]
            out[0].metadata.html_tags = odd_tags(["p"])
        return out

    page = "<div><p>one</p><p>two</p><i>three</i></div><p>four</p>"
    with mock.patch.object(html_flat_merger, "_handle_p", handle_p):
        if error is None:
            out = load(page)
            assert out == _listed(lambda: load(page))
            shared = odd_tags == "shared"
            assert texts(out) == ["one", "two"] + ["twin"] * shared + ["three", "four"]
            two = ["body", "body", "div", "div", "p"] if shared else ["body", "div", "p"]
            assert tags(out) == [["body", "div", "p"], two] + [two] * shared + [["body", "div", "i"], ["body", "p"]]
            return
        for run in (lambda: load(page), lambda: _listed(lambda: load(page))):
            with pytest.raises(HtmlLoadException) as caught:
                run()
            assert caught.value.message == error


def test_the_list_a_replaced_walk_returns_is_left_as_it_was():
    kept = []
    original = HTMLFlatLoader.extract_html_element

    def walk(node, head, components):
        kept.append(original(node, head, components))
        return kept[-1]

    with mock.patch.object(HTMLFlatLoader, "extract_html_element", staticmethod(walk)):
        assert texts(load("<p>a</p><p>b</p>")) == ["a", "b"]
    # the body's list is the last one returned
    assert [e.text for e in kept[-1]] == ["a", "b"]


def selector_state(selector):
    root = selector.root
    place = (root.tag, root.getroottree().getpath(root)) if hasattr(root, "getroottree") else root
    return (type(selector), place, selector.response, selector.type, selector.namespaces, selector._expr,
            selector._huge_tree, selector._text)


@pytest.mark.parametrize("page", [
    "<html><body><p>a</p></body></html>",
    "<html><head><title>t</title></head><body class='x'><p>a</p><body><p>b</p></body></body></html>",
    "<html><p>no body tag</p></html>",
    "<html><head><title>only a head</title></head></html>",
    "<html><body><svg xmlns='http://www.w3.org/2000/svg'><body/></svg><p>c</p></body></html>",
    "<html><frameset><frame src='a.html'></frameset></html>",
])
def test_the_body_the_walk_is_given_is_the_pages_css_body(page):
    from scrapy.http import HtmlResponse

    given = []
    original = HTMLFlatLoader.extract_html_element

    def walk(node, head, components):
        if not given:
            given.append(node)
        return original(node, head, components)

    with mock.patch.object(HTMLFlatLoader, "extract_html_element", staticmethod(walk)):
        HTMLFlatLoader().load(page, element_metadata=HEAD)
    expected = HtmlResponse(url="result", body=page, encoding="utf-8").css("body")
    assert type(given[0]) is type(expected)
    assert [selector_state(s) for s in given[0]] == [selector_state(s) for s in expected]


def test_walk_leaves_the_head_alone_and_page_without_body():
    head = ElementMetadata(**HEAD)
    before = copy.deepcopy(head)
    from parsel import Selector

    body = Selector(text="<html><body><p>x</p></body></html>").css("body")
    HTMLFlatLoader.extract_html_element(body, head, RemovedComponents())
    HTMLFlatLoader.extract_html_element(body, head, RemovedComponents())
    assert head == before
    assert HTMLFlatLoader.extract_html_element(Selector(text="<p/>").css("body > nothing"), head,
                                               RemovedComponents()) == []


def test_deep_pages_load_without_growing_the_stack():
    result = run_capped("""
        from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader
        # within the parser's depth the text is kept; past it the parser drops the rest of the page, which
        # both loaders report as a RecursionError instead of loading the page without its text
        n = 2_000
        page = "<html><body>" + "<div>" * n + "deep" + "</div>" * n + "</body></html>"
        flat = HTMLFlatLoader().load(page)
        nested = HTMLNestedLoader().load(page)
        node = nested[0]
        while node.get("content") and isinstance(node["content"], list):
            node = node["content"][0]
        assert [e["text"] for e in flat] == ["deep"] and node["content"] == "deep", (flat, node)
        for n in (20_000, 100_000):
            page = "<html><body>" + "<div>" * n + "deep" + "</div>" * n + "</body></html>"
            for loader in (HTMLFlatLoader(), HTMLNestedLoader()):
                try:
                    loader.load(page)
                except RecursionError as e:
                    assert "HTML parser stops" in str(e), e
                else:
                    raise AssertionError("the page cut short loaded")
        print(len(flat), len(nested))
    """, timeout=240)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]


def test_tables_nest_up_to_the_limit():
    # each level's table is written, escaped and padded, into its parent's cell, so the text grows with the
    # cube of the depth: a small page nesting thousands of tables is refused at once, not rendered for hours
    result = run_capped("""
        from unittest import mock
        from vorn_tavrine.loader.html import HTMLFlatLoader
        from vorn_tavrine.loader.html.exception import HtmlLoadException
        from vorn_tavrine.loader.html.flat import html_flat_loader
        from flat_helpers import nested_tables

        limit = html_flat_loader.MAX_TABLE_DEPTH
        deepest = HTMLFlatLoader().load(nested_tables(limit))
        assert [e["metadata"]["html_tags"] for e in deepest] == [["body", "table"]], deepest
        assert "inner" in deepest[0]["text"] and "h0" in deepest[0]["metadata"]["raw_table"][0]
        # tables side by side, however many, do not add up
        side_by_side = "<html><body>" + "<table><tr><td>x</td></tr></table>" * 500 + "</body></html>"
        assert len(HTMLFlatLoader().load(side_by_side)) == 500
        for levels in (limit + 1, 200, 3_000):
            try:
                HTMLFlatLoader().load(nested_tables(levels, rows=3))
            except HtmlLoadException as e:
                assert f"nest more than {limit} deep (html_flat_loader.MAX_TABLE_DEPTH)" in str(e), e
                assert e.__cause__ is None and "Failed to process HTML tag" not in str(e), e
            else:
                raise AssertionError(f"{levels} nested tables loaded")
        # the limit is read when a page is loaded
        with mock.patch.object(html_flat_loader, "MAX_TABLE_DEPTH", limit + 1):
            assert len(HTMLFlatLoader().load(nested_tables(limit + 1))) == 1
        with mock.patch.object(html_flat_loader, "MAX_TABLE_DEPTH", 1):
            HTMLFlatLoader().load(nested_tables(1))
            try:
                HTMLFlatLoader().load(nested_tables(2))
            except HtmlLoadException:
                print("refused")
    """, timeout=120)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["refused"]


# ------------------------------------------------------ headings, paragraphs and links


def test_headings_and_paragraphs():
    out = load("<h3>One <b>two</b></h3><p>a<br>b</p><p><br></p><p> </p><h2></h2>")
    assert texts(out) == ["One two", "a\nb", ""]
    assert tags(out) == [["body", "h3"], ["body", "p"], ["body", "p"]]


@pytest.mark.parametrize(
    ("html", "source", "text", "href"),
    [
        ("<a href='/path'>word</a>", HEAD["source"], "[word](https://example.org/path)", "https://example.org/path"),
        ("<a>word</a>", HEAD["source"], f"[word]({HEAD['source']})", HEAD["source"]),
        ("<a href=''>word</a>", "page.html", "[word]()", ""),
        ("<a href='mailto:x@y.z'>mail</a>", HEAD["source"], "[mail](mailto:x@y.z)", "mailto:x@y.z"),
        ("<a href='https://other.net/'>o</a>", HEAD["source"], "[o](https://other.net/)", "https://other.net/"),
        ("<a href='#s'><br></a>", HEAD["source"], f"[]({HEAD['source']}#s)", f"{HEAD['source']}#s"),
    ],
)
def test_links(html, source, text, href):
    [element] = load(html, element_metadata=dict(HEAD, source=source))
    assert element["text"] == text and element["metadata"]["href"] == href
    assert element["metadata"]["html_tags"] == ["body", "a"]


def test_link_around_an_image_only():
    [img] = load("<a href='/x'><img src='i.png'></a>")
    assert img["text"] == f"[{media_id(img)}]" and img["metadata"]["html_tags"] == ["body", "a", "img"]
    assert img["metadata"]["href"] == "https://example.org/x"


def test_paragraph_with_text_and_image():
    paragraph, img = load("<p>see <img src='i.png'></p>")
    assert paragraph["text"] == f"see [{media_id(img)}]" and paragraph["metadata"]["html_tags"] == ["body", "p"]
    assert paragraph["metadata"]["media"] == img["metadata"]["media"]
    assert img["metadata"]["html_tags"] == ["body", "p", "img"]


def test_link_with_text_and_image_keeps_its_text():
    paragraph, img = load("<p><a href='/x'>Read more <img src='i.png'></a></p>")
    mid = media_id(img)
    assert paragraph["text"] == f"[Read more [{mid}]](https://example.org/x)"
    assert paragraph["metadata"]["media"] == img["metadata"]["media"]
    assert img["metadata"]["html_tags"] == ["body", "p", "a", "img"]


def test_heading_of_two_images():
    first, second = load("<h2><img src='a.png'><img src='b.png'></h2>")
    assert tags([first, second]) == [["body", "h2", "img"], ["body", "h2", "img"]]
    assert media_id(first) != media_id(second)


def test_audio_in_a_paragraph_is_text():
    [paragraph] = load("<p>listen <audio src='/a.ogg'></audio></p>")
    assert paragraph["text"] == "listen https://example.org/a.ogg" and "media" not in paragraph["metadata"]


# ------------------------------------------------------------------------------ lists


def test_nested_lists():
    [element] = load("<ul><li>Fruit<ol><li>Apple</li><li>Pear</li></ol></li><li>Milk</li></ul>")
    assert element["text"] == "- Fruit \n  1. Apple\n  2. Pear\n- Milk"
    assert element["metadata"]["html_tags"] == ["body", "ul"]
    for key in ("list_type", "is_list_first_item"):
        assert key not in element["metadata"]


def test_list_numbers_and_continuation_indents():
    items = "".join(f"<li>i{n}<br>more</li>" for n in range(1, 12))
    [element] = load(f"<ol start='5' reversed>{items}<li></li></ol>")
    lines = element["text"].split("\n")
    assert lines[0:2] == ["1. i1", "   more"] and lines[18:22] == ["10. i10", "    more", "11. i11", "    more"]
    [element] = load("<ul><li>a<br>b</li><li></li><li><br></li></ul>")
    assert element["text"] == "- a\n  b\n-"  # the empty item gives no line, the blank one a bare marker


def test_list_edge_cases():
    [empty] = load("<ol></ol>")
    assert empty["text"] == "" and empty["metadata"]["html_tags"] == ["body", "ol"]
    [loose] = load("<ol>loose<li>item</li></ol>")
    assert loose["text"] == "1. loose\n2. item"
    [stray] = load("<div><li>stray</li></div>")
    assert stray["text"] == "stray" and stray["metadata"]["html_tags"] == ["body", "div", "li"]


def test_list_images():
    element, img = load("<ul><li><img src='a.png'></li><li>b</li></ul>")
    mid = media_id(img)
    assert element["text"] == f"- [{mid}]\n- b"
    assert img["metadata"]["html_tags"] == ["body", "ul", "li", "img"]
    assert element["metadata"]["media"] == img["metadata"]["media"]
    element, loose = load("<ol><img src='b.png'><li>x</li></ol>")
    assert element["text"] == f"1. [{media_id(loose)}]\n2. x" and loose["metadata"]["html_tags"] == ["body", "ol", "img"]


# ----------------------------------------------------------------------------- tables


def table_elements(out):
    return [e for e in out if e["structure"] == "table"]


def test_table_with_header_row():
    [table] = load("<table><tr><th>Name</th><th>Age</th></tr><tr><td>A</td><td>007</td></tr></table>")
    assert table["text"] == "| Name   | Age   |\n|:-------|:------|\n| A      | 007   |"
    assert table["metadata"]["raw_table"] == [["Name", "Age"], ["A", "007"]]
    assert table["metadata"]["html_tags"] == ["body", "table"]
    for key in ("row_item", "rowspan", "colspan"):
        assert key not in table["metadata"]


def test_number_like_cells_keep_their_text():
    [table] = load("<table><tr><th>a</th><th>b</th></tr><tr><td>1234567.891</td><td>-0</td></tr></table>")
    assert "1234567.891" in table["text"] and "| -0 " in table["text"]


def test_generated_header_and_row_labels():
    [table] = load("<table><tr><th>Sales</th><td>1</td></tr><tr><th>Costs</th><td>2</td></tr></table>")
    assert table["metadata"]["raw_table"] == [["Data 1", "Data 2"], ["Sales", "1"], ["Costs", "2"]]


def test_split_thead_merge_and_footer_order():
    out = load("<table><thead><tr><th>A</th></tr><tr><th>a</th></tr></thead><tfoot><tr><td>f</td></tr></tfoot>"
               "<tbody><tr><td>1</td></tr><tr><th>B</th></tr><tr><td>2</td></tr></tbody></table>")
    first, second = table_elements(out)
    assert first["metadata"]["raw_table"] == [["A\na"], ["1"], ["f"]]
    assert second["metadata"]["raw_table"] == [["B"], ["2"]]


def test_spans():
    [table] = load("<table><tr><th>a</th><th>b</th><th>c</th></tr><tr><td colspan=2>x</td><td>y</td></tr>"
                   "<tr><td rowspan=2>r</td><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>")
    assert table["metadata"]["raw_table"] == [["a", "b", "c"], ["x", "x", "y"], ["r", "1", "2"], ["r", "3", "4"]]


def test_bad_table_gives_only_its_other_elements(capsys):
    out = load("<table><caption>Cap</caption><tr><td rowspan=abc>x</td></tr></table>")
    assert texts(out) == ["Cap"] and tags(out) == [["body", "caption"]]
    assert capsys.readouterr().out.startswith("Error in generate_elements: ")
    assert texts(load("<table><caption>Only</caption></table>")) == ["Only"]


def test_images_in_tables_and_captions():
    out = load("<table><caption>Caption</caption><tbody><tr><th>h</th></tr><tr><td>a <img src='i.png'></td></tr>"
               "</tbody></table>")
    table, img, caption = out
    assert table["structure"] == "table" and table["metadata"]["media"] == img["metadata"]["media"]
    assert img["metadata"]["html_tags"] == ["body", "tbody", "img"]
    assert caption["text"] == "Caption" and "Caption" not in table["text"]


def test_same_image_in_two_grids_goes_to_the_first():
    out = load("<table><tr><th>h1</th></tr><tr><td><img src='i.png'></td></tr><tr><th>h2</th></tr>"
               "<tr><td><img src='i.png'></td></tr></table>")
    kinds = [e["structure"] for e in out]
    assert kinds.count("table") == 2 and len(out) == 4


def test_empty_rows_and_stray_cells():
    [table] = load("<table><tr>text only</tr><tr><td>a</td></tr></table>")
    assert table["metadata"]["raw_table"] == [["Data 1"], [""], ["a"]]
    [cell] = load("<div><td>c</td></div>")
    assert cell["text"] == "c" and cell["metadata"]["html_tags"] == ["body", "div", "td"]


@pytest.mark.parametrize("walk_fails", [False, True])
def test_a_failing_conversion_is_raised_after_the_walk(walk_fails):
    own, own_p = html_flat_loader.Element.to_list_dict, html_flat_merger._handle_p
    calls = []

    def to_list_dict(elements):
        calls.append(len(elements))
        if len(calls) == 2:
            raise ValueError("cannot convert")
        return own(elements)

    def handle_p(node, contents, head):
        if walk_fails and contents[0].text == "p99":
            raise KeyError("late")
        return own_p(node, contents, head)

    body = "".join(f"<p>p{i}</p>" for i in range(100))
    with mock.patch.object(html_flat_loader.Element, "to_list_dict", to_list_dict), \
            mock.patch.object(html_flat_merger, "_handle_p", handle_p):
        for run in (lambda: load(body), lambda: _listed(lambda: load(body))):
            calls.clear()
            with pytest.raises(HtmlLoadException if walk_fails else ValueError) as caught:
                run()
            expected = ("Failed to process HTML tag <body>: Failed to process HTML tag <p>: 'late'" if walk_fails
                        else "cannot convert")
            assert str(caught.value) == expected and len(calls) <= 2


def test_equal_graphics_of_a_page_are_rendered_once():
    import base64

    from vorn_tavrine.loader.html.flat import html_flat_base_handler as bh

    red = '<svg width="4" height="4"><rect width="4" height="4" fill="red"/></svg>'
    blue = red.replace("red", "blue")
    body = f"<p>a</p>{red}<div>{blue}<span>{red}</span></div>{red}"
    converted = []

    def convert(bytestring):
        converted.append(bytestring)
        return b"PNG:" + bytestring[-20:]

    with mock.patch.object(bh, "svg2png", side_effect=convert):
        out = load(body)
        assert len(converted) == 2  # one each for the red and the blue graphic
        again = load(body)  # a new page renders afresh
        assert len(converted) == 4
    images = [e for e in out if e["metadata"].get("html_tags", [None])[-1] == "svg"]
    assert len(images) == 4 and len({e["metadata"]["media"][0]["media_id"] for e in images}) == 4
    contents = [base64.b64decode(e["metadata"]["media"][0]["media_content"]) for e in images]
    assert contents[0] == contents[2] == contents[3] != contents[1]
    assert contents == [base64.b64decode(e["metadata"]["media"][0]["media_content"])
                        for e in again if e["metadata"].get("html_tags", [None])[-1] == "svg"]


def test_a_graphic_that_fails_is_tried_at_every_use(caplog):
    from vorn_tavrine.loader.html.flat import html_flat_base_handler as bh

    bad = '<svg width="4" height="4"><rect/></svg>'
    with mock.patch.object(bh, "svg2png", side_effect=ValueError("no")) as convert:
        out = load(f"{bad}<p>x</p>{bad}")
    assert convert.call_count == 2 and texts(out) == ["x"]
    assert caplog.text.count("Failed to convert SVG to PNG: no") == 2


@pytest.mark.parametrize(("target", "expected"), [
    # The tags merged after the image (the pass-through div and body go to the mappings as they come).
    ("merge_html_elements", ["p", "p", "li", "ul"]),
    # The nodes walked after the image, the replacement called for every node below them too.
    ("HTMLFlatLoader.extract_html_element", ["p", None, "ul", "li", None]),
])
def test_a_step_patched_during_a_walk_takes_effect_at_its_next_use(target, expected):
    from vorn_tavrine.loader.html.flat import html_flat_base_handler

    owner = html_flat_loader if "." not in target else html_flat_loader.HTMLFlatLoader
    name = target.rsplit(".", 1)[-1]
    original = getattr(owner, name)
    seen = []

    def host(node, *rest):
        seen.append(node if isinstance(node, str) else node.xpath("name()").get())
        return original(node, *rest)

    original_img = html_flat_base_handler._handle_img

    def img(node, metadata):
        # The step is replaced from inside the walk, once its own form was used for the first tags.
        setattr(owner, name, host if owner is html_flat_loader else staticmethod(host))
        return original_img(node, metadata)

    page = "<html><body><div><p>a</p><p><img src='x.png'></p><p>b</p><ul><li>c</li></ul></div></body></html>"
    with mock.patch.object(html_flat_base_handler, "_handle_img", img), mock.patch.object(owner, name):
        setattr(owner, name, original if owner is html_flat_loader else staticmethod(original))
        for _ in range(3):  # the step is its own again at the start of every load
            seen.clear()
            load(page)
            setattr(owner, name, original if owner is html_flat_loader else staticmethod(original))
            assert seen == expected
