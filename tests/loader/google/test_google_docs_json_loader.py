import base64
import json
import logging
import os

import pytest

from capped import GIB, assert_survives, run_capped
from servers.file_server import FileServer, Route
from trickle import Trickle
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.google import GoogleDocsJSONLoader

MODULE = "vorn_tavrine.loader.google.google_docs_json_loader"
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


def run(text, style=None, link=None):
    run_ = {"content": text}
    if link is not None:
        run_["textStyle"] = {"link": link}
    return {"textRun": run_}


def para(*elements, style=None, bullet=None, positioned=None):
    paragraph = {"elements": list(elements)}
    if style is not None:
        paragraph["paragraphStyle"] = style
    if bullet is not None:
        paragraph["bullet"] = bullet
    if positioned is not None:
        paragraph["positionedObjectIds"] = positioned
    return {"paragraph": paragraph}


def cell(*texts, col=None, row=None, content=None):
    c = {"content": content if content is not None else [para(run(t + "\n")) for t in texts]}
    style = {}
    if col is not None:
        style["columnSpan"] = col
    if row is not None:
        style["rowSpan"] = row
    if style:
        c["tableCellStyle"] = style
    return c


def table(*rows, header=None, n_rows=None):
    table_rows = []
    for i, cells in enumerate(rows):
        entry = {"tableCells": list(cells)}
        if header == i:
            entry["tableRowStyle"] = {"tableHeader": True}
        table_rows.append(entry)
    return {"rows": len(rows) if n_rows is None else n_rows, "tableRows": table_rows}


@pytest.fixture
def load(tmp_path):
    def load_(document, name="doc.json", **kwargs):
        path = tmp_path / name
        path.write_text(json.dumps(document) if not isinstance(document, str) else document)
        return GoogleDocsJSONLoader().load(str(path), **kwargs)

    return load_


def texts(elements):
    return [(e["structure"], e["text"]) for e in elements]


def test_sections_tabs_and_metadata(load):
    tab_content = {
        "documentStyle": {"defaultHeaderId": "h", "defaultFooterId": "f", "firstPageHeaderId": "h1",
                          "useFirstPageHeaderFooter": True, "evenPageHeaderId": "h2"},
        "headers": {"h": {"content": [para(run("Head\n"))]}, "h1": {"content": [para(run("First\n"))]},
                    "h2": {"content": [para(run("Even\n"))]}},
        "footers": {"f": {"content": [para(run("Foot\n")), {"table": table([cell("t")])}]}},
        "body": {"content": [
            {"sectionBreak": {}, "paragraph": {"elements": [run("never\n")]}},
            para(run("Title\n"), style={"namedStyleType": "HEADING_1", "headingId": "h.1"}),
            {"tableOfContents": {"content": [para(run("Entry\n"))]}},
            para(run("   \n")),
        ]},
    }
    document = {
        "title": "Doc", "documentId": "", "body": {"content": [para(run("ignored\n"))]},
        "tabs": [
            {"tabProperties": {"title": "A"}, "documentTab": tab_content,
             "childTabs": [{"documentTab": {"body": {"content": [para(run("child\n"))]}},
                            "childTabs": [{"tabProperties": {"title": "deep"},
                                           "documentTab": {"body": {"content": [para(run("grandchild\n"))]}}}]}]},
            {"tabProperties": {"title": "B"}, "childTabs": [
                {"documentTab": {"body": {"content": [para(run("of B\n"))]}}}]},
        ],
    }
    elements = load(document, loaded_elements=[{"given": 1}])
    assert elements[0] == {"given": 1}
    assert texts(elements[1:]) == [
        ("header", "Head"), ("header", "First"), ("uncategorized", "Title"), ("uncategorized", "Entry"),
        ("footer", "Foot"), ("table", "| t   |\n|-----|"), ("uncategorized", "child"),
        ("uncategorized", "grandchild"), ("uncategorized", "of B"),
    ]
    md = [e["metadata"] for e in elements[1:]]
    assert list(md[0]) == ["source", "source_type", "loaded_datetime", "document_title", "tab_title",
                           "section_variant", "named_style_type"]
    assert md[0]["source"] == "doc.json" and md[0]["source_type"] == "google_docs"
    assert md[1]["section_variant"] == "first_page" and md[5]["section_variant"] == "default"
    assert md[2]["named_style_type"] == "HEADING_1" and md[2]["heading_id"] == "h.1"
    assert "section_variant" not in md[2] and md[2]["tab_title"] == "A"
    assert "tab_title" not in md[6] and md[7]["tab_title"] == "deep" and "tab_title" not in md[8]
    assert md[5]["raw_table"] == [["t"]]


def test_document_without_tabs_and_options(load, tmp_path):
    document = {"tabs": None, "documentId": "id-1", "body": {"content": [para(run("only\n"))]}}
    [element] = load(document, original_source="https://example.test/doc")
    assert element["metadata"]["source"] == "https://example.test/doc"
    assert element["metadata"]["document_id"] == "id-1" and "document_title" not in element["metadata"]
    assert element["metadata"]["named_style_type"] == "NORMAL_TEXT"
    assert load({}, loaded_elements=None) == [] and load({}, name="UP.JSON", loaded_elements=[]) == []


@pytest.mark.parametrize(("name", "extension"), [("doc.txt", "txt"), ("doc.json.bak", "bak")])
def test_extension_check(load, name, extension):
    with pytest.raises(UnsupportedFileExtensionError, match=f"File extension '{extension}' is not supported for "
                                                            "'Google Docs JSON Loader'"):
        load({}, name=name)


def test_bad_input(load, tmp_path):
    with pytest.raises(json.JSONDecodeError):
        load("{not json")
    with pytest.raises(AttributeError):
        load("[1, 2]")
    assert load({"title": "no body"}) == []
    path = tmp_path / "latin.json"
    path.write_bytes(b'{"title": "\xe9"}')
    with pytest.raises(UnicodeDecodeError):
        GoogleDocsJSONLoader().load(str(path))
    deep = {}
    for _ in range(10000):
        deep = {"childTabs": [deep]}
    with pytest.raises(RecursionError):
        load({"tabs": [deep]})
    # The walk itself stops at the recursion limit, also for a document that is parsed already.
    from vorn_tavrine.model.element_metadata import ElementMetadata

    base = ElementMetadata(source="s", source_type="google_docs", loaded_datetime="now")
    with pytest.raises(RecursionError):
        GoogleDocsJSONLoader()._extract_tab_elements(deep, base, {})
    nested = {"tableRows": []}
    for _ in range(10000):
        nested = {"rows": 1, "tableRows": [{"tableCells": [{"content": [{"table": nested}]}]}]}
    with pytest.raises(RecursionError):
        GoogleDocsJSONLoader()._build_table_grid(nested, {}, {}, {}, {}, {})


def one_table(cell_content):
    return {"body": {"content": [{"table": {"rows": 1, "tableRows": [{"tableCells": [{"content": cell_content}]}]}}]}}


NOT_ITERABLE = (TypeError, "'NoneType' object is not iterable")
NO_GET = (AttributeError, "'NoneType' object has no attribute 'get'")


@pytest.mark.parametrize(
    ("document", "failure"),
    [
        ({"tabs": [None]}, NO_GET),
        ({"tabs": [{"documentTab": None}]}, NO_GET),
        ({"body": {"content": None}}, NOT_ITERABLE),
        ({"documentStyle": {"defaultFooterId": "f"}, "footers": {"f": {"content": None}}}, NOT_ITERABLE),
        ({"body": {"content": [{"paragraph": None}]}}, NO_GET),
        ({"body": {"content": [{"table": None}]}}, NO_GET),
        (one_table(None), NOT_ITERABLE),
        (one_table([{"table": None}]), NO_GET),
        ({"inlineObjects": {"i": {"inlineObjectProperties": {"embeddedObject": None}}},
          "body": {"content": [{"paragraph": {"elements": [{"inlineObjectElement": {"inlineObjectId": "i"}}]}}]}},
         NO_GET),
    ],
)
def test_a_null_where_the_format_has_an_object_or_a_list(load, document, failure):
    """A null fails as any other wrong kind does there: the lookup's own error."""
    error, message = failure
    with pytest.raises(error) as info:
        load(document)
    assert str(info.value) == message


def test_a_null_floating_object_id_is_an_id_without_an_object(load):
    document = {"body": {"content": [{"paragraph": {"elements": [{"textRun": {"content": "x\n"}}],
                                                    "positionedObjectIds": [None]}}]}}
    assert texts(load(document)) == [("uncategorized", "x")]


def test_lists_and_inline_elements(load):
    lists = {
        "ol": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}, {"glyphType": "ALPHA"}]}},
        "ul": {"listProperties": {"nestingLevels": [{"glyphType": "GLYPH_TYPE_UNSPECIFIED", "glyphSymbol": "●"},
                                                    {}, {"glyphType": "NONE"}]}},
    }
    items = [para(run(f"i{n}\n"), bullet={"listId": "ol", "nestingLevel": level})
             for n, level in enumerate([0, 1, 1, 0, 1])]
    body = items[:2] + [para(run("\n"), bullet={"listId": "ol"})] + items[2:] + [
        para(run("u\n"), bullet={"listId": "ul"}),
        para(run("deep\n"), bullet={"listId": "ul", "nestingLevel": 2}),
        para(run("unknown\n"), bullet={"listId": "nope", "nestingLevel": 1}),
        para(run("see "), run("site\n", link={"url": "https://x.test/"}), run(" and "),
             run("head", link={"heading": {"id": "h.2"}}), run(" "), run("tab", link={"tabId": "t.1"}),
             run(" "), run("mark", link={"bookmarkId": "b.1"}), run(" "), run("plain", link={}), run("\n")),
        para({"person": {"personProperties": {"name": "Ann", "email": "ann@x.test"}}},
             {"person": {"personProperties": {"email": "bob@x.test"}}},
             {"richLink": {"richLinkProperties": {"uri": "https://r.test/", "title": "R"}}},
             {"equation": {}}, {"horizontalRule": {}}, {"pageBreak": {}},
             {"footnoteReference": {"footnoteId": "fn", "footnoteNumber": "1"}},
             {"footnoteReference": {"footnoteId": "fn"}}, {"footnoteReference": {"footnoteId": "none"}}),
    ]
    document = {"lists": lists, "body": {"content": body},
                "footnotes": {"fn": {"content": [para(run("note "), run("text\n", link={"url": "u"})),
                                                 {"table": {}}, para(run("more\n\n"))]}}}
    elements = load(document)
    assert [e["text"] for e in elements] == [
        "1. i0", "  1. i1", "  2. i2", "2. i3", "  3. i4", "● u", "    - deep", "  - unknown",
        "see [site](https://x.test/) and [head](#h.2) [tab](#t.1) [mark](#b.1) plain",
        "Ann <ann@x.test>bob@x.test[R](https://r.test/)[EQUATION]---[^1: note text\nmore][note text\nmore]",
    ]
    assert elements[7]["metadata"]["list_id"] == "nope" and elements[7]["metadata"]["list_nesting_level"] == 1
    assert elements[8]["metadata"]["links"] == ["https://x.test/"]
    assert elements[9]["metadata"]["links"] == ["https://r.test/"]
    # Numbering starts again in another tab.
    tabbed = {"tabs": [{"documentTab": {"lists": lists, "body": {"content": items[:1]}}}] * 2}
    assert [e["text"] for e in load(tabbed)] == ["1. i0", "1. i0"]


@pytest.mark.parametrize(("list_id", "level", "text"), [
    ("ol", 1, "  1. x"),  # the deepest level the list defines
    ("ol", 7, "  1. x"),
    ("ol", 10 ** 30, "  1. x"),
    ("nope", 12, "                - x"),  # a list without levels: the deepest a list can define (8)
    ("nope", 3, "      - x"),
    ("ol", -5, "- x"),
])
def test_a_level_past_the_defined_ones_is_shown_as_the_deepest(load, list_id, level, text):
    lists = {"ol": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}, {"glyphType": "DECIMAL"}]}}}
    (element,) = load({"lists": lists, "body": {"content": [
        para(run("x\n"), bullet={"listId": list_id, "nestingLevel": level})]}})
    assert element["text"] == text
    assert element["metadata"]["list_nesting_level"] == level  # the document's own value


def test_a_huge_list_level_costs_nothing(tmp_path):
    """A 200-byte file asking for nesting level 10^9 (two billion blanks of indentation, before) in a list
    that defines no levels."""
    path = tmp_path / "levels.json"
    path.write_text(json.dumps({"body": {"content": [
        para(run("x\n"), bullet={"listId": "l", "nestingLevel": 10 ** 9})]}}))
    result = run_capped(f"""
        from vorn_tavrine.loader.google import GoogleDocsJSONLoader
        print(len(GoogleDocsJSONLoader().load({str(path)!r})[0]["text"]))
    """, timeout=60, memory=GIB)
    assert_survives(result)
    assert result.stdout.strip() == "19", result.stderr[-2000:]


def test_rich_link_without_uri_fails_the_load(load):
    with pytest.raises(KeyError):
        load({"body": {"content": [para({"richLink": {"richLinkProperties": {"title": "x"}}})]}})


def test_tables(load):
    merged = table([cell("A", col=2, row=2), cell("ignored"), cell("c")],
                   [cell("ignored"), cell("ignored"), cell("f")],
                   [cell("g"), cell("h"), cell("i", col=5, row=9)])
    nested = table([cell(content=[para(run("a\n")), para(run("   \n")), para(run("  b\n")),
                                  {"table": table([cell("x"), cell("y|z")], [cell(""), cell("")])}])])
    flagged = table([cell(" ")], [cell("  ")], [cell("H1"), cell("H2")], [cell("1"), cell("2")], header=2)
    document = {"body": {"content": [
        {"table": merged}, {"table": nested}, {"table": flagged}, {"table": table([cell(" ")])},
        {"table": table([cell("0", col=0, row=-1), cell("1")])},
        {"table": table([cell("h")], [cell("p1", "p2")])},
    ]}}
    elements = load(document)
    assert [e["structure"] for e in elements] == ["table"] * 5
    assert elements[0]["metadata"]["raw_table"] == [["A", "A", "c"], ["A", "A", "f"], ["g", "h", "i"]]
    assert elements[1]["metadata"]["raw_table"] == [["a\n  b\nx | y|z"]]
    # The cell's own lines and "|" stay inside one cell of one row of the Markdown table.
    header_line, rule = elements[1]["text"].splitlines()
    assert header_line.strip("| ") == "a<br>  b<br>x \\| y\\|z" and rule.count("|") == 2
    assert elements[4]["text"].splitlines()[2].split("|")[1:3] == ["  0 ", " p1<br>p2 "]
    assert elements[4]["metadata"]["raw_table"] == [["h"], ["p1\np2"]]
    # The flagged row heads the table although blank rows above it were trimmed.
    assert elements[2]["metadata"]["raw_table"] == [["H1", "H2"], ["1", "2"]]
    assert elements[2]["text"].splitlines()[0].split("|")[2:4] == [" H1   ", " H2   "]
    assert elements[3]["metadata"]["raw_table"] == [["0", "1"]]
    assert "table" not in elements[0]["metadata"] and list(elements[0]["metadata"])[-1] == "raw_table"


@pytest.mark.parametrize("span", [2, 2**63 - 1, 2**63, 10**30])
def test_a_span_of_any_size_reaches_the_table_edge(load, span):
    """A span past the edge covers up to it, however many digits it has."""
    document = {"body": {"content": [{"table": table([cell("a"), cell("b", col=span, row=span), cell("c")],
                                                     [cell("d"), cell("e"), cell("f")])}]}}
    assert load(document)[0]["metadata"]["raw_table"] == [["a", "b", "b"], ["d", "b", "b"]]


def test_a_span_below_one_of_any_size_covers_its_own_cell(load):
    document = {"body": {"content": [{"table": table([cell("a"), cell("b", col=-10**30, row=-10**30)])}]}}
    assert load(document)[0]["metadata"]["raw_table"] == [["a", "b"]]


@pytest.mark.parametrize(("rows", "cells", "shown"), [
    (10**9, [cell("a"), cell("b")], "1000000000 rows and 2 columns"),
    (10**30, [cell("a"), cell("b")], "1000000000000000000000000000000 rows and 2 columns"),
])
def test_a_declared_row_count_past_the_cell_limit_is_refused(load, rows, cells, shown):
    document = {"body": {"content": [{"table": table(cells, n_rows=rows)}]}}
    with pytest.raises(ValueError, match=f"a Google Docs table would make a grid of {shown}, more than the limit"):
        load(document)


def test_rows_without_cells_count_against_the_cell_limit(tmp_path):
    """Each grid row costs a list even when empty: a 100-byte file must not ask for a billion of them."""
    path = tmp_path / "rows.json"
    path.write_text(json.dumps({"body": {"content": [{"table": {"rows": 10**9, "tableRows": []}}]}}))
    result = run_capped(f"""
        from vorn_tavrine.loader.google import GoogleDocsJSONLoader
        try:
            GoogleDocsJSONLoader().load({str(path)!r})
        except Exception as exc:
            print(type(exc).__name__, exc)
    """, timeout=60, memory=GIB)
    assert_survives(result)
    assert result.stdout.startswith("ValueError a Google Docs table would make a grid of 1000000000 rows"), \
        result.stdout + result.stderr[-2000:]


def test_a_row_count_below_zero_of_any_size_makes_no_rows(load):
    with pytest.raises(IndexError):  # the document's first row has no grid row, as for -1
        load({"body": {"content": [{"table": table([cell("a")], n_rows=-10**30)}]}})


def test_table_rows_past_the_edge(load):
    with pytest.raises(IndexError):
        load({"body": {"content": [{"table": table([cell("a")], [cell("b")], n_rows=1)}]}})


@pytest.fixture
def image_host():
    server = FileServer()
    server.routes["/img.png"] = Route(body=PNG, content_type="image/png")
    server.routes["/missing.png"] = Route(statuses=[404])
    server.routes["/broken.png"] = Route(statuses=[500])
    server.routes["/empty.png"] = Route(body=b"")
    server.routes["/hop"] = Route(redirect="/img.png")
    server.routes["/to-ftp"] = Route(redirect="ftp://127.0.0.1/img.png")
    server.routes["/big.png"] = Route(body=b"\0" * 4096)
    yield server
    server.close()


def image_doc(urls, positioned_url=None):
    inline = {f"i{n}": {"inlineObjectProperties": {"embeddedObject": {
        "title": "T" if n == 0 else "", "description": "D", "imageProperties": {"contentUri": url}}}}
        for n, url in enumerate(urls)}
    inline["chart"] = {"inlineObjectProperties": {"embeddedObject": {
        "linkedContentReference": {"sheetsChartReference": {"spreadsheetId": "S1"}},
        "imageProperties": {"contentUri": "http://never.invalid/"}}}}
    elements = [{"inlineObjectElement": {"inlineObjectId": f"i{n}"}} for n in range(len(urls))]
    paragraphs = [para(run("Text "), *elements, run("\n"), positioned=["p0", "missing"] if positioned_url else None),
                  para({"inlineObjectElement": {"inlineObjectId": "chart"}}),
                  {"table": table([cell(content=[para({"inlineObjectElement": {"inlineObjectId": "i0"}})])])}]
    positioned = {"p0": {"positionedObjectProperties": {"embeddedObject": {
        "imageProperties": {"contentUri": positioned_url}}}}} if positioned_url else {}
    return {"inlineObjects": inline, "positionedObjects": positioned, "body": {"content": paragraphs}}


def test_images(load, image_host, caplog, monkeypatch):
    import vorn_tavrine.loader.google.google_docs_json_loader as module

    monkeypatch.setattr(module, "_MAX_IMAGE_SIZE_BYTES", 1024)
    base = image_host.base + "/"
    urls = [base + "img.png", base + "missing.png", base + "broken.png", base + "empty.png", base + "hop",
            base + "to-ftp", base + "big.png", "file:///etc/passwd", "http://127.0.0.1:1/closed.png"]
    with caplog.at_level(logging.WARNING, logger=MODULE):
        elements = load(image_doc(urls, positioned_url=base + "hop"))
    text, first, hop, floating, chart, grid = elements
    assert [e["structure"] for e in elements] == ["uncategorized", "image", "image", "image", "uncategorized",
                                                  "table"]
    media = text["metadata"]["media"]
    assert len(media) == 3 and all(m["media_content"] == base64.b64encode(PNG).decode() for m in media)
    ids = [m["media_id"] for m in media]
    assert len(set(ids)) == 3
    assert text["text"] == f"Text [{ids[0]}][{ids[1]}]\n[{ids[2]}]"
    assert first["text"] == f"[{ids[0]}] Title: T Description: D"
    assert first["metadata"]["media"] == [media[0]] and "named_style_type" not in first["metadata"]
    assert (media[0]["image_title"], media[0]["image_description"]) == ("T", "D")
    assert chart["text"].startswith("[Linked Chart](https://") and chart["text"].endswith("/spreadsheets/d/S1)")
    assert grid["metadata"]["raw_table"][0][0].startswith("[") and "media" not in grid["metadata"]
    warnings = [r.getMessage() for r in caplog.records if r.name == MODULE]
    assert all(w.startswith("Skipping image i") for w in warnings)
    assert any("_MAX_IMAGE_SIZE_BYTES" in w for w in warnings)
    assert sum("http or https" in w for w in warnings) == 2
    assert len(warnings) == 6
    assert [r.get(":path") for r in image_host.routes["/to-ftp"].requests] == ["/to-ftp"]


def test_a_trickling_image_is_skipped_within_the_download_bound(tmp_path):
    """An image body sent one byte every 0.2 s never lets the 30 s time-out per read expire: the download's
    bound is on the whole of it, and the image is skipped with its warning."""
    head = b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n"
    with Trickle(head) as peer:
        path = tmp_path / "doc.json"
        path.write_text(json.dumps({"inlineObjects": {"i0": {"inlineObjectProperties": {"embeddedObject": {
            "imageProperties": {"contentUri": peer.url("/slow.png")}}}}}, "body": {"content": [
                para(run("Text "), {"inlineObjectElement": {"inlineObjectId": "i0"}}, run("\n"))]}}))
        result = run_capped(f"""
            import logging, sys
            import vorn_tavrine.loader.google.google_docs_json_loader as module
            logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(message)s")
            module._MAX_IMAGE_DOWNLOAD_SECONDS = 1
            print([e["text"] for e in module.GoogleDocsJSONLoader().load({str(path)!r})])
        """, timeout=60)
    assert_survives(result)
    assert result.stdout.splitlines() == [
        "Skipping image i0: request failed — the download did not finish within 1 seconds "
        "(_MAX_IMAGE_DOWNLOAD_SECONDS)",
        "['Text']",
    ], result.stderr[-2000:]


def test_a_paragraph_of_failed_images_gives_nothing(load, caplog):
    document = image_doc(["http://127.0.0.1:1/a.png"])
    document["body"]["content"] = [para({"inlineObjectElement": {"inlineObjectId": "i0"}}, run("\n"))]
    assert load(document) == []


def test_metadata_groups_never_share_a_key():
    from vorn_tavrine.model.element_metadata import ElementMetadata

    base = ElementMetadata(source="s", source_type="google_docs", loaded_datetime="now")
    loader = GoogleDocsJSONLoader()
    paragraph = {"elements": [run("x\n")]}
    with pytest.raises(TypeError, match="named_style_type"):
        loader._extract_paragraph_elements(paragraph, {}, {}, {}, {}, {}, base, "uncategorized",
                                           {"named_style_type": "clash"})
    with pytest.raises(TypeError, match="source"):
        loader._extract_paragraph_elements(paragraph, {}, {}, {}, {}, {}, base, "uncategorized", {"source": "x"})


def test_list_item_of_an_image_and_a_floating_chart(load, image_host):
    document = image_doc([image_host.base + "/img.png"])
    document["lists"] = {}
    document["positionedObjects"] = {"c": {"positionedObjectProperties": {"embeddedObject": {
        "title": "Sales", "linkedContentReference": {"sheetsChartReference": {"spreadsheetId": "Q"}}}}}}
    document["body"]["content"] = [
        para({"inlineObjectElement": {"inlineObjectId": "i0"}}, run("\n"), bullet={"listId": "l"}),
        para(run("\n"), positioned=["c"]),
        para({"inlineObjectElement": {"inlineObjectId": "i0"}}, run("\n")),
    ]
    item, image, chart, alone = load(document)
    media_id = item["metadata"]["media"][0]["media_id"]
    assert item["text"] == f"- [{media_id}]" and image["structure"] == "image"
    assert chart["text"] == "\n[Sales](https://docs.google.com/spreadsheets/d/Q)" and "media" not in chart["metadata"]
    assert alone["structure"] == "image" and alone["metadata"]["media"][0]["media_id"] != media_id


def test_one_plain_get_per_image(load, image_host, monkeypatch):
    import requests

    import vorn_tavrine.loader.google.google_docs_json_loader as module

    calls = []
    real_get = requests.get

    def get(url, **kwargs):
        calls.append((url, sorted(kwargs)))
        return real_get(url, **kwargs)

    monkeypatch.setattr(module.requests, "get", get)
    url = image_host.base + "/missing.png"
    document = image_doc([url, url])
    document["body"]["content"] = document["body"]["content"][:1]
    load(document)
    assert [c[0] for c in calls] == [url, url]
    assert calls[0][1] == ["hooks", "stream", "timeout"] and module._REQUEST_TIMEOUT_SECONDS == 30
    assert len(image_host.routes["/missing.png"].requests) == 2
