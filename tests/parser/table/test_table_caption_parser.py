from __future__ import annotations

import pytest

import vorn_tavrine.parser.table as table_package
import vorn_tavrine.parser.table.table_caption_parser as module
from vorn_tavrine.parser.table import TableCaptionParser
from vorn_tavrine.parser.table.table_caption_parser import (
    curry_lower_caption_extractor,
    curry_upper_caption_extractor,
)


def el(text, structure="paragraph", **metadata):
    md = {"source": "s", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00", **metadata}
    return {"text": text, "structure": structure, "metadata": md}


def texts(result):
    return [(e["structure"], e["text"]) for e in result]


def test_package_and_constants():
    assert table_package.__all__ == ["TableCaptionParser"]
    assert module.TABLE_AND_CAPTION_STRUCTURE == [
        "table", "paragraph", "title", "uncategorized",
        "heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6",
    ]
    assert [module.UPPER_ELEMENT_IS_CAPTION, module.LOWER_ELEMENT_IS_CAPTION, module.MAX_CAPTION_LENGTH,
            module.REMOVE_CAPTION_FROM_ELEMENT, module.MAX_CAPTION_ELEMENTS, module.UPPER_CAPTION_EXTRACTOR,
            module.LOWER_CAPTION_EXTRACTOR] == [
        "upper_element_is_caption", "lower_element_is_caption", "max_caption_length",
        "remove_caption_from_element", "max_caption_elements", "upper_caption_extractor",
        "lower_caption_extractor",
    ]


@pytest.mark.parametrize(
    ("text", "remove", "expected"),
    [
        ("Sales rose in all regions. Table 2 lists the regions by quarter.", True,
         (" Table 2 lists the regions by quarter.", "Sales rose in all regions.")),
        ("Sales rose. Table 2 lists regions.", False, (" Table 2 lists regions.", "Sales rose. Table 2 lists regions.")),
        ("No end mark at all", True, ("No end mark at all", "")),
        ("Ends with marks?!  ", True, ("Ends with marks?!  ", "")),
        ("One. Two!  \n", True, (" Two!  \n", "One.")),
        ("...", True, ("...", "")),
    ],
)
def test_upper_extractor_takes_the_last_sentence(text, remove, expected):
    assert curry_upper_caption_extractor(remove)(text) == expected


@pytest.mark.parametrize(
    ("text", "remove", "expected"),
    [
        ("Source: annual survey. Figures in thousands.", True, ("Source: annual survey.", "Figures in thousands.")),
        ("Prices rose 3.5 percent", True, ("Prices rose 3.", "5 percent")),
        ("Prices rose 3.5 percent", False, ("Prices rose 3.", "Prices rose 3.5 percent")),
        ("No mark", True, ("No mark", "")),
    ],
)
def test_lower_extractor_takes_the_first_sentence(text, remove, expected):
    assert curry_lower_caption_extractor(remove)(text) == expected


def test_upper_caption_defaults():
    source = [el("Intro text."), el("| a |", "table", upper_table_caption="old")]
    result = TableCaptionParser().parse(source)
    assert texts(result) == [("paragraph", "Intro text."), ("table", "Intro text.\n\n| a |")]
    assert result[1]["metadata"]["upper_table_caption"] == "Intro text."
    assert "lower_table_caption" not in result[1]["metadata"]
    assert source[1]["text"] == "| a |" and source[1]["metadata"]["upper_table_caption"] == "old"


def test_texts_holding_nul_characters_are_joined_whole():
    result = TableCaptionParser().parse([el("Intro\x00text."), el("| a\x00b |", "table")])
    assert result[1]["text"] == "Intro\x00text.\n\n| a\x00b |"


def test_removal_strips_and_drops_the_neighbour():
    result = TableCaptionParser().parse([el("  Table 1: costs  "), el("T", "table")], remove_caption_from_element=True)
    assert texts(result) == [("table", "Table 1: costs\n\nT")]
    assert result[0]["metadata"]["upper_table_caption"] == "Table 1: costs"


def test_length_limit_and_sentence_cut():
    exact = "x" * 399 + "."
    result = TableCaptionParser().parse([el(exact), el("T", "table")])
    assert result[1]["metadata"]["upper_table_caption"] == exact and result[0]["text"] == exact
    long = "A" * 300 + ". " + "Table 3 shows it" + "." * 90
    result = TableCaptionParser().parse([el(long), el("T", "table")])
    assert result[1]["metadata"]["upper_table_caption"].startswith("Table 3 shows it")
    assert result[0]["text"] == long
    no_mark = "w" * 401
    result = TableCaptionParser().parse([el(no_mark), el("T", "table")], remove_caption_from_element=True)
    assert texts(result) == [("table", no_mark + "\n\nT")]


def test_several_neighbours_join_in_document_order():
    source = [el("zero"), el("one"), el("two"), el("three"), el("T", "table")]
    result = TableCaptionParser().parse(source, max_caption_elements=3)
    assert result[-1]["metadata"]["upper_table_caption"] == "one\ntwo\nthree"
    # The summed lengths must stay strictly under the limit.
    result = TableCaptionParser().parse(source, max_caption_elements=3, max_caption_length=9)
    assert result[-1]["metadata"]["upper_table_caption"] == "two\nthree"
    # A table stops the gathering; a limit of 0 still takes one neighbour.
    result = TableCaptionParser().parse([el("T0", "table"), el("a"), el("T", "table")], max_caption_elements=5)
    assert result[2]["metadata"]["upper_table_caption"] == "a"
    result = TableCaptionParser().parse([el("a"), el("b"), el("T", "table")], max_caption_elements=-3)
    assert result[2]["metadata"]["upper_table_caption"] == "b"


@pytest.mark.parametrize(
    ("source", "options", "expected"),
    [
        ([el("T", "table"), el("one"), el("two"), el("three"), el("four")], {"max_caption_elements": 3},
         [("table", "T\n\none\ntwo\nthree"), ("paragraph", "one"), ("paragraph", "two"), ("paragraph", "three"),
          ("paragraph", "four")]),
        # The gathered neighbours give their text up and are dropped.
        ([el("T", "table"), el("one"), el("two"), el("three")],
         {"max_caption_elements": 2, "remove_caption_from_element": True},
         [("table", "T\n\none\ntwo"), ("paragraph", "three")]),
        # The gathering stops at the last element and at a table.
        ([el("T", "table"), el("a"), el("b")], {"max_caption_elements": 5},
         [("table", "T\n\na\nb"), ("paragraph", "a"), ("paragraph", "b")]),
        ([el("T", "table"), el("a"), el("U", "table")], {"max_caption_elements": 5},
         [("table", "T\n\na"), ("paragraph", "a"), ("table", "U")]),
    ],
)
def test_several_lower_neighbours_join_in_document_order(source, options, expected):
    result = TableCaptionParser().parse(source, upper_element_is_caption=False, lower_element_is_caption=True,
                                        **options)
    assert texts(result) == expected
    assert result[0]["metadata"]["lower_table_caption"] == expected[0][1].split("\n\n", 1)[1]


def test_non_participating_elements_are_skipped_and_kept_in_place_even_blank():
    source = [el("Caption."), el("img", "image"), el("", "page"), el("  ", "image"), el("T", "table"), el(" \n ")]
    result = TableCaptionParser().parse(source)
    assert texts(result) == [
        ("paragraph", "Caption."),
        ("image", "img"),
        ("page", ""),
        ("image", "  "),
        ("table", "Caption.\n\nT"),
    ]


def test_tables_side_by_side_and_at_the_ends():
    result = TableCaptionParser().parse(
        [el("A", "table"), el("B", "table"), el("after")], lower_element_is_caption=True
    )
    assert "upper_table_caption" not in result[0]["metadata"] and "upper_table_caption" not in result[1]["metadata"]
    assert "lower_table_caption" not in result[0]["metadata"]
    assert result[1]["metadata"]["lower_table_caption"] == "after" and result[1]["text"] == "B\n\nafter"


def test_both_passes_without_removal_share_the_paragraph():
    source = [el("A", "table"), el("Between."), el("B", "table")]
    result = TableCaptionParser().parse(source, lower_element_is_caption=True)
    assert texts(result) == [("table", "A\n\nBetween."), ("paragraph", "Between."), ("table", "Between.\n\nB")]


def test_both_passes_with_removal_give_the_first_table_an_empty_lower_caption():
    source = [el("A", "table"), el("Between."), el("B", "table")]
    result = TableCaptionParser().parse(source, lower_element_is_caption=True, remove_caption_from_element=True)
    assert texts(result) == [("table", "A\n\n"), ("table", "Between.\n\nB")]
    assert result[0]["metadata"]["lower_table_caption"] == ""


def test_only_lower_pass_and_upper_off():
    source = [el("before"), el("T", "table"), el("Note one. Note two."), el("rest")]
    result = TableCaptionParser().parse(
        source, upper_element_is_caption=False, lower_element_is_caption=True, max_caption_length=5,
        remove_caption_from_element=True,
    )
    assert texts(result) == [("paragraph", "before"), ("table", "T\n\nNote one."), ("paragraph", "Note two."),
                             ("paragraph", "rest")]


def test_custom_extractors_and_their_errors():
    long = "y" * 500
    result = TableCaptionParser().parse(
        [el(long), el("T", "table")], upper_caption_extractor=lambda text: ("short", "kept")
    )
    assert texts(result) == [("paragraph", "kept"), ("table", "short\n\nT")]
    with pytest.raises(ValueError):
        TableCaptionParser().parse([el(long), el("T", "table")], upper_caption_extractor=lambda text: ("one",))
    with pytest.raises(TypeError):
        TableCaptionParser().parse([el("a"), el("T", "table")], max_caption_length="many")


def test_lists_without_tables_and_empty_lists():
    assert TableCaptionParser().parse([]) == []
    result = TableCaptionParser().parse([el("a"), el("   "), el("b", "title")])
    assert texts(result) == [("paragraph", "a"), ("title", "b")]
