"""Coordinates, box containment and the coordinate-based merge of PDF elements."""

from __future__ import annotations

import pytest

from vorn_tavrine.loader.pdf import pdf_loader_utils as utils
from vorn_tavrine.model.element import Element, ElementMetadata

UNCAT = "uncategorized"
NAN, INF = float("nan"), float("inf")


def el(name, page=1, coords=None, structure=UNCAT, text=None, **extra):
    """An element named by its text; None for page or coords leaves the key out."""
    meta = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
    if page is not None:
        meta["page_number"] = page
    if coords is not None:
        meta["coordinates"] = coords
    meta.update(extra)
    return Element(text=name if text is None else text, structure=structure, metadata=ElementMetadata(**meta))


def names(elements):
    return [e.text for e in elements]


# ------------------------------------------------------------ coordinates --


@pytest.mark.parametrize(
    ("bbox", "expected"),
    [
        ((10.4, 20.6, 30.5, 41.5), [10, 30, 42, 21]),
        ((0.5, 1.5, 2.5, 3.5), [0, 2, 4, 2]),
        ((1, 2, 3, 4), [1, 3, 4, 2]),
        ((1, 2, 3, 4, 99, 100), [1, 3, 4, 2]),
        ((-1.5, -2.5, 30, 10), [-2, 30, 10, -2]),
        ((30.0, 0.0, 10.0, 5.0), [30, 10, 5, 0]),  # inverted boxes are not reordered
    ],
)
def test_bbox_to_coordinates(bbox, expected):
    result = utils.bbox_to_coordinates(bbox)
    assert result == expected
    assert all(type(v) is int for v in result)


def test_bbox_to_coordinates_accepts_a_library_rect():
    import pymupdf

    assert utils.bbox_to_coordinates(pymupdf.Rect(0.5, 1.5, 612.5, 613.5)) == [0, 612, 614, 2]
    assert utils.COORDINATES_LENGTH == 4


# ------------------------------------------------------------ containment --


@pytest.mark.parametrize(
    ("obj", "box", "ratio"),
    [
        ([10, 20, 30, 10], [0, 15, 100, 0], 0.5),
        ([5, 5, 40, 0], [0, 10, 20, 0], 0.5),  # vertical segment
        ([0, 10, 25, 25], [0, 10, 20, 0], 0.0),  # horizontal segment below the box
        ([0, 10, 20, 20], [0, 10, 20, 0], 1.0),  # horizontal segment on the bottom edge
        ([7, 7, 20, 20], [0, 10, 20, 0], 1.0),  # point on the bottom edge
        ([11, 11, 5, 5], [0, 10, 20, 0], 0.0),  # point outside
        ([0, 10, 10, 0], [0, 10, 10, 0], 1.0),
        ([20, 10, 10, 0], [0, 100, 100, 0], 0.0),  # inverted object
        ([0, 10, 10, 0], [5, 5, 10, 0], 0.0),  # box of zero width
    ],
)
def test_intersection_over_object_area(obj, box, ratio):
    assert utils.calculate_object_intersection_over_box_area(obj, box) == pytest.approx(ratio)
    assert utils.calculate_object_intersection_over_box_area(obj, box) <= 1.0


@pytest.mark.parametrize(
    ("obj", "box", "threshold", "inside"),
    [
        ([1, 9, 9, 1], [0, 10, 10, 0], 1, True),
        ([1, 11, 9, 1], [0, 10, 10, 0], 1, False),  # one unit out
        ([1, 11, 9, 1], [0, 10, 10, 0], 0.85, True),
        ([50, 60, 60, 50], [0, 10, 10, 0], 0, True),  # 0 admits every complete object
        ([1, 9, 9, 1], [0, 10, 10, 0], 1.01, False),
        ([1, 9, 9], [0, 10, 10, 0], 0, False),  # incomplete object
        ([1, 9, 9, 1], [0, 10, 10], 0, False),  # incomplete box
        ([], [0, 10, 10, 0], 0, False),
        # A non-finite number: the box contains nothing, the object lies inside nothing.
        ([1, 9, 9, 1], [NAN, NAN, NAN, NAN], 0, False),
        ([1, 9, 9, 1], [0, NAN, 10, 0], 1, False),
        ([1, 9, 9, 1], [-INF, INF, INF, -INF], 1, False),
        ([NAN, 9, 9, 1], [0, 10, 10, 0], 0, False),
        ([1, 9, INF, 1], [0, 10, 10, 0], 0, False),
    ],
)
def test_is_object_inside_box(obj, box, threshold, inside):
    assert utils.is_object_inside_box(obj, box, threshold) is inside


def test_containment_errors_and_defaults():
    assert utils.is_object_inside_box([1, 9, 9, 1], [0, 10, 10, 0]) is True
    with pytest.raises(TypeError):
        utils.is_object_inside_box(None, [0, 10, 10, 0])
    # The box is looked at only when the object is complete.
    assert utils.is_object_inside_box([1, 2], None) is False
    with pytest.raises(TypeError):
        utils.is_object_inside_box([1, 9, 9, 1], [0, 10, 10, 0], None)


# ------------------------------------------------------------------ merge --

A = ("A", 1, [0, 100, 10, 0])
T1 = ("T1", 1, [10, 20, 30, 25])
B = ("B", 1, [0, 100, 200, 190])  # outside the table, between its texts in list order
T2 = ("T2", 1, [10, 40, 40, 35])
T3 = ("T3", 1, [50, 90, 50, 45])
C = ("C", 1, [0, 100, 400, 390])
TABLE = [5, 95, 60, 20]


def build(specs):
    out = []
    for spec in specs:
        name, page, coords, *rest = spec
        out.append(el(name, page, coords, *(rest or [])))
    return out


@pytest.mark.parametrize(
    ("existing", "new", "expected"),
    [
        pytest.param([A, B], [], ["A", "B"], id="no new elements"),
        pytest.param([A, T1, B, T2, T3, C], [("N", 1, TABLE)], ["A", "N", "B", "C"], id="table takes its texts"),
        pytest.param([T1], [("N1", 1, TABLE), ("N2", 1, TABLE)], ["N1"], id="first table wins, second repeats it"),
        pytest.param([A, ("X", 1, None), C], [("N", 1, [0, 100, 100, 0])], ["N", "X", "C"],
                     id="existing without coordinates stays in place"),
        pytest.param([T1], [("N", 3, TABLE)], ["T1", "N"], id="other page never matches"),
        pytest.param([("T", None, [10, 20, 30, 25])], [("N", None, TABLE)], ["N"], id="two absent pages are equal"),
        pytest.param([("T", None, [10, 20, 30, 25])], [("N", 3, TABLE)], ["T", "N"], id="absent page vs page 3"),
        pytest.param([("T", 1, [4, 20, 30, 25])], [("N", 1, TABLE)], ["N", "T"], id="one unit outside is not taken"),
        pytest.param([("I", 1, [10, 20, 30, 25], "image"), T2], [("N", 1, TABLE)], ["I", "N"],
                     id="non-text element inside stays in place"),
        pytest.param([A, T1, T2, C], [("N", 1, [NAN, NAN, NAN, NAN])], ["A", "T1", "T2", "C", "N"],
                     id="a table with NaN coordinates takes no text"),
        pytest.param([A, ("X", 1, [NAN, 20, 30, 25]), C], [("N", 1, [0, 100, 500, 0])], ["N", "X"],
                     id="a text with a NaN coordinate is taken by no table"),
    ],
)
def test_merge_table(existing, new, expected):
    loaded = build(new)
    result = utils.merge_loaded_elements_by_coordinates(loaded, build(existing))
    assert names(result) == expected


@pytest.mark.parametrize(
    ("existing", "new", "expected"),
    [
        pytest.param([A, C], [("N", 1, [0, 100, 300, 200])], ["A", "N", "C"], id="between two texts of its page"),
        pytest.param([A, C], [("N", 1, [0, 100, 500, 450])], ["A", "C", "N"], id="below the last text"),
        pytest.param([("P1", 1, [0, 9, 9, 0]), ("P3", 3, [0, 9, 9, 0])], [("N", 2, [0, 9, 9, 0])],
                     ["P1", "N", "P3"], id="page without text"),
        pytest.param([A, C], [("N", 1, None)], ["A", "C", "N"], id="no coordinates: after its page"),
        pytest.param([A, ("Q", 2, [0, 9, 9, 0])], [("N", 1, None)], ["A", "N", "Q"], id="no coordinates, later page"),
        pytest.param([A], [("N", None, [0, 9, 9, 0])], ["A", "N"], id="no page: at the end"),
        pytest.param([], [("N2", 2, [0, 9, 9, 0]), ("N1", 1, [0, 9, 90, 80]), ("N0", 1, [0, 9, 9, 0])],
                     ["N0", "N1", "N2"], id="no existing elements: by page and position"),
        pytest.param([A, T1, C], [("N", 1, TABLE), ("E", 1, [0, 100, 300, 200])], ["A", "N", "E", "C"],
                     id="with a placed table"),
    ],
)
def test_merge_keeps_new_elements_that_replace_nothing(existing, new, expected):
    result = utils.merge_loaded_elements_by_coordinates(build(new), build(existing))
    assert names(result) == expected


def test_merge_combines_font_keys_and_links_of_the_texts_it_replaces():
    existing = [
        el("A", 1, [0, 100, 10, 0]),
        el("t1", 1, [10, 20, 30, 25], font_size=10, font_family="F", links=["u1"]),
        el("text2", 1, [10, 40, 40, 35], font_size=12, font_family="G", font_color="#ff0000", links=["u2", "u3"]),
    ]
    table = el("N", 1, TABLE, structure="table", font_size=99, links=["own"])
    loaded = [table]
    result = utils.merge_loaded_elements_by_coordinates(loaded, existing)
    assert result[1] is table and loaded[0] is table
    meta = table.metadata
    assert (meta.font_size, meta.font_family, meta.font_color) == (12, "G", "#ff0000")
    assert meta.links == ["u1", "u2", "u3"]
    assert existing[1].metadata.font_size == 10  # existing elements are not changed


@pytest.mark.parametrize(
    ("duplicates", "own", "expected"),
    [
        ([("ab", 10), ("cd", 12)], None, 10),
        ([("ab", 10), ("cd", 12), ("efg", 12)], None, 12),
        ([("", 14), ("", 10)], None, 14),  # all weights 0: first value met
        ([("ab", None)], 8, 8),  # no value: own key stays
        ([], 8, 8),
    ],
)
def test_default_combiner_font_size(duplicates, own, expected):
    new = el("N", font_size=own) if own is not None else el("N")
    dups = [el(text, text=text, font_size=size) if size is not None else el(text, text=text) for text, size in duplicates]
    assert utils._merge_element_with_duplicates(new, dups) is new
    assert getattr(new.metadata, "font_size", None) == expected


def test_default_combiner_links():
    new = el("N", links=["own"])
    utils._merge_element_with_duplicates(new, [el("a")])
    assert new.metadata.links == ["own"]
    utils._merge_element_with_duplicates(new, [el("a", links=["x"]), el("b", links=["y"])])
    assert new.metadata.links == ["x", "y"]
    with pytest.raises(TypeError):
        utils._merge_element_with_duplicates(new, [el("a", links=None)])


def test_merge_options_and_caller_list():
    existing = [el("T", 1, [0, 10, 10, 0])]
    # 0.9 of the text lies inside the table.
    table_box = [0, 9, 10, 0]
    assert names(utils.merge_loaded_elements_by_coordinates([el("N", 1, table_box)], existing)) == ["T", "N"]
    assert names(
        utils.merge_loaded_elements_by_coordinates([el("N", 1, table_box)], existing, is_object_inside_box_threshold=0.9)
    ) == ["N"]

    calls = []

    def combiner(new, dups):
        calls.append((new.text, names(dups)))
        return el("R", 1, new.metadata.coordinates)

    loaded = [el("N", 1, [0, 10, 10, 0]), el("M", 2, [0, 1, 1, 0])]
    result = utils.merge_loaded_elements_by_coordinates(loaded, existing, merge_element_with_duplicates=combiner)
    assert calls == [("N", ["T"]), ("M", [])]
    assert names(loaded) == ["R", "R"]  # the caller's list holds the combiner's results
    assert names(result) == ["R", "R"]
    with pytest.raises(TypeError):
        utils.merge_loaded_elements_by_coordinates([el("N", 1, [0, 10, 10, 0])], existing, is_object_inside_box_threshold=None)
    with pytest.raises(TypeError):
        utils.merge_loaded_elements_by_coordinates([el("N")], existing, merge_element_with_duplicates=None)


def test_default_combiner_is_looked_up_at_call_time():
    from unittest import mock

    existing = [el("T", 1, [1, 2, 2, 1], font_size=9)]
    loaded = [el("N", 1, [0, 10, 10, 0], structure="table"), el("M", 2, [0, 1, 1, 0])]
    with mock.patch.object(utils, "_merge_element_with_duplicates",
                           wraps=utils._merge_element_with_duplicates) as combiner:
        result = utils.merge_loaded_elements_by_coordinates(loaded, existing)
    assert [(c.args[0].text, names(c.args[1])) for c in combiner.call_args_list] == [("N", ["T"]), ("M", [])]
    assert names(result) == ["N", "M"] and loaded[0].metadata.font_size == 9


def test_duplicate_search_and_grouping():
    existing = [el("a", 1, [1, 2, 2, 1]), el("b", 2, [1, 2, 2, 1]), el("c", 1, [50, 60, 60, 50]),
                el("d", 1, [1, 2, 2, 1], structure="table"), el("e", None, [1, 2, 2, 1])]
    new = [el("N", 1, [0, 10, 10, 0]), el("M", 5, [0, 10, 10, 0]), el("O", None, [0, 10, 10, 0])]
    found = utils._get_elements_inside_loaded_elements(new, existing, 1)
    assert [names(f) for f in found] == [["a"], [], ["e"]]
    groups = utils._grouped_elements_by_page(existing)
    assert list(groups) == [1, 2, None]
    assert names(groups[1]) == ["a", "c", "d"]
