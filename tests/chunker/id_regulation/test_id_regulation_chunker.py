"""The regulation chunker: chunk pass, chunk assembly and metadata, oversize splitting."""

from __future__ import annotations

import datetime
import hashlib
import logging

import pydantic
import pytest
from langchain_text_splitters import RecursiveCharacterTextSplitter
from regulation_elements import el

import vorn_tavrine.chunker.id_regulation as package
from vorn_tavrine.chunker.base_chunker import BaseChunker
from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
from vorn_tavrine.chunker.id_regulation.grouper import ArticleGroup
from vorn_tavrine.chunker.id_regulation.id_regulation_chunker import _copy_element_with_text, _flush_buffer
from vorn_tavrine.parser.id_regulation.models import RODevizizozaVizezoMetadata
from vorn_tavrine.utils.id_regulation_constants import AmendmentOperation

BASE = {"source": "perba.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01T00:00:00"}
DOC = {"number": "3", "year": 2012, "is_amendment": False, "title": "PERATURAN", "id": "perba-3-2012",
       "date": "2012-05-04"}

KEYS = ["file_id", "chunk_id", "regulation_number", "regulation_id", "regulation_title", "regulation_year",
        "version_tag", "is_amendment", "amends_regulations", "revokes_regulations", "legal_bases",
        "legislation_type", "legislation_sub_type", "about", "issue_date", "enacted_date", "effective_date",
        "chapter", "chapter_title", "part", "part_title", "paragraph", "paragraph_title", "subparagraph",
        "subparagraph_title", "article", "section_type", "clauses", "citations", "page", "position",
        "amendment_item_number", "operation", "target_article", "amendment_group_level", "amendment_group_number",
        "amendment_group_title", "amendment_group_parent_chapter", "amendment_group_parent_part",
        "amendment_group_parent_paragraph", "annex_number", "chunk_index", "sub_chunk_index"]


def doc(e: dict, **over) -> dict:
    values = {**DOC, **over}
    e["metadata"].update({f"regulation_{k}": v for k, v in values.items()}, **BASE)
    return e


def regulation(**over) -> list[dict]:
    e = [el("front_matter", "PERATURAN KEPALA BADAN"), el("unknown", "- 2 -"),
         el("chapter_header", "BAB I", page_number=1, coordinates=[1, 2, 3, 4]),
         el("article_header", "Pasal 1", article_number="1", chapter_number="I", page_number=1,
            coordinates=[5, 6, 7, 8]),
         el("body", "(1) Sesuai Pasal 12 ayat (2) dan ayat (3).\n(2) Lihat ayat (1).", page_number=2),
         el("article_header", "Pasal 12", article_number="12"), el("body", "Pasal 12 dan Pasal 1 berlaku."),
         el("enactment_tail", "Agar setiap orang mengetahuinya"), el("explanation", "PENJELASAN"),
         el("explanation_article_header", "Pasal 1", article_number="1"),
         el("explanation_body", "(1) Cukup jelas. Pasal 3"), el("annex_header", "LAMPIRAN", annex_number=None),
         el("annex", "Tabel")]
    return [doc(x, **over) for x in e]


def test_class_and_package() -> None:
    assert package.__all__ == ["IDRegulationChunker"]
    c = IDRegulationChunker()
    assert isinstance(c, BaseChunker)
    assert vars(c) == {"_max_chunk_chars": 10000, "_oversize_splitter": None}
    assert IDRegulationChunker(500)._max_chunk_chars == 500


def test_whole_regulation(caplog) -> None:
    with caplog.at_level(logging.INFO):
        out = IDRegulationChunker().chunk(regulation(), file_id="F")
    assert [m.getMessage() for m in caplog.records] == [
        "Chunking regulation: number=3 year=2012 is_amendment=False",
        "IDRegulationChunker elements received: 13, discarded: 1, retained: 12",
        "Produced 6 regulation chunks"]
    meta = [o["metadata"] for o in out]
    assert [(m["section_type"], m["article"]) for m in meta] == [
        ("front_matter", None), ("body", "1"), ("body", "12"), ("explanation", None), ("explanation", "1"),
        ("annex", None)]
    assert list(out[0]) == ["text", "structure", "metadata"] and out[0]["structure"] == "paragraph"
    assert list(meta[1]) == list(BASE) + KEYS + ["order"]
    assert [m["chunk_id"] for m in meta] == [
        f"F-IDRegulationChunker-perba-3-2012-{a}-None-{i}" for i, a in
        enumerate(["None", "1", "12", "None", "1", "None"], 1)]
    assert [m["order"] for m in meta] == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    assert all(isinstance(m["order"], float) and m["chunk_index"] == m["order"] for m in meta)
    first = meta[1]
    # The chapter heading is the chapter's, which the chunk names; the text is the article's.
    assert out[1]["text"] == "Pasal 1\n\n(1) Sesuai Pasal 12 ayat (2) dan ayat (3).\n(2) Lihat ayat (1)."
    assert (first["chapter"], first["page"], first["issue_date"], first["enacted_date"]) == ("I", 1, "2012-05-04", None)
    assert first["position"] == [{"coordinates": [5, 6, 7, 8], "page_number": 1}]
    assert first["clauses"] == [{"clause": "1", "text": "Sesuai Pasal 12 ayat (2) dan ayat (3)."},
                                {"clause": "2", "text": "Lihat ayat (1)."}]
    assert first["citations"] == [
        {"type": "intra", "raw": "Pasal 12 ayat (2)", "article": "12", "clause": "2", "source_clause": "1"},
        {"type": "intra", "raw": "dan ayat (3)", "article": "12", "clause": "3", "source_clause": "1"},
        {"type": "intra", "raw": "ayat (1)", "article": None, "clause": "1", "source_clause": "2"}]
    # The article's own header is no citation; a later reference to it stays.
    assert [c["raw"] for c in meta[2]["citations"]] == ["Pasal 1"]
    assert meta[4]["clauses"] == [] and meta[4]["citations"] == []
    assert meta[5]["annex_number"] is None and out[5]["text"] == "LAMPIRAN\n\nTabel"
    assert first["sub_chunk_index"] is None and first["operation"] is None


def test_own_header_is_a_whole_word() -> None:
    derive = IDRegulationChunker._derive_clauses_and_citations
    _, citations = derive("Pasal 12\nberlaku", "body", "1")
    assert [c.raw for c in citations] == ["Pasal 12"]
    _, citations = derive("  Pasal 1\nlihat pasal 1", "body", "1")
    assert [c.raw for c in citations] == ["pasal 1"]
    _, citations = derive("Pasal 5\n(1) Pasal 5 ayat (1)", "body", "5")
    assert [c.raw for c in citations] == ["Pasal 5 ayat (1)"]
    _, citations = derive("Pasal 5 ayat (1)\nPasal 5", "body", "5")
    assert [c.raw for c in citations] == ["Pasal 5 ayat (1)", "Pasal 5"]
    # a text layer may space the heading out; the number stays a whole word
    _, citations = derive("Pasal  2\n(1) Isi dalam Pasal 3.", "body", "2")
    assert [c.raw for c in citations] == ["Pasal 3"]
    _, citations = derive("Pasal \t 21\nlihat Pasal 2", "body", "2")
    assert [c.article for c in citations] == ["21", "2"]
    assert derive("Pasal 3", "annex", "3") == ([], [])
    assert [c.raw for c in derive("Pasal 3", "front_matter", None)[1]] == ["Pasal 3"]


def test_amending_regulation() -> None:
    e = [doc(x, is_amendment=True) for x in [
        el("article_header", "Pasal I", article_number="I"),
        el("amendment_item_directive", "1. Ketentuan Pasal 5 diubah", amendment_item_number=1,
           amendment_operation="insert", amendment_target="5"),
        el("amendment_target_article_header", "Pasal 5", amendment_target="5")]]
    out = IDRegulationChunker().chunk(e, file_id="")
    m = out[1]["metadata"]
    assert (m["amendment_item_number"], m["operation"], m["target_article"], m["article"]) == (1, "insert", "5", "I")
    assert m["chunk_id"] == "-IDRegulationChunker-perba-3-2012-I-None-2"


def test_an_amendment_item_quotes_its_target_under_its_own_header() -> None:
    # The quoted heading of the amended article is no citation of it; a reference in the new text is.
    e = [doc(x, is_amendment=True) for x in [
        el("article_header", "Pasal I", article_number="I"),
        el("amendment_item_directive", "1. Ketentuan Pasal 6 diubah sehingga berbunyi sebagai berikut:",
           amendment_item_number=1, amendment_operation="update", amendment_target="6"),
        el("amendment_target_article_header", "Pasal  6", amendment_target="6"),
        el("body", "(1) Isi.\n(2) Sebagaimana dimaksud dalam Pasal 7 dan Pasal 6 ayat (1).", amendment_target="6")]]
    [item] = [c for c in IDRegulationChunker().chunk(e, file_id="") if c["metadata"]["target_article"] == "6"]
    assert [(c["article"], c["clause"]) for c in item["metadata"]["citations"]] == [("7", None), ("6", "1")]


@pytest.mark.parametrize("year", [None, "2012"])
def test_null_or_text_year_logs(caplog, year) -> None:
    e = regulation(year=year)
    for x in e:
        x["metadata"].pop("regulation_year")
        x["metadata"]["regulation_year"] = year
    with caplog.at_level(logging.INFO):
        out = IDRegulationChunker().chunk(e, file_id="F")
    assert out[1]["metadata"]["regulation_year"] == year
    text = caplog.text
    assert "--- Logging error ---" not in text
    assert f"Chunking regulation: number=3 year={year} is_amendment=False" in text


def test_empty_and_unknown_input(caplog) -> None:
    with caplog.at_level(logging.INFO):
        assert IDRegulationChunker().chunk([]) == []
    assert [r.getMessage() for r in caplog.records] == ["IDRegulationChunker received empty elements list"]
    caplog.clear()
    with caplog.at_level(logging.INFO):
        assert IDRegulationChunker().chunk([doc(el("unknown"))]) == []
    assert [r.getMessage() for r in caplog.records][1] == (
        "IDRegulationChunker received no valid elements \u2014 all had regulation_structure == UNKNOWN")


def test_unparsed_elements_fall_back(caplog) -> None:
    e = [{"text": "Pasal 1", "metadata": dict(BASE)}, {"text": "isi"}]
    with caplog.at_level(logging.INFO):
        out = IDRegulationChunker().chunk(e)
    assert "falling back to default regulation metadata" in caplog.records[0].getMessage()
    assert caplog.records[1].getMessage() == "Chunking regulation: number=UNKNOWN year=0 is_amendment=False"
    assert len(out) == 1 and out[0]["metadata"]["section_type"] == "front_matter"
    assert out[0]["metadata"]["file_id"] == hashlib.sha256(b"Pasal 1\nisi").hexdigest()


def test_file_id() -> None:
    chunker = IDRegulationChunker()
    e = regulation()
    a = chunker.chunk(e)[0]["metadata"]["file_id"]
    assert a == chunker.chunk(e, file_id=None)[0]["metadata"]["file_id"]
    assert a == hashlib.sha256("\n".join(x["text"] for x in e).encode()).hexdigest()
    e[1]["text"] = "- 3 -"
    assert chunker.chunk(e)[0]["metadata"]["file_id"] != a


def test_file_id_names_media_by_their_content() -> None:
    """Media ids are drawn anew at every load: the default file id digests the content instead."""
    chunker = IDRegulationChunker()

    def file_id(media_id: str) -> str:
        e = regulation()
        e[1]["text"] = f"[{media_id}]"
        e[1]["metadata"]["media"] = [{"media_id": media_id, "media_content": "QUJD", "media_type": "image"}]
        return chunker.chunk(e)[0]["metadata"]["file_id"]

    texts = [x["text"] for x in regulation()]
    texts[1] = f"[{hashlib.sha256(b'QUJD').hexdigest()}]"
    assert file_id("m1") == file_id("m2") == hashlib.sha256("\n".join(texts).encode()).hexdigest()


def test_base_metadata_and_missing_source() -> None:
    e = regulation()
    e[0]["metadata"]["original_file_metadata"] = {"pages": [1]}
    out = IDRegulationChunker().chunk(e, file_id="F")
    assert out[0]["metadata"]["original_file_metadata"] == {"pages": [1]}
    assert out[0]["metadata"]["original_file_metadata"] is not out[1]["metadata"]["original_file_metadata"]
    del e[0]["metadata"]["source"]
    with pytest.raises(Exception, match="source"):
        IDRegulationChunker().chunk(e)


@pytest.mark.parametrize("stray", [{"text": "Tanpa metadata.", "metadata": None}, {"text": "Tanpa metadata."},
                                   {"text": "Tanpa metadata.", "metadata": {}}])
def test_element_without_metadata_joins_the_article(stray) -> None:
    e = regulation()
    e.insert(4, stray)
    out = IDRegulationChunker().chunk(e, file_id="F")
    article = [o for o in out if (o["metadata"]["article"], o["metadata"]["section_type"]) == ("1", "body")]
    assert [o["text"] for o in article] == [
        "Pasal 1\n\nTanpa metadata.\n\n(1) Sesuai Pasal 12 ayat (2) dan ayat (3).\n(2) Lihat ayat (1)."]


def test_first_element_without_metadata_lacks_the_source() -> None:
    # The base metadata comes from the first element: without any, it has no source.
    with pytest.raises(pydantic.ValidationError, match="source"):
        IDRegulationChunker().chunk([{"text": "Pembuka", "metadata": None}] + regulation(), file_id="F")


def slices_of(chunker, texts):
    elements = [{"text": t} for t in texts]
    return [[elements.index(x) if x in elements else x["text"] for x in s]
            for s in chunker._accumulate_group_subchunks(elements)]


def test_accumulation() -> None:
    c = IDRegulationChunker()
    assert slices_of(c, ["a" * 6000, "b" * 3998, "c" * 10]) == [[0, 1], [2]]
    assert slices_of(c, ["a" * 10000]) == [[0]]
    assert slices_of(c, ["  ", ""]) == [[0, 1]]
    assert c._accumulate_group_subchunks([]) == [[]]
    assert slices_of(c, [" " * 50 + "a" * 6000, "b" * 3998 + "\n" * 9]) == [[0, 1]]
    assert c._oversize_splitter is None


def test_oversize_element_is_cut_like_the_library() -> None:
    c = IDRegulationChunker(300)
    text = " ".join(f"kata{i}." for i in range(200)) + "\n\n" + "x" * 700
    meta = {"page_number": 3}
    element = {"text": f"  {text}  ", "metadata": meta}
    slices = c._accumulate_group_subchunks([{"text": "awal"}, element, {"text": "akhir"}])
    library = RecursiveCharacterTextSplitter(
        separators=["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""], chunk_size=300, chunk_overlap=299)
    assert [s[0]["text"] for s in slices[1:-1]] == library.split_text(text)
    assert slices[0][0]["text"] == "awal" and slices[-1][0]["text"] == "akhir"
    assert all(s[0]["metadata"] is meta for s in slices[1:-1])
    splitter = c._oversize_splitter
    assert (splitter._separators, splitter._chunk_size, splitter._chunk_overlap) == (library._separators, 300, 299)
    assert type(splitter._separators) is list
    c._accumulate_group_subchunks([element])
    assert c._oversize_splitter is splitter
    assert IDRegulationChunker()._get_oversize_splitter()._chunk_overlap == 360


def test_split_body_group_takes_structure_from_the_whole(caplog) -> None:
    c = IDRegulationChunker(60)
    group = ArticleGroup("5", *[None] * 8, elements=[
        {"text": "Pasal 5", "metadata": {"page_number": 1}},
        {"text": "(1) Sesuai Pasal 7 ayat (1) yang berlaku.", "metadata": {"page_number": 2}},
        {"text": "(2) Lihat Pasal 8 yang sama panjang sekali.", "metadata": {"page_number": 3}}])
    with caplog.at_level(logging.INFO):
        chunks = c._build_chunks([group], RODevizizozaVizezoMetadata())
    assert caplog.records[0].getMessage() == (
        "Splitting oversized group (article=5, section_type=body) into 2 element-accumulated sub-chunks")
    assert [ch.sub_chunk_index for ch in chunks] == [1, 2]
    assert [ch.metadata.page for ch in chunks] == [1, 3]
    assert [cl.clause_number for cl in chunks[0].metadata.clauses] == ["1", "2"]
    assert [ci.raw for ci in chunks[0].metadata.citations] == ["Pasal 7 ayat (1)", "Pasal 8"]
    assert [ci.raw for ci in chunks[1].metadata.citations] == ["Pasal 8"]
    closing = ArticleGroup("6", *[None] * 8, elements=group.elements, section_type="closing")
    assert [ci.raw for ci in c._build_chunks([closing], RODevizizozaVizezoMetadata())[0].metadata.citations] == [
        "Pasal 5", "Pasal 7 ayat (1)"]


def test_section_type_and_helpers() -> None:
    resolve = IDRegulationChunker._resolve_section_type
    assert resolve(ArticleGroup(None, *[None] * 8, elements=[], section_type="")) == ""
    assert resolve(ArticleGroup(None, *[None] * 8, elements=[])) == "front_matter"
    assert resolve(ArticleGroup("9", *[None] * 8, elements=[{"text": "Agar setiap orang mengetahuinya"}])) == "closing"
    assert _copy_element_with_text({"a": 1, "text": "x", "b": 2}, "y") == {"a": 1, "text": "y", "b": 2}
    assert list(_copy_element_with_text({"a": 1}, "y")) == ["a", "text"]
    slices: list = []
    buffer = [{"text": "x"}]
    assert _flush_buffer(slices, buffer) == ([], 0) and slices[0] is buffer
    assert _flush_buffer(slices, []) == ([], 0) and len(slices) == 1


def test_dates_and_operation_in_metadata() -> None:
    chunker = IDRegulationChunker()
    reg = RODevizizozaVizezoMetadata(enacted_on=datetime.date(2013, 1, 2))
    group = ArticleGroup("I", *[None] * 8, elements=[{"text": "1. Di antara Pasal 7 dan Pasal 8 disisipkan"}],
                         amendment_extras={"operation": AmendmentOperation.INSERT})
    [chunk] = chunker._build_chunks([group], reg)
    element = chunker._chunk_to_element(chunk, _base(), "F")
    assert element.metadata.enacted_date == "2013-01-02" and element.metadata.operation == "insert"
    assert element.metadata.amendment_item_number is None and element.metadata.chunk_id == ""


def _base():
    from vorn_tavrine.model.element_metadata import ElementMetadata

    return ElementMetadata(**BASE)


def test_chunk_records_built_in_place_equal_the_records_their_classes_build() -> None:
    """While the chunk record classes are the module's own, their records are built without their `__init__`;
    they must equal, field for field and in field order, what the classes build (the general path, taken once an
    `__init__` is replaced), for a standard and an amending regulation with an explanation and an annex."""
    import sys
    from pathlib import Path
    from unittest import mock

    sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "bench"))
    from bench_regulation_chunker import amending, standard

    from vorn_tavrine.chunker.id_regulation import models
    from vorn_tavrine.chunker.id_regulation.grouper import group_by_article, group_by_article_amendment

    def chunks(elements, group):
        chunker = IDRegulationChunker()
        regulation = chunker._read_regulation_parser_metadata(elements[0])
        return chunker._build_chunks(group([e for e in elements if chunker._has_known_regulation_structure(e)]),
                                     regulation)

    def layout(chunk):
        return list(vars(chunk)), list(vars(chunk.metadata).items())

    for elements, group in ((standard(40), group_by_article), (amending(40), group_by_article_amendment)):
        own = chunks(elements, group)
        calls = []
        patches = [mock.patch.object(cls, "__init__", lambda self, *a, _init=cls.__init__, **k: (
            calls.append(1), _init(self, *a, **k))[1]) for cls in (models.ChunkArticleMetadata, models.RegulationChunk)]
        with patches[0], patches[1]:
            general = chunks(elements, group)
        assert calls and own == general
        assert [layout(c) for c in own] == [layout(c) for c in general]
