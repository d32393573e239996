"""The regulation tagger on the real regulations of the shared corpus (loaded with
PyMuPDFLoader and parsed with PDFParser), checked against their page text read
independently, and on hostile input."""

from __future__ import annotations

import re

import pytest
from capped import assert_survives, run_capped
from corpus import needs
from regulation_texts import CORPUS, corpus_texts, printed_article_headings

from vorn_tavrine.utils.id_regulation_constants import RegulationStructure as R

needs_corpus = needs(CORPUS)
# Decrees written in BAB/Pasal (the other decrees annex their rules, or their
# page text hides the headings behind an anchor, see below).
BAB_PASAL = sorted(n for n in corpus_texts() if not n.startswith("Kepka") or n.startswith("Kepka-14"))
# A scanned text layer may garble the heading of the explanation ("PENJEI.,ASAN"); a
# gazette supplement spaces its letters out ("P E N J E L A S A N").
EXPLANATION = re.compile(r"PENJE\S{0,3}ASAN|P E N J E L A S A N")
CATCHWORD = re.compile(r"Pasal\s*(?:\d+[A-Z]?|[IVXLCDM]+)\s*(?:\u2026|\.\s*\.)[.\u2026\s]*")


def _tagged(name: str) -> list[dict]:
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    return RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(CORPUS / name))))


def _body_lines(name: str) -> list[str]:
    return [line.strip() for line in EXPLANATION.split(corpus_texts()[name])[0].split("\n")]


def _runs(numbers: list[str]) -> list[str]:
    return [a for i, a in enumerate(numbers) if i == 0 or numbers[i - 1] != a]


@needs_corpus
@pytest.mark.parametrize("name", BAB_PASAL)
def test_article_and_chapter_lines_of_the_page_text_are_tagged(name: str) -> None:
    out = _tagged(name)
    lines = _body_lines(name)
    printed = printed_article_headings(lines)
    # a catchword whose dots the text layer lost repeats the heading that opens the next page
    articles = _runs([a for a in printed if a[0].isdigit()])
    tagged_articles = [o["metadata"]["regulation_article_number"] for o in out
                       if o["metadata"]["regulation_structure"] is R.ARTICLE_HEADER]
    if any(not a[0].isdigit() for a in printed):
        # An amending regulation in roman articles: its own headings are "Pasal I", "Pasal II"; the numbered
        # headings its items quote are the amended regulation's, each an item's target article.
        assert tagged_articles == [a for a in printed if not a[0].isdigit()]
        targets = [o["metadata"]["regulation_amendment_target"] for o in out
                   if o["metadata"]["regulation_structure"] is R.AMENDMENT_TARGET_ARTICLE_HEADER]
        assert _runs(targets) == articles
    else:
        assert _runs([a for a in tagged_articles if a.isdigit()]) == articles
    chapters = [" ".join(line.split()) for line in lines if re.fullmatch(r"BAB\s+[IVXLCDM]+", line)]
    tagged_chapters = [" ".join(o["text"].split()[:2]) for o in out
                       if o["metadata"]["regulation_structure"] is R.CHAPTER_HEADER]
    # every chapter line is tagged, in order; a page-foot catchword "BAB III . . ." may be tagged besides
    it = iter(tagged_chapters)
    assert all(any(c == t for t in it) for c in chapters)
    # page furniture holds no heading, but for the catchwords at the page feet ("Pasal 19 . . .")
    unknown = [o["text"] for o in out if o["metadata"]["regulation_structure"] is R.UNKNOWN]
    assert not [t for t in unknown if ("Pasal" in t or "BAB" in t) and not CATCHWORD.fullmatch(t.strip())]


@needs_corpus
def test_page_foot_catchwords_are_page_furniture() -> None:
    out = _tagged("PP-43-2006-perizinan-reaktor-nuklir.pdf")
    catchwords = [o for o in out if CATCHWORD.fullmatch(o["text"].strip())]
    assert "Pasal 19 . . ." in [" ".join(o["text"].split()) for o in catchwords]
    assert {o["metadata"]["regulation_structure"] for o in catchwords} == {R.UNKNOWN}


@needs_corpus
@pytest.mark.parametrize(("name", "articles"), [
    ("Kepka-14-1999-keselamatan-pabrik-kaos-lampu.pdf", [str(n) for n in range(1, 21)]),
    ("Kepka-04P-2003-pedoman-pelatihan-operator.pdf", ["1", "2"]),
    # Its text layer puts a hidden one-point anchor ("0B", "1B", ...) of no
    # width before all but two of its twelve headings; the loader leaves it out.
    ("Kepka-7-1999-jaminan-mutu-instalasi-nuklir.pdf", [str(n) for n in range(1, 13)]),
])
def test_a_decree_written_in_articles_is_tagged_with_them(name: str, articles: list[str]) -> None:
    # Read as a Keputusan, whose decision these decrees write in articles
    # after MEMUTUSKAN (printed letter-spaced) instead of ordinal clauses.
    out = _tagged(name)
    assert out[0]["metadata"]["regulation_legislation_type"] == "Kep"
    assert [o["metadata"]["regulation_article_number"] for o in out
            if o["metadata"]["regulation_structure"] is R.ARTICLE_HEADER] == articles


def test_headings_behind_a_hidden_anchor_are_articles(tmp_path) -> None:
    # The hidden run is glued to the heading in the text layer ("0BPasal 1").
    from hidden_text_pdf import hidden_run_pdf

    from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    lines = [("", "PERATURAN PEMERINTAH REPUBLIK INDONESIA"), ("", "NOMOR 5 TAHUN 2020"), ("", "TENTANG"),
             ("", "UJI COBA"), ("", "MEMUTUSKAN:"), ("0B", "Pasal 1"), ("", "Setiap orang berhak."),
             ("", "Pasal 2"), ("", "Setiap orang wajib."), ("1B", "Pasal 3"), ("", "(1) Peraturan ini berlaku."),
             ("", "(2) Sejak diundangkan.")]
    path = hidden_run_pdf(tmp_path / "anchored.pdf", lines)
    out = RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(path)))
    assert [o["metadata"]["regulation_article_number"] for o in out
            if o["metadata"]["regulation_structure"] is R.ARTICLE_HEADER] == ["1", "2", "3"]
    chunks = IDRegulationChunker().chunk(out, file_id="anchored.pdf")
    assert [c["metadata"]["article"] for c in chunks if c["metadata"]["article"]] == ["1", "2", "3"]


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
