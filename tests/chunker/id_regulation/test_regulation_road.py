"""The regulation road on the real regulations of the shared corpus: PDF loader,
PDF parser, regulation tagger and regulation chunker, checked against the
page text read independently."""

from __future__ import annotations

import functools
import logging
import re

import pytest
from corpus import needs
from regulation_texts import CORPUS, corpus_texts, printed_article_headings

from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
from vorn_tavrine.chunker.id_regulation.grouper.utils import _STOP_TAGS

needs_corpus = needs(CORPUS)
NAMES = sorted(corpus_texts())
# Kepka 7/1999's text layer puts a hidden one-point anchor before most of its
# article headings ("1BPasal 4"), so the page text and the tagger see those
# headings as words of the article above.
ARTICLE_NAMES = [n for n in NAMES if not n.startswith("Kepka-7")]
WORD = re.compile(r"\w+")
# A scanned text layer may garble the heading of the explanation ("PENJEI.,ASAN"); a
# gazette supplement spaces its letters out ("P E N J E L A S A N").
EXPLANATION = re.compile(r"PENJE\S{0,3}ASAN|P E N J E L A S A N")
HEADINGS = {"chapter_header", "chapter_title", "part_header", "part_title", "paragraph_header", "paragraph_title",
            "subparagraph_header", "subparagraph_title"}


@functools.cache
def road(name: str) -> tuple[list[dict], list[dict]]:
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    tagged = RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(CORPUS / name))))
    return tagged, IDRegulationChunker().chunk(tagged, file_id=name)


@functools.cache
def graph(name: str) -> list[dict]:
    from vorn_tavrine.data_generator.regulation import IDRegulationGraphDataGenerator

    return IDRegulationGraphDataGenerator().generate(road(name)[1])


# Items of a scanned text layer whose clause markers it garbles ("(l)", "(21", "(41", "(s)", "(28)" for "(2B)")
# or prints in a column apart from their text ("(1)" / "(2)" / "(3) Pendapatan" above the clauses), by the
# article each item amends: their clause numbers are what the text layer printed, in no order to check. In
# UU 12/2016 item 18's number stands in that column too and its heading reads "Pasa1 37", so Pasal 37's clauses
# follow Pasal 31's in one item.
GARBLED_CLAUSE_MARKERS = {"UU-12-2016-perubahan-apbn-2016.pdf": {"4", "11", "14", "31"}}


def body_article_lines(name: str) -> list[str]:
    body = EXPLANATION.split(corpus_texts()[name])[0]
    lines = printed_article_headings(body.split("\n"))
    # A page-foot catchword whose dots the text layer lost repeats the heading
    # that opens the next page.
    return [n for i, n in enumerate(lines) if i == 0 or lines[i - 1] != n]


def article_chunks(chunks: list[dict]) -> list[dict]:
    return [c for c in chunks if c["metadata"]["section_type"] in ("body", "closing")
            and c["metadata"]["article"] is not None]


def clause_numbers(chunk: dict) -> list[str]:
    return [x["clause"] for x in chunk["metadata"]["clauses"]]


def clause_key(number: str) -> tuple[int, str]:
    m = re.fullmatch(r"(\d+)([a-z]?)", number)
    return int(m[1]), m[2]


def article(name: str, number: str) -> dict:
    [chunk] = [c for c in article_chunks(road(name)[1]) if c["metadata"]["article"] == number]
    return chunk


@needs_corpus
@pytest.mark.parametrize("name", ARTICLE_NAMES)
def test_one_article_chunk_per_body_article_header(name: str) -> None:
    tagged, chunks = road(name)
    articles = [c["metadata"]["article"] for c in article_chunks(chunks)]
    amending = tagged[0]["metadata"]["regulation_is_amendment"]
    printed = body_article_lines(name)
    if amending:
        # An amending regulation: a lead-in and one chunk per item under each roman article; the headings
        # its items quote ("Pasal 6") are the amended regulation's, not its own.
        articles = [a for i, a in enumerate(articles) if i == 0 or articles[i - 1] != a]
        if any(not a[0].isdigit() for a in printed):
            printed = [a for a in printed if not a[0].isdigit()]
    assert articles == printed
    # the garbled items are items of the document
    assert GARBLED_CLAUSE_MARKERS.get(name, set()) <= {c["metadata"]["target_article"] for c in article_chunks(chunks)}
    for c in article_chunks(chunks):
        meta, text = c["metadata"], c["text"]
        if not meta["is_amendment"]:
            heading = re.search(rf"(?m)^Pasal\s+{meta['article']}\b", text)
            assert heading
            # nothing but page furniture above the heading: a chapter's heading is the chapter's
            assert not re.search(r"(?m)^(?:BAB|Bagian|Paragraf|Subparagraf)\b", text[:heading.start()]), text[:80]
        if meta["target_article"] not in GARBLED_CLAUSE_MARKERS.get(name, ()):
            if re.search(r"(?m)(?<!ayat\n)(?<!ayat\n\n)^\(1\)\s*\S", text):
                assert "1" in clause_numbers(c)
            # A reference whose clause number a line break put at the start of a
            # line ("dimaksud pada ayat\n\n(1) huruf a") opens no clause: the
            # clauses of an article come in increasing order, from the first, and
            # each reference is cited, wherever its lines break.
            # An inserted clause ("2a") follows its own number; a number comes
            # twice only where the law prints it twice (UU 25/1953's Pasal 26
            # prints "(3)" for its fourth clause).
            numbers = [clause_key(x) for x in clause_numbers(c)]
            assert numbers == sorted(numbers), meta["article"]
            for n in {x for x in clause_numbers(c) if clause_numbers(c).count(x) > 1}:
                assert len(re.findall(rf"(?m)^\({n}\)\s+(?!\S+\s+\.\.\.)", text)) == clause_numbers(c).count(n), n
            assert amending or not numbers or numbers[0][0] == 1, meta["article"]
        cited = {(x["article"], x["clause"]) for x in meta["citations"]}
        # The directive that opens an amendment item ("4. Ketentuan Pasal 10
        # ayat (4) huruf b diubah") names what the item changes: no reference.
        if meta["target_article"] is not None and re.match(r"\d+\.\s", text):
            text = text.partition("\n\n")[2]
        for m in re.finditer(r"\bPasal\s+(\d+[A-Z]?)\s+ayat\s+\((\d+[a-z]?)\)", text):
            if not re.search(r"\b(?:PPh|Pajak\s+Penghasilan)\s+$", text[:m.start()], re.I):
                assert (m[1], m[2]) in cited


@needs_corpus
@pytest.mark.parametrize(("name", "number", "clauses"), [
    # clause (1) printed on the heading's line: "Pasal 2    (1) Peraturan ..."
    *[("PP-26-2002-keselamatan-pengangkutan-zat-radioaktif.pdf", n, ["1", "2"]) for n in ("2", "3", "5", "7")],
    # ... and after the article's title: "Pasal 4 Izin instalasi dan pengoperasian (1) ..."
    ("Kepka-14-1999-keselamatan-pabrik-kaos-lampu.pdf", "4", ["1", "2", "3", "4"]),
    # clauses that a joined text layer puts inside a line, after a full stop
    ("Perpres-60-2019-kebijakan-strategi-keselamatan.pdf", "3", ["1", "2", "3", "4", "5"]),
    ("PP-58-2015-keselamatan-radiasi-pengangkutan.pdf", "85", ["1", "2", "3", "4", "5", "6", "7"]),
    ("PP-58-2015-keselamatan-radiasi-pengangkutan.pdf", "99", ["1", "2"]),
    # "( 1)" with a blank inside, and clauses that the joined top of a page
    # puts behind its page number ("- 4 -  (3) Sampah sejenis ...")
    ("UU-18-2008-pengelolaan-sampah.pdf", "2", ["1", "2", "3", "4", "5"]),
    ("UU-18-2008-pengelolaan-sampah.pdf", "25", ["1", "2", "3", "4"]),
    ("UU-18-2008-pengelolaan-sampah.pdf", "33", ["1", "2", "3"]),
    ("UU-18-2008-pengelolaan-sampah.pdf", "42", ["1", "2", "3", "4"]),
    # clauses joined after an amount or a sentence without a stop ("... 000,00-  (5) Perincian")
    ("UU-3-1987-apbn-1987.pdf", "2", ["1", "2", "3", "4", "5", "6", "7"]),
    ("UU-11-1997-perubahan-apbn-1996-1997.pdf", "4", ["1", "2", "3", "4", "5", "6"]),
    ("UU-13-2003-ketenagakerjaan.pdf", "35", ["1", "2", "3"]),
])
def test_every_printed_clause_is_a_clause(name: str, number: str, clauses: list[str]) -> None:
    chunk = article(name, number)
    assert clause_numbers(chunk) == clauses
    # so "ayat (1)" in clause 2 cites clause 1, never the clause it stands in
    for x in chunk["metadata"]["citations"]:
        assert x["article"] is not None or x["clause"] != x["source_clause"], x


@needs_corpus
def test_page_turns_inside_clauses_leave_no_debris_in_them() -> None:
    # UU 18/2008 turns its pages inside clauses: the page-foot catchword
    # "(3) Sampah . . .", an image reference, the next page's number, then
    # the clause again from its first words: one clause, without the
    # catchword and the page number.
    chunks = article_chunks(road("UU-18-2008-pengelolaan-sampah.pdf")[1])
    assert sum(len(c["metadata"]["clauses"]) for c in chunks) == 85
    for c in chunks:
        for x in c["metadata"]["clauses"]:
            assert not re.search(r"(?m)^(?:\(\d+\)\s+)?\w+\s+\. \. \.|^- \d+ -", x["text"]), (
                c["metadata"]["article"], x)


@needs_corpus
def test_an_amendment_directive_is_no_citation() -> None:
    # UU 2/2010's items open with directives that name the clauses they
    # change ("2. Ketentuan Pasal 2 ayat (2), ayat (3), ayat (4), dan ayat (5)
    # diubah, sehingga Pasal 2 berbunyi sebagai berikut:"): no new version of
    # an article cites its own clauses for them.
    edges = [e for c in graph("UU-2-2010-perubahan-apbn-2010.pdf") for e in c["metadata"]["edges"]
             if e["type"] == "CITES"]
    assert any(e["target_type"] == "Clause" for e in edges)
    for e in edges:
        if e["source_type"] == "ArticleVersion":
            assert not e["target"].startswith(e["source"].replace("article_version:", "clause:", 1) + ":"), e


@needs_corpus
@pytest.mark.parametrize("name", [
    # headings spaced "Pasal  2" by the text layer
    "UU-18-2008-pengelolaan-sampah.pdf", "PP-2-2014-perizinan-instalasi-nuklir.pdf",
    "PP-54-2012-keselamatan-keamanan-instalasi-nuklir.pdf",
    # an amendment's items quote the articles they amend under their own headings
    "UU-2-2010-perubahan-apbn-2010.pdf",
])
def test_an_article_version_does_not_cite_its_own_article(name: str) -> None:
    edges = [e for c in graph(name) for e in c["metadata"]["edges"] if e["type"] == "CITES"]
    assert any(e["source_type"] == "ArticleVersion" for e in edges)
    for e in edges:
        assert e["source"] != e["target"], e
        if e["source_type"] == "ArticleVersion":
            assert e["target"] != "article:" + e["source"].removeprefix("article_version:").rpartition(":")[0], e


@needs_corpus
def test_a_page_foot_catchword_is_no_citation() -> None:
    # Pasal 18 ends at a page turn under the catchword "Pasal 19 . . .".
    assert "Pasal 19" not in article("PP-43-2006-perizinan-reaktor-nuklir.pdf", "18")["text"]
    for name in NAMES:
        for c in road(name)[1]:
            for x in c["metadata"]["citations"]:
                end = c["text"].find(x["raw"]) + len(x["raw"])
                assert not re.match(r"\s*(?:\u2026|\.\s*\.)", c["text"][end:]), (name, x["raw"])


@needs_corpus
@pytest.mark.parametrize(("name", "articles"), [
    ("Kepka-14-1999-keselamatan-pabrik-kaos-lampu.pdf", [str(n) for n in range(1, 21)]),
    ("Kepka-04P-2003-pedoman-pelatihan-operator.pdf", ["1", "2"]),
])
def test_a_decree_written_in_articles_keeps_them(name: str, articles: list[str]) -> None:
    chunks = road(name)[1]
    assert [c["metadata"]["article"] for c in article_chunks(chunks)] == articles
    regulation_id = chunks[0]["metadata"]["regulation_id"]
    nodes = {n["id"] for c in graph(name) for n in c["metadata"]["nodes"] if n["type"] == "Article"}
    assert nodes == {f"article:{regulation_id}:{a}" for a in articles}


@needs_corpus
def test_chapter_heading_belongs_to_the_chapter() -> None:
    chunk = article("PP-26-2002-keselamatan-pengangkutan-zat-radioaktif.pdf", "2")
    assert chunk["text"].startswith("Pasal 2") and "BAB" not in chunk["text"]
    assert (chunk["metadata"]["chapter"], chunk["metadata"]["chapter_title"]) == ("2", "RUANG LINGKUP DAN TUJUAN")
    [version] = [n for c in graph("PP-26-2002-keselamatan-pengangkutan-zat-radioaktif.pdf")
                 for n in c["metadata"]["nodes"] if n["id"] == "article_version:PP 26/2002:2:2002-05-13"]
    assert not version["properties"]["text"].startswith("BAB")


@needs_corpus
def test_every_typed_document_has_its_own_graph() -> None:
    # Each document writes its articles under an id of its own; a document
    # without one (an agency regulation, a text without its header) writes nothing.
    owners = {}
    for name in NAMES:
        chunks = road(name)[1]
        regulation_id = chunks[0]["metadata"]["regulation_id"]
        nodes = [n for c in graph(name) for n in c["metadata"]["nodes"]]
        if regulation_id is None:
            assert nodes == [] or {n["type"] for n in nodes} == {"Chunk"}, name
            continue
        assert regulation_id not in owners, (name, owners.get(regulation_id))
        owners[regulation_id] = name
        articles = {n["id"] for n in nodes if n["type"] == "Article" and n["id"].startswith(f"article:{regulation_id}:")}
        if not chunks[0]["metadata"]["is_amendment"]:
            assert articles == {f"article:{regulation_id}:{c['metadata']['article']}" for c in article_chunks(chunks)
                                if c["metadata"]["section_type"] == "body"}, name
    # every law, regulation and decree but the three agency regulations, under the number it prints
    assert len(owners) == len([n for n in NAMES if not n.startswith("Perba-")])
    for regulation_id, name in owners.items():
        if m := re.match(r"(UU|PP|Perpres)-(\d+)-(\d{4})-", name):
            assert regulation_id == f"{m[1]} {m[2]}/{m[3]}", name


@needs_corpus
def test_a_law_amending_under_another_title_amends_the_law_it_names(caplog: pytest.LogCaptureFixture) -> None:
    # UU 5/1975 is titled "PERUBAHAN UNDANG-UNDANG NOMOR 16 TAHUN 1969 ...", without "ATAS"
    name = "UU-5-1975-perubahan-uu-16-1969.pdf"
    chunks = road(name)[1]
    assert {tuple(c["metadata"]["amends_regulations"]) for c in chunks} == {("UU 16/1969",)}
    graph.cache_clear()
    with caplog.at_level(logging.WARNING):
        edges = [e for c in graph(name) for e in c["metadata"]["edges"]]
    assert ("AMENDS", "UU 5/1975", "UU 16/1969") in {(e["type"], e["source"], e["target"]) for e in edges}
    assert not [r for r in caplog.records if r.getMessage().startswith("Unhandled body chunk")]


@needs_corpus
@pytest.mark.parametrize("name", NAMES)
def test_no_body_text_is_lost(name: str) -> None:
    tagged, chunks = road(name)
    words = {w for c in chunks for w in WORD.findall(c["text"])}
    # The heading of a chapter, part or paragraph is carried by the chunks of
    # its articles as their hierarchy; its keyword and number name the level.
    titles = {w for c in chunks for key in ("chapter_title", "part_title", "paragraph_title", "subparagraph_title")
              for w in WORD.findall(c["metadata"][key] or "")}
    lost = []
    for e in tagged:
        role = e["metadata"].get("regulation_structure")
        if role in _STOP_TAGS:
            break
        if role in HEADINGS:
            lost += [w for w in WORD.findall(e["text"])[2:] if w not in words and w not in titles]
        elif role != "unknown":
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


@needs_corpus
def test_a_letter_spaced_explanation_heading_opens_the_explanation() -> None:
    # UU 13/2003 heads its explanation "P E N J E L A S A N": its articles are explained, none is closing matter.
    chunks = road("UU-13-2003-ketenagakerjaan.pdf")[1]
    explained = [c["metadata"]["article"] for c in chunks if c["metadata"]["section_type"] == "explanation"]
    assert [a for i, a in enumerate(explained) if a is not None and a != explained[i - 1]] == _numbers(1, 193)
    assert not [c for c in chunks if c["metadata"]["section_type"] != "explanation" and "Cukup jelas" in c["text"]]


def _numbers(first: int, last: int, *missing: int) -> list[str]:
    return [str(n) for n in range(first, last + 1) if n not in missing]


@needs_corpus
@pytest.mark.parametrize(("name", "articles"), [
    # a gazette cover line above the title no longer opens the closing block before the body
    ("UU-13-2003-ketenagakerjaan.pdf", _numbers(1, 193)),
    # "ditetapkan di dalam" in the preamble opens nothing; a budget amendment without "Pasal I" keeps its articles
    ("UU-11-1997-perubahan-apbn-1996-1997.pdf", _numbers(1, 7)),
    ("UU-2-1974-apbn-1974-1975.pdf", _numbers(1, 8)),
    # headings written "Pasal 1."
    ("UU-6-1962-wabah.pdf", _numbers(1, 12)),
    # headings inside joined lines, the heading of article 4 garbled "Pasal 4.." above its first clause
    ("UU-7-1996-pangan.pdf", _numbers(1, 65)),
    # references wrapped to a line start ("... dimaksud dalam Penjelasan" / "Pasal 2 Undang-undang ...")
    ("UU-2-1993-pembentukan-kotamadya-tangerang.pdf", _numbers(1, 18)),
    # headings "Pasal 1." with their text on the line, joined by runs of no-break spaces
    ("UU-13-1968-bank-sentral.pdf", _numbers(1, 56)),
    # page-foot catchwords joined to the next page's heading ("Pasal 23… Pasal 23")
    ("UU-19-2002-hak-cipta.pdf", _numbers(1, 78)),
])
def test_every_printed_article_of_a_law_is_an_article_chunk(name: str, articles: list[str]) -> None:
    chunks = road(name)[1]
    assert [c["metadata"]["article"] for c in article_chunks(chunks)] == articles
    assert not [c for c in chunks if c["metadata"]["section_type"] == "front_matter"
                and re.search(r"(?m)^Pasal\s+\d+[A-Z]?\.?\s*$", c["text"])]


@needs_corpus
def test_a_reference_wrapped_to_a_line_start_is_no_article() -> None:
    name = "UU-2-1993-pembentukan-kotamadya-tangerang.pdf"
    assert article(name, "2")["text"].startswith("Pasal 2\n\nDengan Undang-undang ini dibentuk Kotamadya")
    assert "Pasal 2 Undang-undang Nomor 5 Tahun 1974" in article(name, "1")["text"]
    assert "dimaksud dalam\n\nPasal 3." in article(name, "4")["text"]


@needs_corpus
@pytest.mark.parametrize("name", NAMES)
def test_a_law_that_prints_articles_has_article_chunks(name: str) -> None:
    if body_article_lines(name):
        assert article_chunks(road(name)[1]), name
