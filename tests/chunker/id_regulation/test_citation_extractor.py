"""Same-regulation citations of a chunk text."""

from __future__ import annotations

import pytest
from capped import assert_survives, run_capped

from vorn_tavrine.chunker.id_regulation.citation_extractor import extract_citations
from vorn_tavrine.chunker.id_regulation.grouper import extract_clauses
from vorn_tavrine.chunker.id_regulation.models import CitationData
from vorn_tavrine.utils.id_regulation_constants import CitationType


def rows(text: str, clauses=None) -> list[tuple]:
    return [(c.raw, c.article, c.clause, c.source_clause)
            for c in extract_citations(text, clauses if clauses is not None else [])]


def test_worked_chunk() -> None:
    text = ("Pasal 7\n(1) Permohonan sebagaimana dimaksud pada ayat (2) diajukan kepada Menteri.\n"
            "(2) Ketentuan Pasal 5 ayat (1) dan ayat (3) berlaku, kecuali PPh Pasal 21.")
    found = extract_citations(text, extract_clauses(text))
    assert found[0] == CitationData(CitationType.INTRA, "Pasal 7", "7", None, None)
    assert [(c.raw, c.article, c.clause, c.source_clause) for c in found] == [
        ("Pasal 7", "7", None, None), ("ayat (2)", None, "2", "1"),
        ("Pasal 5 ayat (1)", "5", "1", "2"), ("dan ayat (3)", "5", "3", "2")]


@pytest.mark.parametrize(("text", "expected"), [
    ("", []),
    ("tanpa rujukan", []),
    ("Pasal 5 ayat (1) dan ayat (2), serta ayat (3)",
     [("Pasal 5 ayat (1)", "5", "1"), ("dan ayat (2)", "5", "2"), ("serta ayat (3)", "5", "3")]),
    ("Pasal 5 ayat (1) dan Pasal 6 ayat (2) dan ayat (3)",
     [("Pasal 5 ayat (1)", "5", "1"), ("Pasal 6 ayat (2)", "6", "2"), ("dan ayat (3)", "6", "3")]),
    ("Pasal 5 ayat (1). Ketentuan lebih lanjut diatur dalam peraturan serta ayat (4)",
     [("Pasal 5 ayat (1)", "5", "1"), ("serta ayat (4)", "5", "4")]),
    ("ayat (1) dan ayat (2)", [("ayat (1)", None, "1"), ("ayat (2)", None, "2")]),
    ("Pasal 5 huruf a", [("Pasal 5", "5", None)]),
    ("Pasal 12 ayat (1) lalu kata lain Pasal 12 ayat (1)", [("Pasal 12 ayat (1)", "12", "1")]),
    # A coordinated clause is keyed with its article: the second "dan ayat (2)"
    # is a clause of Pasal 7, not a repeat of the clause of Pasal 5.
    ("Pasal 5 ayat (1) dan ayat (2), kata lain, Pasal 7 ayat (1) dan ayat (2)",
     [("Pasal 5 ayat (1)", "5", "1"), ("dan ayat (2)", "5", "2"), ("Pasal 7 ayat (1)", "7", "1"),
      ("dan ayat (2)", "7", "2")]),
    ("Pasal 5 ayat (1) dan ayat (2), lalu Pasal 5 ayat (1) dan ayat (2)",
     [("Pasal 5 ayat (1)", "5", "1"), ("dan ayat (2)", "5", "2")]),
    ("Pasal 5 ayat (1), kata lain, Pasal 5 ayat (1) dan ayat (3)",
     [("Pasal 5 ayat (1)", "5", "1"), ("dan ayat (3)", "5", "3")]),
    ("PPh Pasal 21 ayat (1)", []),
    ("Pajak Penghasilan Pasal 4", []),
    ("Pajak Penghasilan sebagaimana dimaksud dalam Pasal 4", [("Pasal 4", "4", None)]),
    ("PASAL 5 AYAT (2A)", [("PASAL 5 AYAT (2A)", "5", "2A")]),
    ("Pasal 5, kata lain, pasal 5", [("Pasal 5", "5", None), ("pasal 5", "5", None)]),
    # A repeat is dropped however many references come before it, twenty here.
    (", ".join(f"Pasal {i}" for i in range(1, 21)) + ", lalu Pasal 1, Pasal 20, ayat (3) dan ayat (3)",
     [(f"Pasal {i}", str(i), None) for i in range(1, 21)] + [("ayat (3)", None, "3")]),
    ("lihat Pasal 5\nayat (1)", [("Pasal 5\nayat (1)", "5", "1")]),
    # A "Pasal" glued to the next word still ends the coordination; one glued
    # to the word before it does not count as a "Pasal".
    ("Pasal 5 ayat (1) lalu Pasaldan ayat (2), serta ayat (3)",
     [("Pasal 5 ayat (1)", "5", "1"), ("ayat (2)", None, "2"), ("ayat (3)", None, "3")]),
    ("Pasal 5 ayat (1) lalu xPasal dan ayat (2)", [("Pasal 5 ayat (1)", "5", "1"), ("dan ayat (2)", "5", "2")]),
    ("Pasal 5 ayat (1) dan ayat (2)" + " kata" * 3000 + " dan ayat (3)",
     [("Pasal 5 ayat (1)", "5", "1"), ("dan ayat (2)", "5", "2"), ("dan ayat (3)", "5", "3")]),
    # The tax name stands any white space before the article, Unicode blanks too.
    ("Pajak \t Penghasilan \n\n Pasal 4 ayat (1) dan ayat (2)", [("ayat (2)", None, "2")]),
    ("dikenai PPh\u00a0\u3000Pasal 21, lalu Pasal 22", [("Pasal 22", "22", None)]),
    # a page-foot catchword (the next page's first words and a dot leader) is no reference
    ("isi terakhir.\n\nPasal 19 . . .", []), ("isi Pasal 2... SK No 1", []), ("isi Pasal 5\u2026", []),
    ("isi Pasal 5\u00a0. . .", []), ("isi Pasal 5\x1c. .", []), ("isi Pasal 5\t\u2026", []),
    ("pph Pasal 5", []), ("PPH\x1cPasal 5", []),
    ("lihat Pasal 19. Lalu", [("Pasal 19", "19", None)]),
])
def test_single_segment(text: str, expected: list[tuple]) -> None:
    assert [r[:3] for r in rows(text)] == expected
    assert all(r[3] is None for r in rows(text))


def test_same_reference_in_preamble_and_clause() -> None:
    text = "Sesuai Pasal 3\n(1) satu\n(2) menurut Pasal 3"
    assert rows(text, extract_clauses(text)) == [("Pasal 3", "3", None, None), ("Pasal 3", "3", None, "2")]


def test_clause_list_only_decides_whether_there_is_a_preamble() -> None:
    text = "Pasal 3\n(1) lihat Pasal 4"
    assert rows(text) == [("Pasal 3", "3", None, None), ("Pasal 4", "4", None, None)]


def test_first_clause_on_the_heading_line_ends_the_preamble() -> None:
    text = "Pasal 2    (1) Lihat Pasal 3. (2) Sesuai ayat (1)."
    assert rows(text, extract_clauses(text)) == [
        ("Pasal 2", "2", None, None), ("Pasal 3", "3", None, "1"), ("ayat (1)", None, "1", "2")]


DIRECTIVE = "2. Ketentuan Pasal 2 ayat (2), ayat (3), dan ayat (5) diubah, sehingga Pasal 2 berbunyi sebagai berikut:"


@pytest.mark.parametrize(("text", "expected"), [
    # The directive that opens an amendment item names what the item changes:
    # no reference of the article it brings.
    (DIRECTIVE + "\n\nPasal 2\n\n(1) Satu.\n\n(2) Dua sebagaimana dimaksud pada ayat (1).",
     [("Pasal 2", "2", None, None), ("ayat (1)", None, "1", "2")]),
    ("10. Di antara Pasal 9 dan Pasal 10 disisipkan 1 (satu) pasal, yakni Pasal 9A, sehingga berbunyi\n\n"
     "sebagai berikut:\n\nPasal 9A\n\nSesuai Pasal 9.", [("Pasal 9A", "9A", None, None), ("Pasal 9", "9", None, None)]),
    (DIRECTIVE, []),
    # no operation, no directive; nor is one that does not open the text
    ("1. Pasal 5 ayat (1) berlaku\n\nlagi", [("Pasal 5 ayat (1)", "5", "1", None)]),
    ("Pasal 7\n\n" + DIRECTIVE, [("Pasal 7", "7", None, None), ("Pasal 2 ayat (2)", "2", "2", None),
                                   (", ayat (3)", "2", "3", None), ("dan ayat (5)", "2", "5", None),
                                   ("Pasal 2", "2", None, None)]),
    ("Pasal 7\n\n(1) Ketentuan Pasal 5 ayat (1) diubah.",
     [("Pasal 7", "7", None, None), ("Pasal 5 ayat (1)", "5", "1", "1")]),
])
def test_an_amendment_directive_is_no_citation(text: str, expected: list[tuple]) -> None:
    assert rows(text, extract_clauses(text)) == expected


def test_reference_broken_before_its_clause_number_stays_whole() -> None:
    # "(1)" below a line ending in "ayat" finishes the reference in the preamble
    # and in a clause alike; neither is cut there.
    text = ("Pasal 34 Sesuai Pasal 12 ayat\n\n(1) sampai dengan ayat (5).\n"
            "(2) Peringatan sebagaimana dimaksud dalam ayat\n(1) huruf a.")
    assert rows(text, extract_clauses(text)) == [
        ("Pasal 34", "34", None, None), ("Pasal 12 ayat\n\n(1)", "12", "1", None), ("ayat (5)", None, "5", None),
        ("ayat\n(1)", None, "1", "2")]


# One article with tens of thousands of references: the passes read each
# segment a bounded number of times, so the chunk call ends in about a second.
@pytest.mark.parametrize(("body", "least"), [
    ("'(1) ' + ' '.join(f'sesuai Pasal {i % 97 + 1} ayat ({i % 9 + 1}) dan' for i in range(40_000))", 40_000),
    ("' '.join(f'Pasal {i} dan ayat ({i})' for i in range(40_000))", 80_000),
    # tax names: no article is cited, each chunk cites its bare clause once
    ("' '.join(f'Pajak   Penghasilan Pasal {i} ayat (2)' for i in range(40_000))", 100),
])
def test_article_with_many_citations_is_chunked_in_linear_time(body: str, least: int) -> None:
    code = f"""
    from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
    meta = {{"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01T00:00:00",
            "regulation_number": "1"}}
    elements = [{{"text": "Pasal 1", "metadata": {{**meta, "regulation_structure": "article_header",
                                                  "regulation_article_number": "1"}}}},
                {{"text": {body}, "metadata": {{**meta, "regulation_structure": "body"}}}}]
    out = IDRegulationChunker().chunk(elements, file_id="F")
    print(len(out), sum(len(o["metadata"]["citations"]) for o in out))
    """
    result = run_capped(code, timeout=60)
    assert_survives(result)
    chunks, citations = map(int, result.stdout.split())
    assert chunks > 100 and citations >= least


def test_records_built_in_place_equal_the_records_their_class_builds() -> None:
    """While the record classes are the modules' own, clauses and citations are built without their `__init__`;
    they must equal, field for field and in field order, what the classes build (the general path, taken once
    an `__init__` is replaced), over the shared pattern corpus."""
    from unittest import mock

    from regulation_texts import pattern_corpus

    from vorn_tavrine.chunker.id_regulation.models import ClauseData

    def records(text):
        clauses = extract_clauses(text)
        return clauses + extract_citations(text, clauses)

    def layout(found):
        return [[(type(c), list(vars(c).items())) for c in r] for r in found]

    own = [records(t) for t in pattern_corpus()]
    calls = []

    def counted(cls):
        init = cls.__init__
        return mock.patch.object(cls, "__init__", lambda self, *a, **k: (calls.append(cls), init(self, *a, **k))[1])

    with counted(CitationData), counted(ClauseData):
        general = [records(t) for t in pattern_corpus()]
    assert set(calls) == {CitationData, ClauseData} and own == general
    assert layout(own) == layout(general)


# Spellings of the two words every citation needs, as the case-blind patterns read them, and near misses: a
# segment is scanned only when it holds "Pasal" or "ayat" in one of these spellings.
_SPELLINGS = {"Pasal": ["Pasal", "PASAL", "pAsAl", "Pa\u017fal", "PA\u017fAL"],
              "ayat": ["ayat", "AYAT", "aYaT"]}
_NEAR_MISSES = {"Pasal": ["Pas al", "Pa-sal", "P\u0430sal", "Pa\u0161al", "Pa\u017f\u017fal", "Pasa"],
                "ayat": ["a yat", "\u0430yat", "ayaat", "aya"]}


@pytest.mark.parametrize("word", ["Pasal", "ayat"])
def test_citation_words_in_every_spelling_the_patterns_read(word: str) -> None:
    import re

    from vorn_tavrine.utils import id_regulation_constants as constants

    def expected(text):
        # One citation: what the library's pattern constants find, compiled by Python's re.
        for name in ("CITATION_ARTICLE_CLAUSE_RE", "CITATION_ARTICLE_RE", "CITATION_CLAUSE_ONLY_RE"):
            found = re.compile(getattr(constants, name).pattern, getattr(constants, name).flags).search(text)
            if found:
                return [found.group(0)]
        return []

    form = "lihat {} 5 berikut" if word == "Pasal" else "lihat {} (2) berikut"
    for spelling in _SPELLINGS[word] + _NEAR_MISSES[word]:
        for text in (form.format(spelling), f"(1) {form.format(spelling)}"):
            got = [r[0] for r in rows(text, extract_clauses(text))]
            assert got == expected(text), (spelling, text)
            assert bool(got) == (spelling in _SPELLINGS[word]), (spelling, text)


def _ascii_lower(text: str) -> str:
    return text.translate({c: c + 32 for c in range(ord("A"), ord("Z") + 1)})


def test_every_citation_pattern_match_holds_the_words_the_scan_looks_for() -> None:
    """The scan of a segment is skipped, in whole or for some patterns, by a byte test for "pasal" and "ayat" (ASCII
    case-blind, the long s for the s), and two checks behind each match by byte tests too. Derived from the
    patterns: over the shared pattern corpus and texts whose words are spelt with letters that fold to their
    letters, every match of each pattern holds what the test looks for."""
    import random
    import re

    from regulation_texts import pattern_corpus

    from vorn_tavrine.utils import id_regulation_constants as constants

    needs = {"CITATION_ARTICLE_CLAUSE_RE": ("pasal", "ayat"), "CITATION_ARTICLE_RE": ("pasal",),
             "CITATION_CLAUSE_ONLY_RE": ("ayat",), "CITATION_COORDINATED_CLAUSE_RE": ("ayat",)}
    folds = {"s": "sS\u017f", "k": "kK\u212a", "i": "iI\u0130\u0131", "a": "aA\u00e5\u212b", "l": "lL", "y": "yY"}
    rng = random.Random(7)

    def respell(text):
        return "".join(rng.choice(folds.get(c.lower(), c)) if rng.random() < 0.5 else c for c in text)

    texts = list(pattern_corpus()) + [respell(t) for t in pattern_corpus()[:600]]
    matched = 0
    for name, words in needs.items():
        pattern = re.compile(getattr(constants, name).pattern, getattr(constants, name).flags)
        for text in texts:
            for m in pattern.finditer(text):
                held = _ascii_lower(m.group(0).replace("\u017f", "s"))
                assert all(w in held for w in words), (name, m.group(0))
                matched += 1
    assert matched > 1000
    # Before each article match, the tax name test is skipped for a text without an "h" (both tax names hold one),
    # and the dot-leader test for one whose next byte opens neither white space, a dot nor an ellipsis.
    tax = re.compile(constants.CITATION_TAX_TERM_PREFIX_RE.pattern, constants.CITATION_TAX_TERM_PREFIX_RE.flags)
    leader = re.compile(r"\s*(?:\u2026|\.\s*\.)")
    article = re.compile(constants.CITATION_ARTICLE_RE.pattern, constants.CITATION_ARTICLE_RE.flags)
    taxed = leaders = 0
    for text in texts + [f"{t} {name} Pasal 5{end}" for t in pattern_corpus()[:300]
                         for name in ("PPh", "pajak \u3000penghasilan") for end in (" . .", "\u2026", "\x1c..")]:
        for m in article.finditer(text):
            found = tax.search(text[:m.start()])
            if found:
                assert "h" in _ascii_lower(found.group(0)), found.group(0)
                taxed += 1
            if leader.match(text, m.end()):
                assert text[m.end()] in ".\t\n\v\f\r \x1c\x1d\x1e\x1f" or ord(text[m.end()]) >= 0x80
                leaders += 1
    assert taxed > 100 and leaders > 100
