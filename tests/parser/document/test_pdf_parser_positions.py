"""PDFParser: running headers and footers, and footnotes."""

from __future__ import annotations

import math
import random

import pytest

from vorn_tavrine.model.element import Element
from vorn_tavrine.parser.document.pdf_parser import PDFParser

from pdf_parser_helpers import ABSENT, el

BODY = "body text " * 30


def box(bottom, top):
    return [50, 500, bottom, top]


def parse(elements, **kwargs):
    return [e["structure"] for e in PDFParser().parse(elements, **kwargs)]


def document(pages, lines, *, height=842):
    """One body paragraph per page 1..pages; `lines` maps (bottom, top) to the pages holding it."""
    elements = []
    for page in range(1, pages + 1):
        elements.append(el(BODY, coords=box(400, 300), page=page, height=height))
        for (bottom, top), on_pages in lines.items():
            if page in on_pages:
                elements.append(el(f"line {bottom}", coords=box(bottom, top), page=page, height=height))
    return elements


def structure_of_line(result_elements, bottom):
    return {e["structure"] for e in PDFParser().parse(result_elements) if e["text"] == f"line {bottom}"}


# ------------------------------------------------------------ header/footer --

@pytest.mark.parametrize(
    ("pages", "pair", "on_pages", "height", "expected"),
    [
        (10, (820, 810), range(1, 6), 842, "footer"),        # 5 of 10 pages reaches 5
        (10, (820, 810), range(1, 5), 842, "paragraph"),     # 4 does not
        (3, (95, 80), (1, 2), 842, "header"),
        (3, (100, 85), (1, 2), 842, "paragraph"),            # 100 is not below 100
        (2, (780, 767), (1, 2), 842, "paragraph"),           # top 767 is not below the band
        (2, (781, 768), (1, 2), 842, "footer"),
        (2, (105, 60), (1, 2), 842, "paragraph"),            # reaches below the header band
        (2, (60, 50), (1, 2), 100, "header"),                # in both bands: header first
        (1, (50, 40), (1,), 842, "paragraph"),               # one page needs a count of 2
    ],
)
def test_header_and_footer_positions(pages, pair, on_pages, height, expected):
    elements = document(pages, {pair: set(on_pages)}, height=height)
    assert structure_of_line(elements, pair[0]) == {expected}


def test_tolerance_joins_near_pairs_but_one_page_has_no_running_text():
    # Near pairs reach the count of 2 with tolerance 1, but a line is a
    # running header only when its text recurs on another page.
    elements = [el(BODY, coords=box(400, 300)), el("a", coords=box(50, 40)), el("b", coords=box(51, 41))]
    assert parse(elements)[1:] == ["paragraph", "paragraph"]
    assert parse(elements, header_footer_tolerance=1)[1:] == ["paragraph", "paragraph"]
    elements = [el(BODY, coords=box(400, 300), page=1), el("a", coords=box(50, 40), page=1),
                el(BODY, coords=box(400, 300), page=2), el("a", coords=box(51, 41), page=2)]
    assert parse(elements)[1::2] == ["paragraph", "paragraph"]
    assert parse(elements, header_footer_tolerance=1)[1::2] == ["header", "header"]


def test_tolerance_two_sums_page_counts_of_near_pairs():
    lines = {(820, 810): {1, 2, 3}, (821, 811): {4, 5}, (824, 810): {6}}
    elements = document(10, lines)
    parser = PDFParser()
    frequency = parser._get_y_coordinate_page_frequency(Element.from_list_dict(elements))
    adjusted = parser._get_frequency_with_tolerance(frequency, 2)
    assert {k: adjusted[k] for k in lines} == {(820, 810): 5, (821, 811): 5, (824, 810): 1}
    assert frequency[(820, 810)] == 3  # the given mapping is not changed
    result = PDFParser().parse(elements, header_footer_tolerance=2)
    by_text = {e["text"]: e["structure"] for e in result}
    assert (by_text["line 820"], by_text["line 821"], by_text["line 824"]) == ("footer", "footer", "paragraph")


def test_other_structures_keep_theirs_but_still_count():
    elements = [el(BODY, coords=box(400, 300), page=1), el("h", "table", coords=box(95, 80), page=1),
                el(BODY, coords=box(400, 300), page=2), el("h", coords=box(95, 80), page=2)]
    assert parse(elements) == ["paragraph", "table", "paragraph", "header"]


def test_page_runs_count_each_pair_once_per_run():
    parser = PDFParser()
    elements = Element.from_list_dict([
        el("a", coords=box(95, 80), page=1), el("a", coords=box(95, 80), page=1),
        el("b", coords=box(400, 300), page=2),
        el("no coordinates", page=2), el("empty", coords=[], page=3),
        el("a", coords=box(95, 80), page=1),
    ])
    frequency = parser._get_y_coordinate_page_frequency(elements)
    assert frequency == {(95, 80): 2, (400, 300): 1}
    assert list(frequency) == [(95, 80), (400, 300)]
    # Two runs of page 1 reach the threshold of a 2-page document.
    assert parse(Element.to_list_dict(elements)) == ["header", "header", "paragraph", "paragraph", "paragraph",
                                                     "header"]


@pytest.mark.parametrize(
    ("texts", "expected"),
    [
        (["Annual report", "Annual report", "Annual report"], ["header"] * 3),     # a running title
        (["Page 1 of 3", "Page 2 of 3", "Page 3 of 3"], ["header"] * 3),           # digits do not count
        (["  Annual\n report ", "Annual report", "Annual  report"], ["header"] * 3),  # white space collapsed
        (["Chapter one", "Results", "Chapter one"], ["header", "paragraph", "header"]),
        (["Introduction", "Methods", "Results"], ["paragraph"] * 3),               # body lines at one height
        (["Introduction", "Introduction x", "Methods"], ["paragraph"] * 3),
    ],
)
def test_running_lines_need_their_text_on_another_page(texts, expected):
    elements = []
    for page, text in enumerate(texts, start=1):
        elements.append(el(BODY, coords=box(400, 300), page=page))
        elements.append(el(text, coords=box(60, 50), page=page))
    assert parse(elements)[1::2] == expected


def test_running_text_must_recur_near_the_same_position():
    # Both pairs recur on both pages, each text only at two heights 12 apart.
    elements = [el(BODY, coords=box(400, 300), page=1), el("Title", coords=box(60, 50), page=1),
                el("x", coords=box(72, 62), page=1),
                el(BODY, coords=box(400, 300), page=2), el("y", coords=box(60, 50), page=2),
                el("Title", coords=box(72, 62), page=2)]
    assert parse(elements) == ["paragraph"] * 6
    assert parse(elements, header_footer_tolerance=12) == ["paragraph", "header", "paragraph",
                                                           "paragraph", "paragraph", "header"]



def reference_running_lines(elements, tolerance):
    """The structures the header and footer pass gives, worked out line by line: a line of a
    frequent position in a band is marked when the same text (digits aside, white space
    collapsed) stands within the tolerance of its position in another page run."""
    parser = PDFParser()
    records = Element.from_list_dict(elements)
    adjusted = parser._get_frequency_with_tolerance(parser._get_y_coordinate_page_frequency(records), tolerance)
    metas = [e["metadata"] for e in elements]
    pages = [m["page_number"] for m in metas if m.get("page_number") is not None]
    heights = [m["layout_height"] for m in metas if m.get("layout_height") is not None]
    least = max(math.ceil((max(pages) if pages else 1) / 2), 2)
    placed, run, current = [], 0, 0
    for index, (element, meta) in enumerate(zip(elements, metas)):
        if not meta.get("coordinates"):
            continue
        page = meta.get("page_number", -1)
        if page != current:
            run, current = run + 1, page
        key = " ".join("".join(c for c in element["text"] if not c.isdigit()).split())
        placed.append((index, run, *meta["coordinates"][2:4], key))

    def near(a, b):
        return abs(a - b) <= tolerance if tolerance >= 0 else a == b

    out = [e["structure"] for e in elements]
    for index, run, bottom, top, key in placed:
        if elements[index]["structure"] != "uncategorized" or adjusted.get((bottom, top), 0) < least:
            continue
        height = metas[index].get("layout_height", heights[0] if heights else None)
        kind = "header" if bottom < 100 else "footer" if height is not None and top > height - 75 else None
        if kind and any(r != run and k == key and near(b, bottom) and near(t, top) for _, r, b, t, k in placed):
            out[index] = kind
    return out


@pytest.mark.parametrize("seed", range(60))
def test_running_lines_match_a_line_by_line_reference(seed):
    rng = random.Random(seed)
    bottoms = [rng.choice([40, 60, 95, 300, 790, 820]) + rng.choice([0, 0, 0.25, 0.5, 1, 1.5, 2, 3]) for _ in range(6)]
    spots = [(bottom, bottom - rng.choice([8, 10, 12])) for bottom in bottoms]
    texts = ["Annual report", "Page 1", "Page 22", "Annual  report ", "Chapter one", "x", BODY]
    elements = []
    for page in rng.choices([1, 2, 3, 4, 5, 6], k=rng.randint(4, 40)):
        bottom, top = rng.choice(spots)
        elements.append(el(rng.choice(texts), rng.choice(["uncategorized"] * 2 + ["table"]),
                           coords=box(bottom, top), page=page, height=rng.choice([842, 842, 900])))
    for tolerance in (0, 0.5, 1, 2.5, -1):
        records = Element.from_list_dict(elements)
        parser = PDFParser()
        frequency = parser._get_y_coordinate_page_frequency(records)
        marked = parser._define_element_structure_for_header_footer(records, frequency, tolerance)
        assert [e.structure for e in marked] == reference_running_lines(elements, tolerance), tolerance


def test_extract_of_high_page_numbers_needs_more_pages():
    elements = [el(BODY, coords=box(400, 300), page=p) for p in (7, 8)]
    elements += [el("h", coords=box(95, 80), page=p) for p in (7, 8)]
    assert parse(elements) == ["paragraph"] * 4  # highest page 8: threshold 4


def test_page_numbers_without_coordinates_count_towards_total_page():
    elements = document(2, {(95, 80): {1, 2}})
    assert structure_of_line(elements, 95) == {"header"}
    elements.append(el("no coordinates", page=10))  # threshold 5 now
    assert structure_of_line(elements, 95) == {"paragraph"}


def test_page_height_comes_from_elements_that_carry_it():
    # The first element (a table from another loader) has no page height; the
    # repeated line in the middle of the page must not become a footer, while
    # the page numbers at the foot still do.
    elements = [el("t", "table", coords=box(300, 200), height=ABSENT)]
    for page in (1, 2):
        elements.append(el(BODY, coords=box(400, 300), page=page))
        elements.append(el("middle", coords=box(500, 490), page=page))
        elements.append(el(str(page), coords=box(830, 820), page=page, height=ABSENT))
    assert parse(elements) == ["table", "paragraph", "paragraph", "footer", "paragraph", "paragraph", "footer"]


def test_without_any_page_height_no_footers_but_headers():
    lines = {(500, 490): {1, 2}, (830, 820): {1, 2}, (50, 40): {1, 2}}
    elements = document(2, lines)
    for e in elements:
        del e["metadata"]["layout_height"]
    result = {e["text"]: e["structure"] for e in PDFParser().parse(elements)}
    assert (result["line 500"], result["line 830"], result["line 50"]) == ("paragraph", "paragraph", "header")


def test_own_page_height_serves_pages_of_other_sizes():
    # A landscape page of height 595 after portrait pages of height 842.
    elements = []
    for page, height in ((1, 595), (2, 595), (3, 842)):
        elements.append(el(BODY, coords=box(400, 300), page=page, height=height))
        elements.append(el("num", coords=box(580, 570), page=page, height=height))
    assert parse(elements) == ["paragraph", "footer", "paragraph", "footer", "paragraph", "paragraph"]


def test_tolerance_is_asked_for_even_with_no_line_to_mark():
    calls = []

    class Recording(PDFParser):
        def _get_frequency_with_tolerance(self, element_y_coordinate_frequency, header_footer_tolerance):
            calls.append((dict(element_y_coordinate_frequency), header_footer_tolerance))
            return super()._get_frequency_with_tolerance(element_y_coordinate_frequency, header_footer_tolerance)

    # The only uncategorized element has no coordinates; the table's position still counts.
    elements = [el("t", "table", coords=box(95, 80)), el(BODY)]
    assert [e["structure"] for e in Recording().parse(elements, header_footer_tolerance=3)] == ["table", "paragraph"]
    assert calls == [({(95, 80): 1}, 3)]


def reference_tolerance(frequency, tolerance):
    return {
        p: count + sum(c for q, c in frequency.items()
                       if q != p and abs(q[0] - p[0]) <= tolerance and abs(q[1] - p[1]) <= tolerance)
        for p, count in frequency.items()
    }


@pytest.mark.parametrize("seed", range(12))
def test_windowed_tolerance_matches_pairwise_reference(seed):
    rng = random.Random(seed)
    size = rng.choice([1, 2, 30, 300])
    spread = rng.choice([5, 40, 900])
    fractional = seed % 4 == 3
    frequency = {}
    while len(frequency) < size:
        bottom = rng.randint(0, spread)
        pair = (bottom + rng.random() * 3, bottom - rng.random() * 3) if fractional else (bottom, bottom - rng.randint(0, 12))
        frequency[pair] = rng.randint(1, 9)
    parser = PDFParser()
    for tolerance in (0, 1, 2, 3.5, 7, -1):
        adjusted = parser._get_frequency_with_tolerance(frequency, tolerance)
        assert adjusted == reference_tolerance(frequency, tolerance)
        assert list(adjusted) == list(frequency)


def test_tolerance_isolates_non_finite_pairs():
    nan, inf = float("nan"), float("inf")
    frequency = {(10, 5): 1, (11, 5): 2, (inf, 5): 3, (10, nan): 4}
    assert PDFParser()._get_frequency_with_tolerance(frequency, 5) == {(10, 5): 3, (11, 5): 3, (inf, 5): 3,
                                                                        (10, nan): 4}


# ---------------------------------------------------------------- footnotes --

def note(top, *, size=9, family="Times", page=1, height=842, bottom=None):
    return el("note", family=family, size=size, coords=box(top + 10 if bottom is None else bottom, top),
              page=page, height=height)


@pytest.mark.parametrize(
    ("candidate", "expected"),
    [
        (note(632), "footnote"),                     # 0.75 * 842 = 631.5
        (note(631), "paragraph"),
        (note(700, size=11), "paragraph"),           # the body size is not small enough
        (note(700, family="Times-Bold"), "title"),       # bold: a heading candidate instead
        (note(700, family="Times-bold"), "footnote"),
        (note(700, height=ABSENT), "paragraph"),     # no page height: no position
        (note(700, height=None), "paragraph"),
        (el("note", size=9, page=1), "paragraph"),   # no coordinates
    ],
)
def test_footnote_candidates(candidate, expected):
    elements = [el(BODY, coords=box(600, 100)), candidate]
    assert parse(elements)[1] == expected


@pytest.mark.parametrize(
    ("other", "expected"),
    [
        (el("tail", coords=box(720, 650), page=3), "paragraph"),   # body reaches below the note's top
        (el("tail", coords=box(700, 650), page=3), "footnote"),    # ends exactly at its top
        (el("tail", coords=box(720, 650), page=4), "footnote"),    # another page
        (el("tail", page=3), "footnote"),                          # no coordinates
    ],
)
def test_footnote_confirmation(other, expected):
    elements = [el(BODY, coords=box(600, 100), page=3), note(700, page=3), other]
    assert parse(elements)[1] == expected


def test_footers_and_other_notes_do_not_send_a_note_back():
    elements = []
    for page in (1, 2):
        elements.append(el(BODY, coords=box(600, 100), page=page))
        elements.append(note(700, page=page, bottom=710))
        elements.append(note(760, page=page, bottom=770))
        elements.append(el(str(page), coords=box(830, 820), page=page))
    assert parse(elements) == ["paragraph", "footnote", "footnote", "footer"] * 2


def test_only_last_run_of_a_page_can_send_back():
    elements = [el(BODY, coords=box(600, 100), page=1), note(700, page=1),
                el("tail", coords=box(800, 650), page=1),
                el(BODY, coords=box(600, 100), page=2),
                el("more", coords=box(600, 500), page=1)]
    # The tail of the first run of page 1 is forgotten when page 1 comes again.
    assert parse(elements)[1] == "footnote"


def test_incoming_footnote_without_coordinates_is_reexamined():
    elements = [el(BODY, coords=box(600, 100)), el("old", "footnote", size=9),
                el("kept", "footnote", size=9, coords=box(710, 700))]
    assert parse(elements)[1:] == ["paragraph", "footnote"]


def test_null_size_is_never_a_footnote():
    elements = [el(BODY, coords=box(600, 100)), el("x", family="Times", size=None, coords=box(710, 700))]
    assert parse(elements)[1] == "paragraph"


def test_overridden_confirmation_test_receives_page_lists():
    seen = []

    class Recording(PDFParser):
        def _is_element_footnote(self, footnote_candidates, uncategorized_elements):
            seen.append((footnote_candidates.text, [e.text for e in uncategorized_elements]))
            return super()._is_element_footnote(footnote_candidates, uncategorized_elements)

    elements = [el(BODY, coords=box(600, 100), page=1), note(700, page=1),
                el("other page", coords=box(600, 100), page=2), note(700, page=5)]
    result = [e["structure"] for e in Recording().parse(elements)]
    assert seen == [("note", [BODY]), ("note", [])]
    assert result == ["paragraph", "footnote", "paragraph", "footnote"]


def test_tolerance_pass_stays_fast_when_the_window_holds_everything():
    from capped import assert_survives, run_capped

    result = run_capped("""
        import random, time
        from vorn_tavrine.parser.document.pdf_parser import PDFParser
        rng = random.Random(1)
        frequency = {}
        while len(frequency) < 100_000:
            bottom = rng.random() * 1000  # every bottom distinct, all within one window
            frequency[(bottom, bottom - rng.random() * 500)] = rng.randint(1, 3)
        adjusted = PDFParser()._get_frequency_with_tolerance(frequency, 1000)
        assert len(adjusted) == len(frequency)
        some = list(frequency)[:20]
        for p in some:
            expected = sum(c for q, c in frequency.items() if abs(q[0] - p[0]) <= 1000 and abs(q[1] - p[1]) <= 1000)
            assert adjusted[p] == expected, p
        print("ok")
    """, timeout=60)
    assert_survives(result)
    assert result.returncode == 0 and result.stdout.strip() == "ok", result.stderr[-2000:]
