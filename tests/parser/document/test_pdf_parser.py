"""PDFParser: driver, structures from font styles, and the layout-label maps."""

from __future__ import annotations

import copy

import pytest
from pydantic import ValidationError

from vorn_tavrine.parser.base_parser import BaseParser
from vorn_tavrine.parser.document.pdf_parser import (
    FOOTER_THRESHOLD_POSITION,
    FOOTNOTE_POSITION_RATIO,
    HEADER_THRESHOLD_POSITION,
    PDFParser,
)

from pdf_parser_helpers import ABSENT, el


def structures(elements, **kwargs):
    return [e["structure"] for e in PDFParser().parse(elements, **kwargs)]


def test_is_a_parser_and_module_constants():
    assert issubclass(PDFParser, BaseParser)
    assert (HEADER_THRESHOLD_POSITION, FOOTER_THRESHOLD_POSITION, FOOTNOTE_POSITION_RATIO) == (100, 75, 0.75)


def test_empty_input_gives_empty_result():
    assert PDFParser().parse([]) == []
    assert PDFParser().parse(loaded_elements=[], header_footer_tolerance=3, unused="x") == []


def test_result_is_new_mappings_and_input_is_untouched():
    elements = [el("Title", size=20), el("body text " * 20)]
    before = copy.deepcopy(elements)
    result = PDFParser().parse(elements)
    assert elements == before
    assert [list(e) for e in result] == [["text", "structure", "metadata"]] * 2
    assert result[0]["metadata"] == elements[0]["metadata"]
    assert result[0]["metadata"] is not elements[0]["metadata"]
    assert [e["structure"] for e in result] == ["title", "paragraph"]


def test_elements_without_font_keys_become_paragraphs_and_skip_position_passes():
    # Repeated lines in the header band on every page, a small line at the foot:
    # without font keys none of it becomes header, footer or footnote.
    elements = []
    for page in (1, 2, 3):
        elements.append(el("Running title", family=ABSENT, size=ABSENT, coords=[0, 100, 40, 30], page=page))
        elements.append(el("1", family=None, size=None, coords=[0, 100, 830, 820], page=page))
    assert set(structures(elements)) == {"paragraph"}


def test_non_text_structures_pass_unchanged_and_do_not_weigh():
    elements = [
        el("t" * 1000, "table", size=8),
        el("i" * 1000, "image", size=8),
        el("p" * 1000, "page", size=8),
        el("body " * 10, size=11),
        el("Larger", size=12),
    ]
    # Size 11 is the paragraph style: the big non-text elements of size 8 do not count.
    assert structures(elements) == ["table", "image", "page", "paragraph", "title"]


def test_paragraph_style_is_chosen_by_characters():
    elements = [el("a" * 500, size=10)] + [el("b" * 30, size=12) for _ in range(10)]
    assert structures(elements) == ["paragraph"] + ["title"] * 10


def test_tie_goes_to_the_style_that_occurs_first():
    assert structures([el("aaaa", size=12), el("bbbb", size=10)]) == ["paragraph", "paragraph"]
    assert structures([el("aaaa", size=10), el("bbbb", size=12)]) == ["paragraph", "title"]


@pytest.mark.parametrize(
    ("family", "size", "expected"),
    [
        ("Times", 13, "title"),
        ("Times", 12, "paragraph"),
        ("Times-Bold", 10, "title"),
        ("Times-Bold", 9, "paragraph"),
        ("Times-bold", 12, "paragraph"),
        ("Times-Bold", 14, "title"),
    ],
)
def test_title_or_heading_candidate_against_paragraph_size_12(family, size, expected):
    elements = [el("body " * 40, size=12), el("line", family=family, size=size)]
    assert structures(elements) == ["paragraph", expected]


def test_bold_paragraph_style_is_itself_a_candidate():
    elements = [el("body " * 40, family="Arial-Bold", size=12), el("more", family="Arial", size=12)]
    assert structures(elements) == ["title", "paragraph"]


def test_levels_follow_first_occurrence_and_stop_after_heading_6():
    elements = [el("body " * 100, size=10)]
    elements += [el(f"h{i}", size=size) for i, size in enumerate([13, 20, 14, 15, 16, 17, 18, 19, 30])]
    elements.append(el("again", size=20))
    assert structures(elements) == [
        "paragraph",
        "title", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6",
        "paragraph", "paragraph",
        "heading 1",
    ]


def test_size_without_family_reads_as_empty_family():
    elements = [el("body " * 40, family=ABSENT, size=11), el("big", family=ABSENT, size=14),
                el("same", family="", size=14)]
    assert structures(elements) == ["paragraph", "title", "title"]


def test_null_member_of_a_style_does_not_crash():
    elements = [el("body " * 40), el("no family", family=None, size=14), el("no size", family="X-Bold", size=None)]
    assert structures(elements) == ["paragraph", "title", "paragraph"]


def test_style_first_seen_on_a_header_is_categorised_later():
    # Style (Times, 14) first occurs in the running header, then in the body.
    elements = []
    for page in (1, 2):
        elements.append(el("Head", size=14, coords=[0, 100, 50, 40], page=page))
        elements.append(el("body " * 40, coords=[0, 100, 500, 120], page=page))
    elements.append(el("Section", size=14, coords=[0, 100, 600, 590], page=2))
    assert structures(elements) == ["header", "paragraph", "header", "paragraph", "title"]


def test_missing_tolerance_option_equals_zero():
    elements = [el("a", coords=[0, 1, 50, 40], page=1), el("a", coords=[0, 1, 51, 41], page=2), el("c " * 30)]
    assert structures(elements) == structures(elements, header_footer_tolerance=0)
    assert structures(elements, header_footer_tolerance=1)[:2] == ["header", "header"]


@pytest.mark.parametrize(
    ("element", "error"),
    [
        ({"structure": "uncategorized", "metadata": {}}, KeyError),
        ({"text": "x"}, KeyError),
        ({"text": "x", "metadata": {"source": "a", "source_type": "pdf"}}, ValidationError),
    ],
)
def test_malformed_mappings_fail(element, error):
    with pytest.raises(error):
        PDFParser().parse([element])


@pytest.mark.parametrize(
    "coords, error",
    [([1, 2], IndexError), ([0, 1, "a", "b"], TypeError), (7, TypeError)],
)
def test_malformed_coordinates_fail_clearly(coords, error):
    with pytest.raises(error):
        PDFParser().parse([el("x", coords=coords), el("y " * 10)])


def test_mixed_source_types_fall_back_without_position_data():
    docx_like = {"text": "Heading", "structure": "uncategorized",
                 "metadata": {"source": "a.docx", "source_type": "docx", "loaded_datetime": "t",
                              "style_name": "Heading 1"}}
    pdf_like = el("body " * 20)
    result = PDFParser().parse([docx_like, pdf_like, el("Big", size=18)])
    assert [e["structure"] for e in result] == ["paragraph", "paragraph", "title"]


def test_subclass_overrides_are_honoured():
    calls = []

    class Tracing(PDFParser):
        def _is_element_footnote_candidate(self, element, paragraph_font_style):
            calls.append(element.text)
            return element.text == "note"

        def _define_structure_based_on_metadata_role(self, elements):
            for e in elements:
                e.structure = "custom" if e.text == "custom" else e.structure
            return elements

    elements = [el("body " * 20, coords=[0, 1, 300, 100]), el("note", coords=[0, 1, 320, 310]),
                el("custom")]
    result = Tracing().parse(elements)
    assert [e["structure"] for e in result] == ["paragraph", "footnote", "custom"]
    assert calls == ["body " * 20, "note", "custom"]


# ------------------------------------------------------------ layout labels --

ROLE_TABLE = [
    ("title", "title"),
    ("sectionHeading", "heading 1"),
    ("footnote", "footnote"),
    ("pageHeader", "header"),
    ("pageFooter", "footer"),
    ("pageNumber", "footer"),
    (None, "paragraph"),
    ("Title", "paragraph"),
    ("paragraph", "paragraph"),
]

CLASS_NAME_TABLE = [
    ("text", "paragraph"), ("content", "paragraph"), ("abstract", "paragraph"),
    ("aside_text", "paragraph"), ("vertical_text", "paragraph"), ("doc_title", "title"),
    ("paragraph_title", "heading 1"), ("figure_title", "paragraph"), ("header", "header"),
    ("header_image", "header"), ("footer", "footer"), ("footer_image", "footer"), ("number", "footer"),
    ("footnote", "footnote"), ("vision_footnote", "footnote"), ("inline_formula", "paragraph"),
    ("display_formula", "paragraph"), ("formula_number", "paragraph"), ("algorithm", "paragraph"),
    ("figure", "image"), ("image", "image"), ("chart", "image"), ("seal", "image"), ("table", "table"),
    ("reference", "paragraph"), ("reference_content", "paragraph"),
    ("Table", "paragraph"), ("unknown", "paragraph"),
]


def azure(text, role, structure="uncategorized"):
    return el(text, structure, family=ABSENT, size=ABSENT, coords=[0, 10, 830, 820], role=role)


@pytest.mark.parametrize(("role", "expected"), ROLE_TABLE)
def test_role_map(role, expected):
    assert structures([azure("text", role)]) == [expected]


@pytest.mark.parametrize(("class_name", "expected"), CLASS_NAME_TABLE)
def test_class_name_map(class_name, expected):
    element = el("text", family=ABSENT, size=ABSENT, class_name=class_name)
    assert structures([element]) == [expected]


def test_label_maps_override_any_structure_and_class_name_wins():
    media = [{"media_id": "m", "media_type": "image", "media_content": "abc", "media_content_type": "png"}]
    elements = [
        el("", "image", family=ABSENT, size=ABSENT, class_name="header_image", media=media),
        azure("tbl", "title", structure="table"),
        el("both", family=ABSENT, size=ABSENT, role="title", class_name="table"),
        el("plain", "table", family=ABSENT, size=ABSENT),
    ]
    result = PDFParser().parse(elements)
    assert [e["structure"] for e in result] == ["header", "title", "table", "table"]
    assert result[0]["metadata"]["media"] == media and result[0]["text"] == ""


def test_non_string_labels_change_nothing():
    elements = [el("a", family=ABSENT, size=ABSENT, role=["title"]), el("b", family=ABSENT, size=ABSENT, class_name=3)]
    assert structures(elements) == ["paragraph", "paragraph"]


@pytest.mark.parametrize(
    ("loaded_elements", "kwargs"),
    [(None, {}), ([None], {}), ([el("x", coords=[0, 1, 20, 10]), el("y", coords=[0, 1, 30, 20])],
                                {"header_footer_tolerance": None})],
)
def test_bad_arguments_raise_type_errors(loaded_elements, kwargs):
    with pytest.raises(TypeError):
        PDFParser().parse(loaded_elements, **kwargs)
