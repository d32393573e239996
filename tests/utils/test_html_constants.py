"""The HTML vocabulary shared by the HTML loaders and parsers."""

from __future__ import annotations

import pytest

from vorn_tavrine.model import element
from vorn_tavrine.utils import html_constants as hc
from vorn_tavrine.utils.html_constants import (
    FORMATTING_TAGS, SPACING, ContentDataKeys, ErrorMessage, HTMLTags, ItemDataKeys, MetaDataKeys, Structure,
    TableConstants)


def members(cls):
    return {k: v for k, v in vars(cls).items() if not k.startswith("_")}


def test_formatting_tags():
    assert list(FORMATTING_TAGS) == ["strong", "cite", "var", "em", "mark", "dfn", "q", "b", "code", "kbd", "sub",
                                     "sup", "s", "del", "samp", "blockquote"]
    assert FORMATTING_TAGS["q"].format("x") == '"x"'
    assert FORMATTING_TAGS["blockquote"].format("x") == "> x"
    assert FORMATTING_TAGS["code"] == "```{}```" and FORMATTING_TAGS["mark"] == "=={}=="
    assert FORMATTING_TAGS["sub"] == "~{}~" and FORMATTING_TAGS["del"] == "~~{}~~"
    assert FORMATTING_TAGS["sup"] == "^{}^" and FORMATTING_TAGS["strong"] == "**{}**"
    for missing in ("i", "u", "small", "pre"):
        assert missing not in FORMATTING_TAGS
    assert SPACING == "    "


@pytest.mark.parametrize(
    ("cls", "expected"),
    [
        (MetaDataKeys, ["CHARSET", "PROPERTY", "CONTENT", "NAME", "HTTP_EQUIV", "URL", "TITLE", "METADATA", "SOURCE",
                        "SOURCE_TYPE", "LOADED_DATETIME"]),
        (ContentDataKeys, ["TAG", "CONTENT", "SOURCE", "TYPE", "SRC", "PLACEHOLDER", "TABLE", "HREF", "ALT", "CLASS",
                           "VALUE"]),
        (ItemDataKeys, ["ELEMENTS", "TEXT", "STRUCTURE", "ELEMENT_ID", "INDEX", "LINK", "FORMATS", "COMBINE_PREV",
                        "LIST_TYPE", "IS_LIST_FIRST_ITEM", "METADATA", "URL", "GROUP_ID", "PARENT_ID", "LINE_BREAK",
                        "HTML_TAGS", "ROW_ITEM", "COLSPAN", "ROWSPAN"]),
        (TableConstants, ["TABLE_META_KEY", "TABLE_CONTENT_KEY", "TABLE_ROW_TYPE_KEY", "MAX_CHAR_COUNT_PER_COLUMN",
                          "HEADER", "BODY", "FOOTER"]),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_key_holders_are_lower_case_of_their_names(cls, expected):
    assert list(members(cls)) == expected
    assert all(value == name.lower() for name, value in members(cls).items()
               if not name.endswith("_KEY")), members(cls)
    assert cls.__bases__ == (object,) and cls.__module__ == hc.__name__


def test_table_constants_values():
    assert (TableConstants.TABLE_META_KEY, TableConstants.TABLE_CONTENT_KEY, TableConstants.TABLE_ROW_TYPE_KEY) == (
        "table_meta", "table_content", "table_row_type")


def test_html_tags():
    assert len(members(HTMLTags)) == 28
    assert list(members(HTMLTags))[:16] == ["IMG", "INPUT", "SVG", "SOURCE", "TABLE", "A", "VIDEO", "AUDIO", "IFRAME",
                                            "EMBED", "TEXT", "UL", "OL", "LI", "P", "BR"]
    assert HTMLTags.H == [None, "h1", "h2", "h3", "h4", "h5", "h6"]
    assert list(HTMLTags.MEDIA_TAGS) == ["img", "video", "svg", "audio", "iframe", "embed"]
    assert list(HTMLTags.IMAGE_TAGS) == ["img", "svg"]
    assert (HTMLTags.TBODY, HTMLTags.TFOOT, HTMLTags.THEAD, HTMLTags.TR, HTMLTags.TD, HTMLTags.TH) == (
        "tbody", "tfoot", "thead", "tr", "td", "th")


def test_error_messages():
    assert members(ErrorMessage) == {
        "ERROR_FAILED_SAVE_JSON": "Failed to save to JSON",
        "ERROR_FAILED_SAVE_CSV": "Failed to save to CSV",
        "ERROR_FAILED_EXTRACT_DATA": "Failed to extract data",
        "ERROR_MISSING_KEY": "Missing key in dictionary",
        "ERROR_FAILED_TO_PROCESS_ITEM": "Failed to process item",
        "ERROR_FAILED_TO_OPEN_SPIDER": "Failed to open spider",
        "ERROR_UNKNOWN_SOURCE": "unknown source",
    }


@pytest.mark.parametrize(
    ("tag", "structure"),
    [("h1", "heading 1"), ("h3", "heading 3"), ("h6", "heading 6"), ("svg", "image"), ("img", "image"),
     ("table", "table"), ("audio", "audio"), ("video", "video"), ("footer", "footer"), ("header", "header"),
     ("title", "title"),
     ("H1", None), ("h7", None), ("h0", None), ("p", None), ("li", None), ("a", None), ("image", None), ("", None),
     ("heading", None), (None, None), (1, None)],
)
def test_get_structure(tag, structure):
    assert Structure.get_structure(tag) == structure
    assert Structure.get_structure(tag=tag) == structure


def test_get_structure_follows_the_element_names():
    assert hc.HEADING is element.HEADING and hc.IMAGE is element.IMAGE
    for level in range(1, 7):
        assert Structure.get_structure(HTMLTags.H[level]) == element.HEADING[level]
    tagged = [t for t in ("h1", "h2", "h3", "h4", "h5", "h6", *members(HTMLTags).values())
              if isinstance(t, str) and Structure.get_structure(t)]
    assert len(set(tagged)) == 14
    with pytest.raises(TypeError):
        Structure.get_structure(["h1"])


def test_module_names_in_declaration_order():
    imported = ["HEADING", "AUDIO", "VIDEO", "FOOTER", "HEADER", "TITLE", "TABLE", "IMAGE"]
    own = ["FORMATTING_TAGS", "SPACING", "MetaDataKeys", "ContentDataKeys", "ItemDataKeys", "HTMLTags", "ErrorMessage",
           "TableConstants", "Structure"]
    assert [n for n in vars(hc) if not n.startswith("_")] == imported + own
    for name in imported:
        assert getattr(hc, name) is getattr(element, name)
