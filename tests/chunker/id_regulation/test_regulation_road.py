"""The regulation road on the real regulations of the shared corpus: PDF loader,
PDF parser, regulation tagger and regulation chunker, checked against the
page text read independently."""

from __future__ import annotations

import functools
import re

import pytest
from corpus import needs
from regulation_texts import CORPUS, corpus_texts

from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
from vorn_tavrine.chunker.id_regulation.grouper.utils import _STOP_TAGS

needs_corpus = needs(CORPUS)
NAMES = sorted(corpus_texts())
WORD = re.compile(r"\w+")
ARTICLE_LINE = re.compile(r"Pasal\s+(\d+[A-Z]?|[IVXLCDM]+)")


@functools.cache
def road(name: str) -> tuple[list[dict], list[dict]]:
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    tagged = RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(CORPUS / name))))
    return tagged, IDRegulationChunker().chunk(tagged, file_id=name)


def body_article_lines(name: str) -> list[str]:
    body = corpus_texts()[name].split("PENJELASAN")[0]
    return [m[1] for line in body.split("\n") if (m := ARTICLE_LINE.fullmatch(line.strip()))]


def article_chunks(chunks: list[dict]) -> list[dict]:
    return [c for c in chunks if c["metadata"]["section_type"] in ("body", "closing")
            and c["metadata"]["article"] is not None]


@needs_corpus
@pytest.mark.parametrize("name", [n for n in NAMES if not n.startswith("Kepka")])
def test_one_article_chunk_per_body_article_header(name: str) -> None:
    tagged, chunks = road(name)
    articles = [c["metadata"]["article"] for c in article_chunks(chunks)]
    if tagged[0]["metadata"]["regulation_is_amendment"]:
        # An amending regulation: a lead-in and one chunk per item under each roman article.
        articles = [a for i, a in enumerate(articles) if i == 0 or articles[i - 1] != a]
    assert articles == body_article_lines(name)
    for c in article_chunks(chunks):
        meta, text = c["metadata"], c["text"]
        if not meta["is_amendment"]:
            assert re.search(rf"(?m)^Pasal\s+{meta['article']}\b", text)
        if re.search(r"(?m)(?<!ayat\n)(?<!ayat\n\n)^\(1\)\s*\S", text):
            assert "1" in [x["clause"] for x in meta["clauses"]]
        # A reference whose clause number a line break put at the start of a
        # line ("dimaksud pada ayat\n\n(1) huruf a") opens no clause: the
        # clauses of an article come in increasing order, and each reference
        # is cited, wherever its lines break.
        numbers = [int(re.match(r"\d+", x["clause"])[0]) for x in meta["clauses"]]
        assert numbers == sorted(set(numbers)), meta["article"]
        cited = {(x["article"], x["clause"]) for x in meta["citations"]}
        for m in re.finditer(r"\bPasal\s+(\d+[A-Z]?)\s+ayat\s+\((\d+[a-z]?)\)", text):
            if not re.search(r"\b(?:PPh|Pajak\s+Penghasilan)\s+$", text[:m.start()], re.I):
                assert (m[1], m[2]) in cited


@needs_corpus
@pytest.mark.parametrize("name", NAMES)
def test_no_body_text_is_lost(name: str) -> None:
    tagged, chunks = road(name)
    words = {w for c in chunks for w in WORD.findall(c["text"])}
    lost = []
    for e in tagged:
        role = e["metadata"].get("regulation_structure")
        if role in _STOP_TAGS:
            break
        if role != "unknown":
            lost += [w for w in WORD.findall(e["text"]) if w not in words]
    assert lost == []
    ids = [c["metadata"]["chunk_id"] for c in chunks]
    assert len(set(ids)) == len(ids) and [c["metadata"]["order"] for c in chunks] == [
        float(i) for i in range(1, len(chunks) + 1)]


@needs_corpus
def test_explanation_chunks_follow_the_articles() -> None:
    _, chunks = road("PP-43-2006-perizinan-reaktor-nuklir.pdf")
    explained = [c["metadata"]["article"] for c in chunks if c["metadata"]["section_type"] == "explanation"]
    assert explained[0] is None and explained[1:] == [str(n) for n in range(1, 40)]
