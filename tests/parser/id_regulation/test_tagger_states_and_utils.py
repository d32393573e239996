"""The regulation taggers' walk state, structural keys and stateless helpers."""

from __future__ import annotations

import dataclasses
import datetime
import re

import pytest

from vorn_tavrine.parser.id_regulation import parser_utils as pu
from vorn_tavrine.parser.id_regulation import states
from vorn_tavrine.parser.id_regulation.element_classifier import build_structural_tags
from vorn_tavrine.parser.id_regulation.models import RODevizizozaVizezoMetadata
from vorn_tavrine.parser.id_regulation.states import (
    AmendmentState,
    AnnexState,
    ExplanationState,
    HierarchyContext,
)
from vorn_tavrine.utils.id_regulation_constants import (
    STRUCTURAL_METADATA_KEYS,
    AmendmentGroupLevel,
    AmendmentOperation,
    RegulationStructure as R,
)

RECORDS = [states.HierarchyContext, states.AmendmentState, states.ExplanationState, states.PointState,
           states.DecisionState, states.InstructionState, states.AnnexState]


@pytest.mark.parametrize("cls", RECORDS)
def test_new_records_hold_defaults_and_own_lists(cls) -> None:
    a, b = cls(), cls()
    for f in dataclasses.fields(a):
        value = getattr(a, f.name)
        assert value in (None, False, []), f.name
        if isinstance(value, list):
            value.append("x")
            assert getattr(b, f.name) == []


def test_transitions() -> None:
    h = HierarchyContext(chapter_number="1", part_number="2", article_number="5", paragraph_number="3",
                         paragraph_title="P", paragraph_title_parts=["p"], subparagraph_number="1",
                         subparagraph_title="S", subparagraph_title_parts=["s"], collecting_paragraph_title=True,
                         collecting_subparagraph_title=True, chapter_title_parts=["c"])
    states.reset_subparagraph(h)
    assert (h.subparagraph_number, h.subparagraph_title, h.subparagraph_title_parts) == (None, None, [])
    assert h.paragraph_number == "3" and h.collecting_subparagraph_title
    states.reset_paragraph(h)
    assert (h.paragraph_number, h.paragraph_title, h.paragraph_title_parts) == (None, None, [])
    assert (h.chapter_number, h.part_number, h.article_number, h.collecting_paragraph_title) == ("1", "2", "5", True)
    assert states.is_collecting_title(h)
    states.stop_title_collection(h)
    assert not states.is_collecting_title(h) and h.chapter_title_parts == ["c"]
    assert not states.is_collecting_title(HierarchyContext())
    assert states.is_collecting_title(HierarchyContext(collecting_subparagraph_title=True))
    a = AmendmentState(amendment_item_number=3, skipping_tetap=True, amendment_operation=AmendmentOperation.INSERT,
                       amendment_target="6A", group_level=AmendmentGroupLevel.PART, group_number="4",
                       group_title_parts=["x"], collecting_group_title=True, in_article_i=True)
    states.clear_amendment_item_context(a)
    assert (a.amendment_item_number, a.skipping_tetap, a.in_article_i) == (3, True, True)
    assert (a.amendment_operation, a.amendment_target, a.group_level, a.group_number, a.group_title_parts,
            a.collecting_group_title) == (None, None, None, None, [], False)


def _tags(structure, *, hier=None, amend=None, expl=None, is_amendment=False, annex=None):
    return build_structural_tags(reg_structure=structure, hier=hier or HierarchyContext(), amend=amend or AmendmentState(),
                                 expl=expl or ExplanationState(), is_amendment=is_amendment, annex=annex or AnnexState())


def test_structural_tags_of_a_body_element() -> None:
    tags = _tags(R.BODY, hier=HierarchyContext(chapter_number="1", part_number="1", article_number="5"))
    assert list(tags) == ["regulation_structure", *STRUCTURAL_METADATA_KEYS]
    assert tags["regulation_structure"] is R.BODY
    assert (tags["regulation_chapter_number"], tags["regulation_part_number"], tags["regulation_article_number"]) == (
        "1", "1", "5")
    assert tags["regulation_amendment_item_inline_body"] is False
    assert all(tags[k] is None for k in STRUCTURAL_METADATA_KEYS if k not in {
        "regulation_chapter_number", "regulation_part_number", "regulation_article_number",
        "regulation_amendment_item_inline_body"})


@pytest.mark.parametrize("structure", [R.ENACTMENT_TAIL, R.ANNEX_HEADER, R.ANNEX])
def test_structural_tags_of_the_document_tail(structure) -> None:
    amend = AmendmentState(amendment_item_number=2, amendment_operation=AmendmentOperation.UPDATE, amendment_target="5")
    tags = _tags(structure, hier=HierarchyContext(chapter_number="1", article_number="5"), amend=amend,
                 is_amendment=True, annex=AnnexState(reached=True, number="II"))
    assert tags["regulation_annex_number"] == "II" and tags["regulation_amendment_item_inline_body"] is False
    assert [k for k, v in tags.items() if v not in (None, False)] == ["regulation_structure", "regulation_annex_number"]


def test_structural_tags_in_explanation_and_amendment() -> None:
    hier = HierarchyContext(chapter_number="2", article_number="I")
    expl = ExplanationState(reached_explanation=True, article_number="5", amendment_item_number=1,
                            amendment_target="2", amendment_item_inline_body=True)
    amend = AmendmentState(amendment_item_number=4, amendment_operation=AmendmentOperation.INSERT, amendment_target="6A",
                           group_level=AmendmentGroupLevel.CHAPTER, group_number="4")
    plain = _tags(R.EXPLANATION_BODY, hier=hier, expl=expl, amend=amend)
    assert plain["regulation_chapter_number"] is None and plain["regulation_article_number"] == "5"
    assert plain["regulation_amendment_item_number"] is None and plain["regulation_amendment_operation"] is None
    amending = _tags(R.EXPLANATION_BODY, hier=hier, expl=expl, amend=amend, is_amendment=True)
    assert (amending["regulation_amendment_item_number"], amending["regulation_amendment_target"],
            amending["regulation_amendment_item_inline_body"], amending["regulation_amendment_operation"]) == (
        1, "2", True, "insert")
    assert amending["regulation_amendment_group_level"] is None
    body = _tags(R.AMENDMENT_ITEM_DIRECTIVE, hier=hier, amend=amend, is_amendment=True)
    assert (body["regulation_article_number"], body["regulation_amendment_operation"], body["regulation_amendment_target"],
            body["regulation_amendment_item_number"], body["regulation_amendment_group_level"],
            body["regulation_amendment_group_number"]) == ("I", "insert", "6A", 4, "chapter", "4")


@pytest.mark.parametrize(
    ("text", "boilerplate"),
    [("- 12 -", True), ("\u201312\u2013", True), ("\u2014 3 \u2212", True), ("\u2212 4 -", True), ("12", False),
     ("- 12", False), ("hal - 12 -", False), ("- 1 - 2 -", False),
     ("PRESIDEN\nREPUBLIK  INDONESIA", True), ("PRESIDEN REPUBLIK INDONESIA - 3 -", True),
     ("PRESIDEN REPUBLIK INDONESIA,", False), ("Presiden Republik Indonesia", False),
     ("Dipindai dengan CamScanner", True), ("scanned BY camscanner", True), ("Scanned by " + "a" * 26, False),
     ("Scanned by 1app", False), ("Scanned by a,b", False),
     # a page-foot catchword: the next page's opening article heading and a dot leader
     ("Pasal 19 . . .", True), ("Pasal 3...", True), ("Pasal 5\u2026", True), ("  Pasal 12A  . .\n", True),
     ("Pasal II . . .", True), ("Pasal 19", False), ("Pasal 19.", False), ("Pasal 19 . . . isi", False),
     ("lihat Pasal 19 . . .", False), ("(5) Dalam \u2026", False)],
)
def test_is_page_boilerplate(text: str, boilerplate: bool) -> None:
    assert pu.is_page_boilerplate(text) is boilerplate


def test_is_page_boilerplate_agrees_with_its_patterns() -> None:
    # The text, white space normalised, against the module's own patterns, on
    # texts that open with every character the forms begin with, in any case,
    # behind any white space, and on mutated regulation texts.
    import random
    import re

    from regulation_texts import EXAMPLES, mutate

    from vorn_tavrine.utils import id_regulation_constants as c

    catchword = re.compile(r"Pasal\s*(?:\d+[A-Z]?|[IVXLCDM]+)\s*(?:\u2026|\.\s*\.)[.\u2026\s]*")
    patterns = [c.PAGE_NUMBER_BOILERPLATE_RE, c.PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE, c.SCANNER_WATERMARK_BOILERPLATE_RE,
                catchword]

    def reference(text: str) -> bool:
        normal = " ".join(text.split())
        return any(p.fullmatch(normal) for p in patterns)

    rng = random.Random(7)
    forms = ["- 12 -", "\u2013 3 \u2013", "\u2014 5\u2014", "\u2212 4 \u2212", "PRESIDEN REPUBLIK INDONESIA",
             "Scanned by CamScanner", "\u017fcanned by CamScanner", "SCANNED WITH app", "digitized using x",
             "Digitised by x", "dipindai oleh x", "Pasal 19 . . .", "Pasal 5\u2026", "x",
             # the longest stamps and one past them, catchwords without a dot, other words opening with P
             "Digitised dengan a" + "b" * 24, "Digitised dengan a" + "b" * 25, "Digitized  dengan\ta b c d e f g h i j k l",
             "Scanned with " + "x" * 25, "Pasal 19", "Pasal 19 isi", "PRESIDEN", "PRESIDENT REPUBLIK INDONESIA",
             "Presiden", "Paragraf 1 . .", "P"]
    texts = [lead + form for form in forms for lead in ("", " ", "\n\t", "\u00a0", "\u3000", "\u200b")]
    texts += EXAMPLES + [mutate(rng.choice(texts + EXAMPLES), rng) for _ in range(3000)]
    assert [pu.is_page_boilerplate(t) for t in texts] == [reference(t) for t in texts]


def test_content_walk_keeps_boilerplate_in_place() -> None:
    els = [{"text": "A"}, {"text": "- 2 -", "structure": "p", "metadata": {"regulation_article_number": "9",
                                                                          "regulation_title": "own", "x": 1}},
           {"text": None}, {}, {"text": "B"}, {"text": "- 3 -"}]
    doc = {"regulation_title": "T"}
    out: list = []
    for index, element in pu.iter_content_elements(els, out, doc):
        out.append((index, element))
    assert [o if isinstance(o, tuple) else o["text"] for o in out] == [(0, els[0]), "- 2 -", (1, els[2]), (2, els[3]),
                                                                      (3, els[4]), "- 3 -"]
    assert out[0][1] is els[0]
    page = out[1]
    assert page["structure"] == "p" and page["metadata"]["regulation_structure"] is R.UNKNOWN
    assert list(page["metadata"])[:3] == ["regulation_article_number", "regulation_title", "x"]
    assert page["metadata"]["regulation_article_number"] is None and page["metadata"]["regulation_title"] == "T"
    assert list(page["metadata"])[-1] == "regulation_structure"
    assert els[1]["metadata"]["regulation_article_number"] == "9"
    only: list = []
    assert list(pu.iter_content_elements([{"text": "- 1 -"}], only, doc)) == [] and len(only) == 1


def test_texts_anchors_numbers_and_document_metadata() -> None:
    assert pu.collect_content_texts([{"text": "  Pasal 5  "}, {"text": "- 2 -"}, {"text": "isi"}]) == ["Pasal 5", "isi"]
    tagged = [{"metadata": {"regulation_structure": R.ARTICLE_HEADER}}, {"metadata": {"regulation_structure": "annex_header"}},
              {"metadata": {"regulation_structure": R.BODY}}, {"metadata": None}, {}]
    assert pu.count_structural_anchors(tagged) == 2 and pu.count_structural_anchors([{}]) == 0
    assert (pu.num_to_str(0), pu.num_to_str(None), pu.num_to_str(5)) == ("0", None, "5")
    md = pu.build_document_metadata(RODevizizozaVizezoMetadata(title="T", date=datetime.date(2023, 1, 5)))
    assert len(md) == 15 and list(md)[0] == "regulation_title" and list(md)[-1] == "version_tag"
    assert (md["regulation_date"], md["regulation_enacted_on"], md["regulation_number"]) == ("2023-01-05", None, "UNKNOWN")


def test_presplit() -> None:
    lone = {"text": " Pasal 5\n(1) isi ", "metadata": {"a": 1}}
    two = {"text": "BAB I\nUMUM\nPasal 6 isi\n\nPasal 7A\n(1) isi\nPasal 7 ayat (2) x", "structure": "paragraph",
           "metadata": {"a": 1}}
    keep = [{"text": ""}, {}, {"text": "lihat Pasal 5\nPasal 5a x\nPASAL 6"}, lone]
    out = pu.presplit_at_article_boundaries([two, *keep])
    assert [o["text"] for o in out[:3]] == ["BAB I\nUMUM", "Pasal 6 isi", "Pasal 7A\n(1) isi\nPasal 7 ayat (2) x"]
    assert all(o["structure"] == "paragraph" and o["metadata"] == {"a": 1} for o in out[:3])
    out[0]["metadata"]["b"] = 2
    assert out[1]["metadata"] == {"a": 1} and two["metadata"] == {"a": 1}
    assert all(a is b for a, b in zip(out[3:], keep))
    merged = pu.presplit_at_article_boundaries([{"text": "Bagian Kesatu Umum Pasal 1"}, {"text": "Bagian Kesatu ini berlaku Pasal 3"}])
    assert [o["text"] for o in merged[:2]] == ["Bagian Kesatu Umum", "Pasal 1"] and merged[0]["metadata"] == {}
    assert merged[2]["text"] == "Bagian Kesatu ini berlaku Pasal 3"
    # the text after a fused article header stays in the article piece
    fused = pu.presplit_at_article_boundaries([{"text": "BAB II KETENTUAN UMUM Pasal 2 Setiap orang berhak."}])
    assert [o["text"] for o in fused] == ["BAB II KETENTUAN UMUM", "Pasal 2 Setiap orang berhak."]


_BREAKS_OFF = (r"(?:(?<!\S)(?:dalam|pada|dengan|oleh|dan|atau|dan/atau|di|ke|dari|dimaksud|yang|serta|menurut|"
               r"berdasarkan|terhadap|sebagaimana|atas|bahwa|tentang|untuk|bagi|Penjelasan|penjelasan)|,)\s*$")


_HIERARCHY_MID_LINE = (r"(?:[.;:][ \t]+|[ \t]{2,})((?:BAB[ \t]+[IVXLCDM]+|Paragraf[ \t]+\d+|Bagian[ \t]+(?:Pertama|"
                       r"Ke[a-z]+(?:[ \t]+(?:Belas|Puluh(?:[ \t]+(?:Satu|Dua|Tiga|Empat|Lima|Enam|Tujuh|Delapan|"
                       r"Sembilan))?))?))[ \t]{2,}[A-Z])")


# "Pasal N" followed by a name after one blank; a line that ends inside a sentence (no stop at its end, a word
# in lower case other than a title's small words).
_NAME = re.compile(r"Pasal \d+[A-Z]? [A-Z][\w'-]* +[A-Z(]")
_SENTENCE_WORD = re.compile(r"(?<!\S)(?!(?:dan|atau|dengan|yang|untuk|dari|pada|dalam|di|ke|serta|bagi|terhadap|"
                            r"tentang|oleh|atas)(?!\S))[a-z][a-z-]{2,}")


def _ends_open(before: str) -> bool:
    line = before.rstrip(" \t\n\r\x0b\x0c").rpartition("\n")[2]
    return bool(line) and bool(re.match(r"[A-Za-z0-9]", line[-1])) and bool(_SENTENCE_WORD.search(line))


# A roman heading of an amending article (not "Pasal I angka 2", "Pasal II Aturan Peralihan"), and page matter
# joined to the heading after it on its line.
_ROMAN_HEADING = (r"Pasal[ \t\xa0]+[IVXLCDM]+(?!\w)(?![ \t\xa0]+(?:(?i:angka|ayat|huruf)|Aturan)\b)"
                  r"(?=[ \t\xa0]*(?:\n|$)|\s+(?:\(1\)|[A-Z]))")
_PAGE_MATTER = (r"[ \t\xa0]*(?:(?:Pasal[ \t\xa0]*(?:\d+[A-Z]?|[IVXLCDM]+)|BAB[ \t\xa0]+[IVXLCDM]+)[ \t\xa0]*"
                r"(?:\u2026(?:[ \t\xa0]*[.\u2026])*|\.(?:[ \t\xa0]*[.\u2026])+)|"
                r"[-\u2013\u2014\u2212][ \t\xa0]*\d+[ \t\xa0]*[-\u2013\u2014\u2212])"
                r"[ \t\xa0]*(Pasal[ \t\xa0]*\d|BAB[ \t\xa0]+[IVXLCDM]+\b)")


def _article_cuts(text: str, order: list) -> list[int]:
    """Where Python's patterns cut one text into articles, read in the document's order of headings: `order` is
    [number, letter, known, explanation], the last heading believed and whether the explanation has begun."""
    import re

    if len(order) < 4:
        order.append(False)

    from vorn_tavrine.utils.id_regulation_constants import ARTICLE_HEADER_PREFIX_RE, ARTICLE_SPLIT_RE

    def heading(at):
        m = ARTICLE_HEADER_PREFIX_RE.match(text[at:])
        if not m or not re.match(r"[0-9]", m[1]):
            return None
        digits = re.match(r"[0-9]+", m[1])[0]
        return int(digits), m[1][len(digits):len(digits) + 1]

    def see(n, letter):
        if n == 1 or n >= order[0]:
            order[:2] = [n, letter]

    lead = re.match(r"[ \t\n\r\x0b\x0c]+(?=Pasal)", text)
    if lead and (h := heading(lead.end())):
        see(*h)
    events = [(m.start(), 0) for m in ARTICLE_SPLIT_RE.finditer(text)]
    events += [(m.start(1), 1) for m in re.finditer(r"(?:[.;:][ \t\xa0]+|[ \t\xa0]{2,})(Pasal[ \t]+\d)", text)]
    events += [(m.start(1), 2) for m in re.finditer(r"(?m)^[ \t]*(Pasal\s+[IVXLCDM]+)\b", text)]
    events += [(m.start(1), 7) for m in re.finditer(r"(?:[.;:][ \t\xa0]+|[ \t\xa0]{2,})(Pasal\s+[IVXLCDM]+)\b", text)]
    events += [(m.start(1), 8) for m in [re.match(_PAGE_MATTER, text)] if m]
    events += [(m.start(), 3) for m in re.finditer(r"(?m)^[ \t]*(?:PENJELASAN|P[ \t]+E[ \t]+N[ \t]+J[ \t]+E[ \t]+L"
                                                   r"[ \t]+A[ \t]+S[ \t]+A[ \t]+N)\b", text)]
    events += [(m.start(1), 4) for m in re.finditer(r"(?:[.;:][ \t]+|[ \t]{2,})(PENJELASAN\s+ATAS\b)", text)]
    events += [(m.start(1), 5) for m in re.finditer(_HIERARCHY_MID_LINE, text)]
    events += [(m.start(1), 6) for m in re.finditer(
        r"(?:[.;:][ \t]+|[ \t]{2,})(Agar\s+setiap\s+orang\s+(?:dapat\s+)?mengetahuinya\b)"
        r"(?!\s*,\s*(?!(?i:memerintahkan)\b)[A-Z])", text)]
    cuts = []
    for at, kind in sorted(events, key=lambda e: e[0]):
        number, letter, known = order[:3]
        if kind in (2, 7):
            order[2] = False
            line = text.rfind("\n", 0, at) + 1
            heading_end = None if order[3] else re.match(_ROMAN_HEADING, text[at:])
            if heading_end and not (kind == 7 and not text[line:at].strip(" \t\n\r\x0b\x0c")):
                start = at if kind == 7 else line
                if not (start and re.search(_BREAKS_OFF, text[:start])):
                    cuts += [start] if start else []
                    end = rest = at + heading_end.end()
                    while rest < len(text) and text[rest] in " \t\r\x0b\x0c":
                        rest += 1
                    cuts += [end] if rest < len(text) and text[rest] != "\n" else []
        elif kind == 8:
            if text.startswith("BAB", at):
                cuts.append(at)
            elif (h := heading(at)) and not (known and h[0] != 1 and h[0] < number):
                cuts.append(at)
                see(*h)
        elif kind == 3:
            order[:] = [0, "", True, True]
        elif kind == 4:
            cuts.append(at)
            order[:] = [0, "", True, True]
        elif kind == 5:
            # a chapter, part or paragraph heading whose title runs to the next "Pasal N" after blanks
            cuts.append(at)
            if end := re.compile(r"[ \t]{2,}(Pasal[ \t]+\d)").search(text, at):
                cuts.append(end.start(1))
        elif kind == 6:
            cuts.append(at)
        elif kind == 0:
            h = heading(at)
            if h is None:
                cuts += [at] if at else []
            elif not (at and ((known and h[0] != 1 and h[0] < number) or re.search(_BREAKS_OFF, text[:at])
                              or (_NAME.match(text, at) and _ends_open(text[:at])))):
                cuts += [at] if at else []
                see(*h)
        elif (h := heading(at)) and known and not re.search(_BREAKS_OFF, text[:at]) and (
                h[0] in (number + 1, number + 2) if not h[1] else h[0] == number and h[1] == chr(ord(letter or "@") + 1)):
            cuts.append(at)
            see(*h)
    return sorted(set(cuts))


def _presplit_by_re(text: str, order: list | None = None) -> list[str] | None:
    """The presplit of one text by Python's patterns: its pieces, or None when it stays whole."""
    import re

    from vorn_tavrine.utils.id_regulation_constants import ARTICLE_HEADER_PREFIX_RE
    from vorn_tavrine.utils.id_regulation_utils import match_article_structural_trailing_re

    order = [0, "", True] if order is None else order
    cuts = _article_cuts(text, order)
    if cuts:
        bounds = [0, *cuts, len(text)]
        parts = [p for p in (text[a:b] for a, b in zip(bounds, bounds[1:])) if p.strip()]
    else:
        parts = [text] if text.strip() else []
    if len(parts) <= 1:
        m = match_article_structural_trailing_re(text.strip())
        if m is not None:
            parts = [m.group("title"), text.strip()[m.start("pasal"):]]
    if parts and (m := re.search(r"[.;]\s+(Pasal\s+\d+[A-Z]?)\s*$", parts[-1])):
        parts[-1:] = [parts[-1][: m.start(1)], parts[-1][m.start(1):]]
    return [p.strip() for p in parts] if len(parts) > 1 else None


def test_presplit_cuts_where_the_patterns_do() -> None:
    """The presplit passes most text without running its patterns; it must cut every text where Python's
    patterns cut it: corpus pages and their lines, mutations, and text at the edges of those cheap tests (line
    breaks of every kind before an article header, a heading's first letter in any case or folded from a letter
    past ASCII, an article number in other digits, white space past ASCII at the end)."""
    from regulation_texts import EXAMPLES, pattern_corpus

    edges = ["a\nPasal 5 isi", "a\rPasal 5 isi", "a\x0bPasal 5", "a\x0cPasal 5", "a\x1cPasal 5", "a\x1ePasal 5",
             "a\x85Pasal 5 isi", "a\u2028Pasal 5 isi", "a\u2029Pasal 5", "a Pasal 5\nb", "xPasal 5\nPasal 6",
             "isi. Pasal 12", "isi; Pasal 12A \n", "isi. Pasal \u0661\u0662", "isi. Pasal 5\u00a0", "isi. Pasal 5\u3000",
             "isi. Pasal 5a", "isi. Pasal 5.", "isi.\u00a0Pasal 7", "bab ii umum pasal 2", "BAGIAN KEDUA Pasal 5",
             "\u017fubparagraf 1 Pasal 3", "Subparagraf Pasal 3", "paragraf 2 isi Pasal 4", "Paragraf 2 Pasal 4",
             "\u00c9BAB I Pasal 1", " BAB I  Pasal 1 ", "", " ", "Pasal", "."]
    texts = [*pattern_corpus(), *EXAMPLES, *edges]
    texts += [line for page in pattern_corpus() for line in page.split("\n")]
    for text in texts:
        element = {"text": text, "metadata": {"page_number": 1}}
        out = pu.presplit_at_article_boundaries([element])
        expected = _presplit_by_re(text)
        if expected is None:
            assert len(out) == 1 and out[0] is element, repr(text)
        else:
            assert [o["text"] for o in out] == expected, repr(text)


@pytest.mark.parametrize(("text", "pieces"), [
    # the text layer put the next article's heading at the end of the paragraph above it
    ("(5) Dikenakan denda.   Pasal 129", ["(5) Dikenakan denda.", "Pasal 129"]),
    ("Pasal 8\nisi; Pasal 9A ", ["Pasal 8\nisi;", "Pasal 9A"]),
    # a reference at the end of a sentence is no heading
    ("sebagaimana dimaksud dalam Pasal 129", None), ("isi. Pasal 129 ayat", None), ("isi. Pasal 12.", None),
])
def test_presplit_at_a_heading_that_ends_the_element(text: str, pieces: list[str] | None) -> None:
    element = {"text": text, "metadata": {"page_number": 3}}
    out = pu.presplit_at_article_boundaries([element])
    if pieces is None:
        assert out[0] is element and len(out) == 1
    else:
        assert [o["text"] for o in out] == pieces and all(o["metadata"] == {"page_number": 3} for o in out)


@pytest.mark.parametrize(("texts", "pieces"), [
    # a joined text layer puts the next article's heading inside a line, after the end of a sentence
    (["Pasal 28\nIsi dirinya sendiri. Pasal 29 Di samping itu, isi."],
     ["Pasal 28\nIsi dirinya sendiri.", "Pasal 29 Di samping itu, isi."]),
    (["Pasal 28", "Isi: Pasal 29\n(1) Isi; Pasal 29A Isi. Pasal 30 Isi."],
     ["Pasal 28", "Isi:", "Pasal 29\n(1) Isi;", "Pasal 29A Isi.", "Pasal 30 Isi."]),
    # ... but one that does not continue the order, or reads as a reference, is none
    (["Pasal 28\nIsi. Pasal 31 Di samping itu."], ["Pasal 28\nIsi. Pasal 31 Di samping itu."]),
    # a heading the text layer garbled ("Pasal 29..") does not end the order; the explanation's heading opens
    (["Pasal 28  Isi.   Pasal 29..  Isi.   Pasal 30  Isi.   Disahkan.   PENJELASAN  ATAS  UNDANG-UNDANG   Pasal 1  Isi."],
     ["Pasal 28  Isi.   Pasal 29..  Isi.", "Pasal 30  Isi.   Disahkan.", "PENJELASAN  ATAS  UNDANG-UNDANG",
      "Pasal 1  Isi."]),
    # chapter, part and paragraph headings and the closing formula inside a joined line, after a sentence
    (["Pasal 3  Isi.   BAB II  KEAMANAN PANGAN   Bagian Pertama  Sanitasi Pangan   Pasal 4..  (1) Isi."],
     ["Pasal 3  Isi.", "BAB II  KEAMANAN PANGAN", "Bagian Pertama  Sanitasi Pangan", "Pasal 4..  (1) Isi."]),
    (["Pasal 5  Isi; Paragraf 2  Tata Cara   Pasal 6  Isi.    Agar setiap orang dapat mengetahuinya, x."],
     ["Pasal 5  Isi;", "Paragraf 2  Tata Cara", "Pasal 6  Isi.", "Agar setiap orang dapat mengetahuinya, x."]),
    # ... but a reference to a chapter or part, or a heading inside a sentence, cuts nothing
    (["Pasal 5  Isi dalam BAB II  Ketentuan dan Bagian Kedua  Isi."],
     ["Pasal 5  Isi dalam BAB II  Ketentuan dan Bagian Kedua  Isi."]),
    (["Pasal 28\nIsi. Pasal 29 ayat (1) berlaku. Pasal 29 dan Pasal 30 berlaku."],
     ["Pasal 28\nIsi. Pasal 29 ayat (1) berlaku. Pasal 29 dan Pasal 30 berlaku."]),
    # a reference wrapped to the start of a line: the line above breaks off, or the number goes back
    (["Pasal 14\n(1) Sebagaimana dimaksud dalam\nPasal 12 Undang-undang ini. (2) Isi.\nPasal 15\nIsi."],
     ["Pasal 14\n(1) Sebagaimana dimaksud dalam\nPasal 12 Undang-undang ini. (2) Isi.", "Pasal 15\nIsi."]),
    (["Pasal 1\n(1) Isi yang dimaksud pada\nPasal 2 Undang-undang ini."],
     ["Pasal 1\n(1) Isi yang dimaksud pada\nPasal 2 Undang-undang ini."]),
    (["Pasal 14", "(1) Isi.\nPasal 12 Undang-undang ini berlaku.\nPasal 15\nIsi."],
     ["Pasal 14", "(1) Isi.\nPasal 12 Undang-undang ini berlaku.", "Pasal 15\nIsi."]),
    # ... or a name follows the number on a line after one that ends inside a sentence
    (["Pasal 4\nKetentuan terakhir dengan Undang-undang Nomor 9 tentang Perubahan\nPasal 7 Indische "
      "Comptabiliteitswet (Lembaran Negara)\ntidak berlaku.\nPasal 5\nIsi."],
     ["Pasal 4\nKetentuan terakhir dengan Undang-undang Nomor 9 tentang Perubahan\nPasal 7 Indische "
      "Comptabiliteitswet (Lembaran Negara)\ntidak berlaku.", "Pasal 5\nIsi."]),
    # an article that opens like the closing formula inside a joined line stays one piece with its heading
    (["Pasal 80  Isi.   Pasal 81  Agar setiap orang mengetahuinya, Peraturan Perundang-undangan diundangkan."],
     ["Pasal 80  Isi.", "Pasal 81  Agar setiap orang mengetahuinya, Peraturan Perundang-undangan diundangkan."]),
    # the explanation numbers its articles anew; the items of an amendment quote articles in no order of its own
    (["Pasal 20", "Isi.", "PENJELASAN\nPasal 1\nCukup jelas.\nPasal 2\nCukup jelas."],
     ["Pasal 20", "Isi.", "PENJELASAN", "Pasal 1\nCukup jelas.", "Pasal 2\nCukup jelas."]),
    (["Pasal I\n1. Ketentuan diubah:\nPasal 9\nIsi.\n2. Ketentuan diubah:\nPasal 4\nIsi. Pasal 5 Isi."],
     ["Pasal I\n1. Ketentuan diubah:", "Pasal 9\nIsi.\n2. Ketentuan diubah:", "Pasal 4\nIsi. Pasal 5 Isi."]),
])
def test_presplit_reads_headings_in_their_order(texts: list[str], pieces: list[str]) -> None:
    out = pu.presplit_at_article_boundaries([{"text": t, "metadata": {}} for t in texts])
    assert [o["text"] for o in out] == pieces
    # Python's patterns, read in the same order, cut alike.
    order = [0, "", True]
    expected = []
    for text in texts:
        expected += _presplit_by_re(text, order) or [text]
    assert expected == pieces


def _partial(**fields):
    import types

    return types.SimpleNamespace(**fields)


# A host's record holding only the fields the step reads and writes, and what it holds after the step.
_PARTIAL_RECORDS = {
    "stop_title_collection": (
        lambda: _partial(collecting_chapter_title=True, collecting_part_title=False, collecting_paragraph_title=True,
                         collecting_subparagraph_title=False),
        {"collecting_chapter_title": False, "collecting_part_title": False, "collecting_paragraph_title": False,
         "collecting_subparagraph_title": False}),
    "reset_subparagraph": (
        lambda: _partial(subparagraph_number="1", subparagraph_title="T", subparagraph_title_parts=["T"]),
        {"subparagraph_number": None, "subparagraph_title": None, "subparagraph_title_parts": []}),
    "clear_amendment_item_context": (
        lambda: _partial(amendment_operation=AmendmentOperation.INSERT, amendment_target="5", group_level=None,
                         group_number="2", group_title=None, group_parent_chapter_number=None,
                         group_parent_part_number=None, group_parent_paragraph_number=None,
                         group_title_parts=["x"], collecting_group_title=True),
        {"amendment_operation": None, "amendment_target": None, "group_level": None, "group_number": None,
         "group_title": None, "group_parent_chapter_number": None, "group_parent_part_number": None,
         "group_parent_paragraph_number": None, "group_title_parts": [], "collecting_group_title": False}),
}


@pytest.mark.parametrize("name", list(_PARTIAL_RECORDS))
def test_a_host_record_lacking_fields_the_step_never_touches(name) -> None:
    """A state step works on a host's record that holds only the fields the step touches, and adds none."""
    make, expected = _PARTIAL_RECORDS[name]
    record = make()
    getattr(states, name)(record)
    assert vars(record) == expected


def test_a_host_hierarchy_without_the_previous_text_gets_none() -> None:
    """A hierarchy record written without `previous_text` is classified on (read as None) and is not given one."""
    from vorn_tavrine.parser.id_regulation.element_classifier import classify_element

    fields = [(f.name, f.type, f) for f in dataclasses.fields(HierarchyContext) if f.name != "previous_text"]
    hier = dataclasses.make_dataclass("PartHierarchy", fields)()
    for text in ("BAB I", "KETENTUAN UMUM", "Pasal 1", "Dalam Peraturan ini yang dimaksud dengan:"):
        classify_element(text, hier, AmendmentState(), False, ExplanationState(), False, AnnexState())
    assert (hier.chapter_number, hier.chapter_title, hier.article_number) == ("1", "KETENTUAN UMUM", "1")
    assert not hasattr(hier, "previous_text")
