"""The regulation tagger on the real regulations of the shared corpus (loaded with
PyMuPDFLoader and parsed with PDFParser), checked against their page text read
independently, and on hostile input."""

from __future__ import annotations

import re

import pytest
from capped import assert_survives, run_capped
from corpus import needs
from regulation_texts import CORPUS, corpus_texts

from vorn_tavrine.utils.id_regulation_constants import RegulationStructure as R

needs_corpus = needs(CORPUS)
BAB_PASAL = sorted(n for n in corpus_texts() if not n.startswith("Kepka"))


def _tagged(name: str) -> list[dict]:
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    return RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(CORPUS / name))))


def _body_lines(name: str) -> list[str]:
    return [line.strip() for line in corpus_texts()[name].split("PENJELASAN")[0].split("\n")]


@needs_corpus
@pytest.mark.parametrize("name", BAB_PASAL)
def test_article_and_chapter_lines_of_the_page_text_are_tagged(name: str) -> None:
    out = _tagged(name)
    lines = _body_lines(name)
    articles = [m[1] for line in lines if (m := re.fullmatch(r"Pasal\s+(\d+[A-Z]?)", line))]
    tagged_articles = [o["metadata"]["regulation_article_number"] for o in out
                       if o["metadata"]["regulation_structure"] is R.ARTICLE_HEADER]
    numeric = [a for a in tagged_articles if a.isdigit()]
    assert numeric == articles
    chapters = [" ".join(line.split()) for line in lines if re.fullmatch(r"BAB\s+[IVXLCDM]+", line)]
    tagged_chapters = [" ".join(o["text"].split()[:2]) for o in out
                       if o["metadata"]["regulation_structure"] is R.CHAPTER_HEADER]
    # every chapter line is tagged, in order; a page-foot catchword "BAB III . . ." may be tagged besides
    it = iter(tagged_chapters)
    assert all(any(c == t for t in it) for c in chapters)
    unknown = [o["text"] for o in out if o["metadata"]["regulation_structure"] is R.UNKNOWN]
    assert not [t for t in unknown if "Pasal" in t or "BAB" in t]


@needs_corpus
def test_a_decree_typed_as_decision_keeps_its_articles_in_front_matter() -> None:
    # The decree is read as a Keputusan, so the decision walk tags it; its
    # MEMUTUSKAN is printed letter-spaced and opens no clause list, and no
    # ordinal run exists for the list-shape retagging.
    out = _tagged("Kepka-7-1999-jaminan-mutu-instalasi-nuklir.pdf")
    assert out[0]["metadata"]["regulation_legislation_type"] == "Kep"
    assert {o["metadata"]["regulation_structure"] for o in out} <= {R.FRONT_MATTER, R.UNKNOWN}


HOSTILE = {
    "many": "[{'text': f'Pasal {i}'} if i % 20 == 0 else {'text': 'Setiap orang berhak atas isi.'} for i in range(100000)]",
    "absurd": "[{'text': 'Pasal ' + '9' * 40}, {'text': 'BAB MMMMMMMMMM'}, {'text': 'Bagian ' + 'Kedua ' * 5000},"
              " {'text': '1. ' * 20000}, {'text': None}, {}, {'metadata': None, 'text': ''}]",
}


@pytest.mark.parametrize("name", sorted(HOSTILE))
def test_hostile_input_ends_quickly(name: str) -> None:
    code = f"""
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo
    elements = {HOSTILE[name]}
    out = RODevizizozaVizezo().parse(elements)
    assert len(out) == len(elements)
    print("ok", sum(1 for o in out if o["metadata"]["regulation_structure"] == "article_header"))
    """
    result = run_capped(code, timeout=60)
    assert_survives(result)
    assert result.returncode == 0 and "ok" in result.stdout, result.stderr[-2000:]


PDF_CORPUS = CORPUS.parent / "pdf"


@needs(PDF_CORPUS / "cupertino_usd_4-6-16.pdf")
def test_a_document_that_is_no_regulation_comes_back_whole() -> None:
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    elements = PDFParser().parse(PyMuPDFLoader().load(str(PDF_CORPUS / "cupertino_usd_4-6-16.pdf")))
    out = RODevizizozaVizezo().parse(elements)
    assert len(out) == len(elements)
    assert {o["metadata"]["regulation_structure"] for o in out} <= {R.FRONT_MATTER, R.UNKNOWN}
    assert all(o["metadata"]["regulation_id"] is None for o in out)
