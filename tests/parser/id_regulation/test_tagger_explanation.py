"""The explanation section (PENJELASAN) of the standard walk."""

from __future__ import annotations

from vorn_tavrine.parser.id_regulation import element_classifier as ec
from vorn_tavrine.parser.id_regulation import parser_utils as pu
from vorn_tavrine.parser.id_regulation.states import ExplanationState
from vorn_tavrine.utils.id_regulation_constants import RegulationStructure as R


def _walk(lines, is_amendment):
    expl = ExplanationState(reached_explanation=True)
    out = []
    for line in lines:
        tag = ec._classify_explanation_element(line, expl, is_amendment)
        out.append((tag, expl.article_number, expl.amendment_item_number, expl.amendment_target,
                    expl.amendment_item_inline_body))
    return out


def test_standard_explanation() -> None:
    tags = _walk(["PENJELASAN", "I. UMUM", "Pasal 5", "II. PASAL\nDEMI pasal", "prosa", "Pasal 1", "Cukup jelas.",
                  "Pasal 6A Cukup jelas.", "Pasal 7 ayat (1) lihat", "Pasal I Angka 1"], False)
    assert [t[0] for t in tags] == [R.EXPLANATION, R.EXPLANATION, R.EXPLANATION, R.EXPLANATION, R.EXPLANATION,
                                    R.EXPLANATION_ARTICLE_HEADER, R.EXPLANATION_BODY, R.EXPLANATION_ARTICLE_HEADER,
                                    R.EXPLANATION_BODY, R.EXPLANATION_ARTICLE_HEADER]
    assert [t[1] for t in tags][5:] == ["1", "1", "6A", "6A", "I-1"]


def test_amending_explanation() -> None:
    tags = _walk(["PASAL DEMI PASAL", "Pasal 3", "teks", "Pasal I", "Angka 1", "Pasal 2", "Cukup jelas.",
                  "Angka 01 Cukup jelas.", "Pasal I", "pasal ii angka 4", "angka 5", "Pasal II"], True)
    assert tags[1] == (R.EXPLANATION_ARTICLE_HEADER, None, None, "3", False)
    assert tags[2][0] is R.EXPLANATION
    assert tags[3] == (R.EXPLANATION_AMENDMENT_ITEM, "I", None, None, False)
    assert tags[4] == (R.EXPLANATION_AMENDMENT_ITEM, "I", 1, None, False)
    assert tags[5] == (R.EXPLANATION_ARTICLE_HEADER, "I", 1, "2", False)
    assert tags[6][0] is R.EXPLANATION_BODY
    assert tags[7] == (R.EXPLANATION_AMENDMENT_ITEM, "I", 1, None, True)
    assert tags[8] == (R.EXPLANATION_BODY, "I", 1, None, False)
    assert tags[9] == (R.EXPLANATION_AMENDMENT_ITEM, "II", 4, None, False)
    assert tags[10][0] is R.EXPLANATION_BODY
    assert tags[11] == (R.EXPLANATION_BODY, "II", 4, None, False)
    early = _walk(["PASAL DEMI PASAL", "Angka 2 Pasal 5 Cukup jelas."], True)
    assert early[1] == (R.EXPLANATION_AMENDMENT_ITEM, "I", 2, "5", True)


def test_match_explanation_article() -> None:
    assert [pu.match_explanation_article(t) for t in ("Pasal 5", "Pasal 5 Cukup jelas.", "Pasal 5 ayat (1)",
                                                      "pasal i angka 01", "lain")] == ["5", "5", None, "I-01", None]
