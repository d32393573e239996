"""Same-regulation citations of a chunk text."""

from __future__ import annotations

import pytest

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
    ("lihat Pasal 5\nayat (1)", [("Pasal 5\nayat (1)", "5", "1")]),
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


def test_reference_broken_before_its_clause_number_stays_whole() -> None:
    # "(1)" below a line ending in "ayat" finishes the reference in the preamble
    # and in a clause alike; neither is cut there.
    text = ("Pasal 34 Sesuai Pasal 12 ayat\n\n(1) sampai dengan ayat (5).\n"
            "(2) Peringatan sebagaimana dimaksud dalam ayat\n(1) huruf a.")
    assert rows(text, extract_clauses(text)) == [
        ("Pasal 34", "34", None, None), ("Pasal 12 ayat\n\n(1)", "12", "1", None), ("ayat (5)", None, "5", None),
        ("ayat\n(1)", None, "1", "2")]
