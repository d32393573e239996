"""The HTML base loader: resolving a source into the page and rejecting what is not HTML."""

from __future__ import annotations

import json
import os

import pytest

from vorn_tavrine.loader import BaseLoader
from vorn_tavrine.loader.html import HTMLBaseLoader
from vorn_tavrine.loader.html import html_base_loader
from vorn_tavrine.loader.html.utils.removed_components import RemovedComponents

PAGE = "<html><body><p>x</p></body></html>"
META = {"source": "https://example.org/a", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}


class Recorder:
    def __init__(self):
        self.calls = []

    def __call__(self, url, html_content, removed_components, element_metadata):
        self.calls.append((url, html_content, removed_components, element_metadata))
        return [{"ok": True}]


@pytest.fixture
def loader():
    recorder = Recorder()
    return HTMLBaseLoader(recorder), recorder


def test_contract_and_constants(loader):
    base, recorder = loader
    assert isinstance(base, BaseLoader) and vars(base) == {"_load_from_html_string": recorder}
    assert (HTMLBaseLoader.URL_INDEX, HTMLBaseLoader.CONTENT_INDEX) == (0, 1)
    assert (html_base_loader.DEFAULT_SOURCE_URL, html_base_loader.JSON_EXTENSION) == ("result", ".json")


def test_text_source(loader):
    base, recorder = loader
    assert base.load(PAGE, loaded_elements=[{"text": "old"}], original_source="ignored") == [{"ok": True}]
    assert recorder.calls == [("result", PAGE, None, None)]


@pytest.mark.parametrize("source", ["<div>fragment</div>", "<html><body>", "/no/such/file.html", ""])
def test_not_html(loader, source):
    with pytest.raises(ValueError, match=r"^The provided source does not appear to be HTML\.$"):
        loader[0].load(source)


def test_upper_case_page_passes(loader):
    loader[0].load("<HTML><BODY>x</BODY></HTML>")
    assert loader[1].calls[0][0] == "result"


def test_downloaded_html_file(tmp_path, loader):
    base, recorder = loader
    path = tmp_path / "page_abcd1234.JSON"
    path.write_text(json.dumps({"element_metadata": META, "content": PAGE}, indent=4), encoding="utf-8")
    base.load(str(path))
    assert recorder.calls[-1] == (META["source"], PAGE, None, META)
    without_source = {k: v for k, v in META.items() if k != "source"}
    path.write_text(json.dumps({"element_metadata": without_source, "content": PAGE}), encoding="utf-8")
    base.load(str(path))
    assert recorder.calls[-1] == ("result", PAGE, None, without_source)


def test_element_metadata_option_replaces_the_files(tmp_path, loader):
    base, recorder = loader
    path = tmp_path / "p.json"
    path.write_text(json.dumps({"element_metadata": dict(META, only_in_file=1), "content": PAGE}), encoding="utf-8")
    base.load(str(path), element_metadata={})
    assert recorder.calls[-1][3] == dict(META, only_in_file=1)
    option = dict(META, source="given")
    base.load(str(path), element_metadata=option)
    assert recorder.calls[-1][3] == option


def test_other_json_and_html_files(tmp_path, loader):
    base, recorder = loader
    other = tmp_path / "data.json"
    other.write_text(json.dumps({"html": "<html></html>"}), encoding="utf-8")
    base.load(str(other))  # the JSON text itself happens to hold both tags
    assert recorder.calls[-1][0] == "data.json" and recorder.calls[-1][1] == other.read_text()
    other.write_text("[1, 2]", encoding="utf-8")
    with pytest.raises(ValueError):
        base.load(str(other))
    page = tmp_path / "Dir.v2" / "Page.HTM"
    page.parent.mkdir()
    page.write_bytes(b"<html>\r\n<body>a\rb</body></html>")
    components = RemovedComponents()
    base.load(str(page), removed_components=components)
    assert recorder.calls[-1] == ("Page.HTM", "<html>\n<body>a\nb</body></html>", components, None)


def test_unreadable_file_errors_pass_through(tmp_path, loader):
    page = tmp_path / "bad.html"
    page.write_bytes(b"<html>\xff</html>")
    with pytest.raises(UnicodeDecodeError):
        loader[0].load(str(page))


@pytest.mark.parametrize("name", ["a\0b.html", "x" * 300 + ".html", "/".join(["d" * 200] * 30)])
def test_sources_that_cannot_be_paths_are_text(loader, monkeypatch, name):
    asked = []
    monkeypatch.setattr(os, "stat", lambda *a, **k: asked.append(a))
    assert HTMLBaseLoader._read_source(name) == (name, "result", None)
    with pytest.raises(ValueError, match="does not appear to be HTML"):
        loader[0].load(name)
    assert asked == []


def test_page_loading_errors_pass_through():
    def failing(*args):
        raise KeyError("boom")

    with pytest.raises(KeyError):
        HTMLBaseLoader(failing).load(PAGE)


@pytest.mark.parametrize(
    "page",
    [
        "<html><body><p>open <b>bold <i>both</p> after</b></td></tr><div>x</html>",
        "<html><body><table><td>cell<tr>row</table><li>item</ul></body></html>",
        "<html><body>\x00\x01\ufffd<<<>>>&&&;<a href='\x7f'>z</a></body></html>",
        "<html></html><html><body>twice</body></html>",
        "<html><body><svg><g><foreignObject><p>inside</p></foreignObject></g></svg></body></html>",
    ],
)
def test_malformed_pages_load(page):
    from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader

    assert isinstance(HTMLFlatLoader().load(page), list)
    assert isinstance(HTMLNestedLoader().load(page), list)


def test_hostile_spans_in_a_page_stay_small():
    from capped import assert_survives, run_capped

    result = run_capped("""
        from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader
        cell = "<td colspan=2147483647 rowspan=2147483647>x</td>"
        page = "<html><body><table>" + ("<tr>" + cell * 5 + "</tr>") * 40 + "</table></body></html>"
        flat = HTMLFlatLoader().load(page)
        nested = HTMLNestedLoader().load(page)
        print(len(flat[0]["metadata"]["raw_table"][0]), len(nested[0]["content"][0]["table_content"][0]))
    """, timeout=120, memory=3 << 30)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    widths = [int(w) for w in result.stdout.split()]
    assert all(w < 300_000 for w in widths)  # about 5,000 columns at most, however large the spans
