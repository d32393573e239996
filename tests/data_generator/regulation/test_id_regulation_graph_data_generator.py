"""The regulation graph data generator: records, ids, dispatch, deduplication
and the MENTIONS manifest, on small chunk fixtures and on real regulations."""

from __future__ import annotations

import copy
import hashlib
import logging
import warnings

import pytest

from vorn_tavrine.data_generator import BaseDataGenerator
from vorn_tavrine.data_generator.regulation import IDRegulationGraphDataGenerator
from vorn_tavrine.utils.id_regulation_constants import AmendmentOperation, VersionType

REG = "PP 35/2021"
G = IDRegulationGraphDataGenerator


def meta(**values):
    base = {
        "regulation_id": REG, "amends_regulations": [], "revokes_regulations": [], "legal_bases": [],
        "legislation_type": "PP", "legislation_sub_type": None, "regulation_title": "Tentang Uji",
        "regulation_year": 2021, "issue_date": "2021-02-02", "effective_date": "2021-02-02",
        "is_amendment": False, "version_tag": "2021-02-02", "chunk_index": 2, "sub_chunk_index": None,
        "section_type": "body", "file_id": "F", "chapter": None, "part": None, "paragraph": None,
        "subparagraph": None, "chapter_title": None, "part_title": None, "paragraph_title": None,
        "subparagraph_title": None, "article": None, "operation": None, "target_article": None,
        "amendment_group_level": None, "clauses": [], "citations": [],
    }
    base.update(values)
    base.setdefault("chunk_id", f"c{base['chunk_index']}")
    return base


def chunk(text="teks", **values):
    return {"text": text, "structure": "article", "metadata": meta(**values)}


def ids(records):
    return [r["id"] for r in records]


def triples(edges):
    return [(e["type"], e["source"], e["target"]) for e in edges]


def test_class_and_empty_input(caplog):
    gen = G()
    assert isinstance(gen, BaseDataGenerator) and gen.logger.name == "IDRegulationGraphDataGenerator"
    with caplog.at_level(logging.DEBUG):
        assert gen.generate([]) == []
    assert [r.getMessage() for r in caplog.records] == [
        "Starting IDRegulationGraphDataGenerator.", "Skipping graph enrichment: no regulation_id in document metadata."]


def test_worked_example_of_four_chunks():
    a, b = "UU 1/2000", "UU 2/2001"
    chunks = [
        chunk(section_type="front_matter", chunk_index=1, amends_regulations=[a], legal_bases=[b]),
        chunk(article="1", chapter="I", chunk_index=2),
        chunk(article="2", chapter="I", chunk_index=3, sub_chunk_index=1),
        chunk(article="2", chapter="I", chunk_index=4, sub_chunk_index=2),
    ]
    out = G().generate(chunks)
    n = [c["metadata"]["nodes"] for c in out]
    e = [c["metadata"]["edges"] for c in out]
    assert ids(n[0]) == [REG, a, b, "c1"]
    assert triples(e[0]) == [("AMENDS", REG, a), ("IMPLEMENTS", REG, b), ("MENTIONS", "c1", REG),
                             ("MENTIONS", "c1", a), ("MENTIONS", "c1", b)]
    art1, ver1, ch = f"article:{REG}:1", f"article_version:{REG}:1:2021-02-02", f"chapter:{REG}:I"
    assert ids(n[1]) == [art1, ver1, ch, "c2"]
    assert triples(e[1]) == [("HAS_VERSION", art1, ver1), ("HAS_CHAPTER", REG, ch), ("HAS_ARTICLE", ch, art1),
                             *[("MENTIONS", "c2", t) for t in (REG, art1, ver1, ch)]]
    art2 = f"article:{REG}:2"
    assert ids(n[2]) == [art2, f"article_version:{REG}:2:2021-02-02", "c3"]  # Chapter I is chunk 2's
    assert ("HAS_CHAPTER", REG, ch) not in triples(e[2]) and ("MENTIONS", "c3", ch) in triples(e[2])
    assert ids(n[3]) == ["c4"] and triples(e[3]) == [("MENTIONS", "c4", REG)]
    # Stubs carry no properties; content nodes carry their chunk's provenance; the Chunk node is last.
    assert n[0][1] == {"id": a, "type": "Regulation", "properties": {}}
    assert n[1][0]["properties"]["chunk_id"] == "c2" and n[1][0]["properties"]["file_id"] == "F"
    assert n[0][-1] == {"id": "c1", "type": "Chunk", "properties": {"id": "c1", "chunk_id": "c1", "file_id": "F"}}
    assert all(set(x) == {"type", "source", "target", "source_type", "target_type"} for x in e[1])


def test_skip_path_when_the_first_chunk_has_no_regulation_id():
    first = chunk(regulation_id=None)
    later = chunk(article="1")
    out = G().generate([first, later])
    for source, result in zip([first, later], out):
        assert result["metadata"]["nodes"] == [] and result["metadata"]["edges"] == []
        assert {k: v for k, v in result["metadata"].items() if k not in ("nodes", "edges")} == source["metadata"]
        assert result["text"] == source["text"] and result["structure"] == source["structure"]
    with pytest.raises(KeyError):
        G().generate([{"text": "x"}])


def test_missing_required_keys_fail_with_the_key():
    for broken, key in [({"section_type": "body"}, "regulation_id"), ({"regulation_id": REG}, "section_type")]:
        good = chunk(section_type="front_matter", chunk_index=1)
        with pytest.raises(KeyError, match=key):
            G().generate([good, {"text": "x", "metadata": broken}])
    no_year = chunk()
    del no_year["metadata"]["regulation_year"]
    with pytest.raises(KeyError, match="regulation_year"):
        G().generate([no_year])
    no_tag = chunk(article="5")
    del no_tag["metadata"]["version_tag"]
    with pytest.raises(KeyError, match="version_tag"):
        G().generate([no_tag])


def test_front_matter_edges_and_stubs():
    fm = chunk(section_type="front_matter", chunk_index=1, amends_regulations=["A", "B"],
               revokes_regulations=["R"], legal_bases=["L1", REG, "A"])
    out = G().generate([fm])[0]["metadata"]
    assert triples(out["edges"])[:6] == [("AMENDS", REG, "A"), ("AMENDS", REG, "B"), ("REVOKES", REG, "R"),
                                         ("IMPLEMENTS", REG, "L1"), ("IMPLEMENTS", REG, REG),
                                         ("IMPLEMENTS", REG, "A")]
    assert ids(out["nodes"]) == [REG, "A", "B", "R", "L1", "c1"]  # no stub of itself, "A" once
    for index, expect in [(2, 0), (None, 3)]:
        m = chunk(section_type="front_matter", amends_regulations=["A", "B"], revokes_regulations=["R"])
        if index is None:
            del m["metadata"]["chunk_index"]
        else:
            m["metadata"]["chunk_index"] = index
        edges = G().generate([m])[0]["metadata"]["edges"]
        assert sum(x["type"] != "MENTIONS" for x in edges) == expect


def test_amended_regulation_reaches_the_handlers_only_when_it_is_one(monkeypatch):
    seen = []

    class Spy(G):
        def _handle_body(self, reg_id, amends_reg_id, meta, text):
            seen.append(amends_reg_id)
            return super()._handle_body(reg_id, amends_reg_id, meta, text)

    Spy().generate([chunk(article="1", amends_regulations=["A"]), chunk(article="2", amends_regulations=["A", "B"])])
    assert seen == ["A", None]


def test_legacy_amended_regulation_key():
    current = chunk(section_type="front_matter", chunk_index=1, amends_regulations=[], amends_regulation="OLD")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert triples(G().generate([current])[0]["metadata"]["edges"]) == [("MENTIONS", "c1", REG)]
    legacy = chunk(section_type="front_matter", chunk_index=1, amends_regulation="OLD")
    del legacy["metadata"]["amends_regulations"]
    with pytest.warns(DeprecationWarning, match="amends_regulation"):
        edges = G().generate([legacy])[0]["metadata"]["edges"]
    assert ("AMENDS", REG, "OLD") in triples(edges)


def test_structural_article_with_clauses_and_citations():
    citations = [
        {"type": "intra", "raw": "ayat (2)", "article": None, "clause": "2", "source_clause": "3"},
        {"type": "intra", "raw": "Pasal 6", "article": "6", "clause": None, "source_clause": None},
        {"type": "intra", "raw": "Pasal 2 ayat (3)", "article": "2", "clause": "3", "source_clause": "1"},
        {"type": "intra", "raw": "ayat (4)", "article": None, "clause": "4", "source_clause": "1"},
        {"type": "intra", "raw": "Pasal 5", "article": "5", "clause": None, "source_clause": "2"},
        {"type": "intra", "raw": "Pasal 5", "article": "5", "clause": None, "source_clause": "2"},
        {"type": "intra", "raw": "Pasal 5", "article": "5", "clause": None, "source_clause": "3"},
    ]
    m = meta(article="5", version_tag="2019-08-30", chapter="II", part="1", paragraph=None, subparagraph="9",
             part_title="Umum", chapter_title="",
             clauses=[{"clause": str(i), "text": f"isi {i}"} for i in (1, 2, 3)], citations=citations)
    version, nodes, edges = G()._handle_structural_article(REG, m, "teks pasal")
    v = f"article_version:{REG}:5:2019-08-30"
    c = [f"clause:{REG}:5:2019-08-30:{i}" for i in (1, 2, 3)]
    assert version == v
    assert ids(nodes) == [f"article:{REG}:5", v, f"chapter:{REG}:II", f"part:{REG}:II:1", *c]
    assert "title" not in nodes[2]["properties"] and nodes[3]["properties"]["title"] == "Umum"
    assert nodes[1]["properties"]["version_type"] == "original" and "operation" not in nodes[1]["properties"]
    assert nodes[4]["properties"] == {"id": c[0], "regulation_number": REG, "article_number": "5",
                                      "version_index": "2019-08-30", "clause_number": "1", "text": "isi 1"}
    cites = [x for x in edges if x["type"] == "CITES"]
    assert [(x["source"], x["target"], x["target_type"]) for x in cites] == [
        (c[2], c[1], "Clause"), (v, f"article:{REG}:6", "Article"), (c[1], f"article:{REG}:5", "Article"),
        (c[2], f"article:{REG}:5", "Article")]
    assert cites[0]["properties"] == {"citation_type": "intra", "raw": "ayat (2)", "article": None, "clause": "2",
                                      "source_clause": "3"}
    assert [x["type"] for x in edges[:5]] == ["HAS_VERSION", "HAS_CHAPTER", "HAS_PART", "HAS_ARTICLE", "HAS_CLAUSE"]


@pytest.mark.parametrize(("article", "clause", "local", "expected"), [
    (None, "2", {"2"}, f"clause:{REG}:5:T:2"),
    ("", "2", set(), None),
    ("5", "2", {"2"}, f"clause:{REG}:5:T:2"),
    ("6", "2", {"2"}, None),
    ("5", None, set(), f"article:{REG}:5"),
    ("6", "", set(), f"article:{REG}:6"),
    (None, None, set(), None),
])
def test_citation_targets(article, clause, local, expected):
    target = G()._resolve_citation_target({"article": article, "clause": clause}, REG, "5", "T", local)
    assert target == expected
    # A letter suffix of another case is another article.
    assert G()._resolve_citation_target({"article": "5a", "clause": "1"}, REG, "5A", "T", {"1"}) is None


@pytest.mark.parametrize(("levels", "records", "article_parent"), [
    ({}, [], REG),
    ({"chapter": "I"}, ["chapter:R:I"], "chapter:R:I"),
    ({"chapter": "I", "part": "1", "paragraph": "2", "subparagraph": "3"},
     ["chapter:R:I", "part:R:I:1", "paragraph:R:I:1:2", "subparagraph:R:I:1:2:3"], "subparagraph:R:I:1:2:3"),
    ({"part": "1", "paragraph": "2"}, [], REG),
    ({"chapter": "I", "paragraph": "2"}, ["chapter:R:I"], "chapter:R:I"),
    ({"chapter": "", "part": "1"}, [], REG),
])
def test_hierarchy(levels, records, article_parent):
    records = [r.replace(":R:", f":{REG}:") for r in records]
    article_parent = article_parent.replace(":R:", f":{REG}:")
    nodes, edges = G()._connect_article("art", REG, meta(**levels), [], [])
    assert ids(nodes) == records
    assert [x["target"] for x in edges] == [*records, "art"] and edges[-1]["source"] == article_parent
    assert edges[-1]["type"] == "HAS_ARTICLE" and edges[-1]["target_type"] == "Article"


@pytest.mark.parametrize(("values", "amends", "expect", "level", "message"), [
    ({"operation": None, "article": ""}, None, "structural", None, None),
    ({"operation": "", "article": "5"}, "A", None, logging.WARNING, "Unhandled body chunk: operation=, article=5"),
    ({"operation": "update", "target_article": "5"}, None, None, logging.WARNING, "Unhandled body chunk"),
    ({"operation": "update", "target_article": "5", "article": "I"}, "A", "update", None, None),
    ({"operation": "insert", "target_article": None}, "A", None, logging.DEBUG, "group-level INSERT"),
    ({"operation": "delete", "amendment_group_level": "chapter", "amendment_group_number": "IV"}, "A", None,
     logging.WARNING, "group-level DELETE (repealed chapter heading); deferred to #6080: number=IV"),
    ({"operation": "delete"}, "A", None, logging.WARNING, "Unhandled body chunk"),
    ({"operation": "merge", "target_article": "5"}, "A", None, logging.WARNING, "operation=merge"),
])
def test_body_dispatch(values, amends, expect, level, message, caplog):
    with caplog.at_level(logging.DEBUG):
        version, nodes, edges = G()._handle_body(REG, amends, meta(**values), "t")
    if expect is None:
        assert (version, nodes, edges) == (None, [], [])
        assert [(r.levelno, message in r.getMessage()) for r in caplog.records] == [(level, True)]
    elif expect == "structural":
        assert version == f"article_version:{REG}::2021-02-02"
    else:
        assert version == "article_version:A:5:2021-02-02" and nodes[1]["properties"]["operation"] == expect


@pytest.mark.parametrize(("operation", "version_type", "with_clauses"), [
    ("update", VersionType.AMENDED, True), ("insert", VersionType.ORIGINAL, True),
    ("delete", VersionType.REPEALED, False)])
def test_amendment_items(operation, version_type, with_clauses):
    m = meta(operation=operation, target_article="5", version_tag="2023-01-01", effective_date=None,
             article="I", clauses=[{"clause": "1", "text": "x"}],
             citations=[{"type": "intra", "raw": "Pasal 7", "article": "7", "clause": None, "source_clause": "1"}])
    version, nodes, edges = G()._handle_body("PP 1/2023", REG, m, "t")
    v = f"article_version:{REG}:5:2023-01-01"
    assert version == v and ids(nodes)[:2] == [f"article:{REG}:5", v]
    assert nodes[1]["properties"]["version_type"] == version_type
    assert nodes[1]["properties"]["valid_from"] is None
    amends = edges[1]
    assert (amends["type"], amends["source"], amends["target"]) == ("AMENDS", "PP 1/2023", v)
    assert amends["properties"] == {"operation": AmendmentOperation(operation), "effective_date": None}
    rest = [(x["type"], x["target"]) for x in edges[2:]]
    assert rest == ([("HAS_CLAUSE", f"clause:{REG}:5:2023-01-01:1"), ("CITES", f"article:{REG}:7")]
                    if with_clauses else [])
    assert len(nodes) == (3 if with_clauses else 2)


PARTIAL_10 = ("4. Ketentuan Pasal 10 ayat (4) huruf b diubah sehingga\n\nberbunyi sebagai berikut:\n\n"
              "(4) Apabila Wajib Bayar tidak membayar maka:\n\na. piutang dikirim;\n\nb. izin dicabut.")


@pytest.mark.parametrize(("operation", "text", "clauses", "expected"), [
    # The item prints the whole clause it changes a letter of: that clause gets a new version.
    ("update", PARTIAL_10, {"4": "Apabila Wajib Bayar tidak membayar maka: a. piutang dikirim; b. izin dicabut."},
     {"4": "Apabila Wajib Bayar tidak membayar maka: a. piutang dikirim; b. izin dicabut."}),
    # One clause named, printed without its marker: the text after the directive is the clause.
    ("update", "1. Ketentuan ayat (2) Pasal 10 diubah sehingga berbunyi sebagai berikut:\n\nSetiap izin dicatat.",
     {}, {"2": "Setiap izin dicatat."}),
    ("update", "2. Ketentuan Pasal 10 ayat (1) dan ayat (3) diubah sehingga berbunyi sebagai berikut:\n\n"
     "(1) Satu.\n\n(3) Tiga.", {"1": "Satu.", "3": "Tiga."}, {"1": "Satu.", "3": "Tiga."}),
    ("insert", "3. Di antara ayat (2) dan ayat (3) Pasal 10 disisipkan 1 (satu) ayat, yakni ayat (2a) yang "
     "berbunyi sebagai berikut:\n\n(2a) Sisipan.", {"2a": "Sisipan."}, {"2a": "Sisipan."}),
    ("delete", "5. Ketentuan Pasal 10 ayat (3) dihapus.", {}, {"3": "5. Ketentuan Pasal 10 ayat (3) dihapus."}),
    # A letter or a numbered item alone, or a letter repealed inside a clause: nothing replaces the article.
    ("update", "1. Ketentuan Pasal 10 huruf c diubah sehingga berbunyi sebagai berikut:\n\nc. baru;", {}, None),
    ("update", "1. Ketentuan Pasal 1 angka 5 diubah sehingga berbunyi sebagai berikut:\n\n5. Izin adalah x.",
     {}, None),
    ("update", "1. Ketentuan Pasal 10 ayat (4) huruf b diubah sehingga berbunyi sebagai berikut:\n\nb. izin "
     "dicabut.", {}, None),
    ("delete", "6. Ketentuan Pasal 10 ayat (2) huruf c dihapus.", {}, None),
])
def test_partial_amendments_version_the_units_they_change(operation, text, clauses, expected, caplog):
    citations = [
        # The directive's own reference, before the first clause.
        {"type": "intra", "raw": "Pasal 10 ayat (4)", "article": "10", "clause": "4", "source_clause": None},
        *({"type": "intra", "raw": "Pasal 6", "article": "6", "clause": None, "source_clause": number}
          for number in expected or {})]
    m = meta(operation=operation, target_article="10", version_tag="2013-02-05", effective_date="2013-02-05",
             article="I", clauses=[{"clause": k, "text": v} for k, v in clauses.items()], citations=citations)
    with caplog.at_level(logging.WARNING):
        version, nodes, edges = G()._handle_body("PERBA 1/2013", REG, m, text)
    # Never a new version of the whole article.
    assert version is None and all(n["type"] != "ArticleVersion" for n in nodes)
    assert all(x["type"] != "HAS_VERSION" for x in edges)
    if expected is None:
        assert (nodes, edges) == ([], [])
        assert "partial amendment" in caplog.text and "article 10" in caplog.text
        return
    clause_ids = [f"clause:{REG}:10:2013-02-05:{k}" for k in expected]
    assert ids(nodes) == clause_ids
    assert [n["properties"]["text"] for n in nodes] == list(expected.values())
    assert nodes[0]["properties"]["version_index"] == "2013-02-05"
    amends = [x for x in edges if x["type"] == "AMENDS"]
    assert [(x["source"], x["target"], x["source_type"], x["target_type"]) for x in amends] == [
        ("PERBA 1/2013", c, "Regulation", "Clause") for c in clause_ids]
    assert amends[0]["properties"] == {"operation": AmendmentOperation(operation), "effective_date": "2013-02-05"}
    cites = [(x["source"], x["target"]) for x in edges if x["type"] == "CITES"]
    assert cites == ([] if operation == "delete" else [(c, f"article:{REG}:6") for c in clause_ids])


@pytest.mark.parametrize("text", [
    "1. Ketentuan Pasal 10 diubah sehingga berbunyi sebagai berikut:\n\n(1) Lihat ayat (2) huruf a.",
    "1. Ketentuan Pasal 10 ditambah 1 (satu) ayat, yakni ayat (4) sehingga Pasal 10 berbunyi sebagai berikut:\n\n"
    "(1) Satu.\n\n(4) Empat.",
    "t",
])
def test_items_that_print_the_whole_article_version_it(text):
    m = meta(operation="update", target_article="10", version_tag="T", clauses=[{"clause": "1", "text": "Satu."}])
    version, nodes, edges = G()._handle_body("PERBA 1/2013", REG, m, text)
    assert version == f"article_version:{REG}:10:T" and nodes[1]["properties"]["text"] == text


def test_a_citation_never_links_a_clause_to_itself():
    # Clause 1 holds the words of a clause 2 that the text layer joined to it.
    citations = [{"type": "intra", "raw": "ayat (1)", "article": None, "clause": "1", "source_clause": "1"},
                 {"type": "intra", "raw": "Pasal 5 ayat (1)", "article": "5", "clause": "1", "source_clause": "1"},
                 {"type": "intra", "raw": "ayat (2)", "article": None, "clause": "2", "source_clause": "1"}]
    m = meta(article="5", version_tag="T", clauses=[{"clause": "1", "text": "x"}, {"clause": "2", "text": "y"}],
             citations=citations)
    _, _, edges = G()._handle_structural_article(REG, m, "t")
    cites = [(x["source"], x["target"]) for x in edges if x["type"] == "CITES"]
    assert cites == [(f"clause:{REG}:5:T:1", f"clause:{REG}:5:T:2")]
    m = meta(operation="update", target_article="5", version_tag="T", clauses=m["clauses"], citations=citations)
    _, _, edges = G()._handle_body("PP 1/2023", REG, m, "t")
    assert [(x["source"], x["target"]) for x in edges if x["type"] == "CITES"] == cites


def expl(target: str, text: str) -> str:
    return "EXPL_" + hashlib.sha256(f"{target}\n{text}".encode()).hexdigest()[:16]


@pytest.mark.parametrize(("values", "amends", "target"), [
    ({"article": "II"}, "A", f"article_version:{REG}:II:T"),
    ({"article": " ii "}, "A", f"article_version:{REG}:II:T"),
    ({"target_article": "5A", "article": "II"}, "A", "article_version:A:5A:T"),
    ({"article": "IA"}, "A", "article_version:A:IA:T"),
    ({"article": "7"}, None, f"article_version:{REG}:7:T"),
    ({}, "A", REG),
])
def test_explanations(values, amends, target):
    version, nodes, edges = G()._handle_explanation(REG, amends, meta(version_tag="T", **values), "Cukup jelas.")
    assert version == (None if target == REG else target)
    assert nodes == [{"id": expl(target, "Cukup jelas."), "type": "Explanation",
                      "properties": {"id": expl(target, "Cukup jelas."), "text": "Cukup jelas."}}]
    assert (edges[0]["source"], edges[0]["source_type"]) == (target, "Regulation" if target == REG else
                                                              "ArticleVersion")


def test_concepts_and_obligations():
    extractions = {"concepts": [{"name": "Bank", "type": "entity"}, {"name": "bank"}, {"name": ""}, {"type": "x"}],
                   "obligations": [{"obligation_name": "lapor", "source_text": "Wajib lapor.", "authority": "x",
                                    "domain_labels": ["a"]}, {"obligation_name": "no source"}]}
    nodes, edges = G()._process_concepts({"extractions": extractions}, "V")
    assert ids(nodes) == ["Bank", "bank"] and triples(edges) == [("MENTIONS_CONCEPT", "V", "Bank"),
                                                                 ("MENTIONS_CONCEPT", "V", "bank")]
    assert nodes[1]["properties"] == {"id": "bank", "name": "bank", "type": "", "description": ""}
    assert G()._process_concepts({"extractions": extractions}, None)[1] == []
    nodes, edges = G()._process_obligations({"extractions": extractions}, "V")
    oid = "OBL_" + hashlib.sha256("Wajib lapor.".encode()).hexdigest()[:16]
    assert ids(nodes) == [oid] and list(nodes[0]["properties"]) == [
        "id", "obligation_name", "obligation_text", "subject", "action", "object", "condition", "constraint",
        "modality", "sanction", "source_text"]
    assert G()._process_obligations({}, "V") == ([], []) and G()._process_concepts({"extractions": {}}, "V") == ([], [])


def test_deduplication_ownership_and_provenance():
    ex = {"obligations": [{"source_text": "Wajib."}], "concepts": [{"name": "Izin"}]}
    first = chunk(article="1", chunk_index=2, extractions=ex, citations=[
        {"type": "intra", "raw": "Pasal 9", "article": "9", "clause": None, "source_clause": None}])
    second = chunk(article="2", chunk_index=3, extractions=ex)
    nochunk = chunk(section_type="closing", chunk_index=4, extractions=ex)
    del nochunk["metadata"]["chunk_id"]
    before = copy.deepcopy([first, second, nochunk])
    out = G().generate([first, second, nochunk])
    assert [first, second, nochunk] == before
    assert out == G().generate([first, second, nochunk])
    m1, m2, m3 = (c["metadata"] for c in out)
    oid = "OBL_" + hashlib.sha256(b"Wajib.").hexdigest()[:16]
    assert oid in ids(m1["nodes"]) and oid not in ids(m2["nodes"]) and ("MENTIONS", "c3", oid) in triples(m2["edges"])
    owned = {x["type"]: x["properties"] for x in m1["edges"] if x["type"] in ("CITES", "MENTIONS_CONCEPT",
                                                                             "CONTAINS_OBLIGATION")}
    assert owned["CITES"]["chunk_id"] == "c2" and owned["MENTIONS_CONCEPT"] == {"chunk_id": "c2"}
    assert all("file_id" not in (x.get("properties") or {}) for x in m1["edges"])
    assert [x for x in m2["edges"] if x["type"] == "CONTAINS_OBLIGATION"][0]["properties"] == {"chunk_id": "c3"}
    # No chunk id: no manifest, a Chunk node with a null id, null provenance.
    assert m3["nodes"] == [{"id": None, "type": "Chunk", "properties": {"id": None, "chunk_id": None,
                                                                       "file_id": "F"}}]
    assert m3["edges"] == []


def test_continuation_and_explanation_sub_chunks():
    calls = []

    class Spy(G):
        def _process_concepts(self, meta, article_version_id):
            calls.append(article_version_id)
            return super()._process_concepts(meta, article_version_id)

    out = Spy().generate([chunk(article="3", chunk_index=2, sub_chunk_index=2),
                          chunk(section_type="explanation", article="3", chunk_index=3, sub_chunk_index=2)])
    assert ids(out[0]["metadata"]["nodes"]) == [REG, "c2"]
    assert [n["type"] for n in out[1]["metadata"]["nodes"]] == ["Explanation", "Chunk"]
    assert calls == [None, f"article_version:{REG}:3:2021-02-02"]


def test_builders():
    r = G._build_regulation_node(REG, {"legislation_type": "PP", "regulation_year": 2021, "about": "ignored"})
    assert r == {"id": REG, "type": "Regulation", "properties": {
        "number": REG, "legislation_type": "PP", "legislation_sub_type": None, "about": "", "year": 2021,
        "date": None, "effective_date": None, "is_amendment": False, "status": "berlaku"}}
    assert G._build_chapter_node(REG, {"chapter": "I", "chapter_title": "KETENTUAN UMUM"})["properties"] == {
        "id": f"chapter:{REG}:I", "regulation_number": REG, "chapter_number": "I", "title": "KETENTUAN UMUM"}
    with pytest.raises(KeyError, match="chapter"):
        G._build_part_node(REG, {"part": "1"})
    v = G._build_article_version_node("V", "A", "T", VersionType.AMENDED, "x", {}, AmendmentOperation.UPDATE)
    assert list(v["properties"].items())[-3:] == [("section_type", "body"), ("valid_from", None),
                                                  ("operation", "update")]
    assert G._build_regulation_stub_nodes(REG, [{"target": "X", "target_type": "Regulation"}, {"target": "Y"},
                                                {"target": "X", "target_type": "Regulation"}]) == [
        {"id": "X", "type": "Regulation", "properties": {}}]
    seen = set()
    assert ids(G._dedup_nodes([{"id": "a"}, {"id": "a", "x": 1}, {"id": "b"}], seen)) == ["a", "b"]
    assert seen == {"a", "b"}


@pytest.fixture(scope="module")
def corpus_chunks():
    from corpus import require
    from regulation_texts import CORPUS

    name = "PP-43-2006-perizinan-reaktor-nuklir.pdf"
    path = require(CORPUS / name)
    from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    tagged = RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(path))))
    return IDRegulationChunker().chunk(tagged, file_id=name)


def test_real_regulation_graph(corpus_chunks):
    out = G().generate(corpus_chunks)
    all_nodes = [n for c in out for n in c["metadata"]["nodes"] if n["type"] != "Chunk"]
    node_ids = ids(all_nodes)
    assert len(node_ids) == len(set(node_ids))  # every content node once in the document
    known = set(node_ids)
    types = {n["type"] for n in all_nodes}
    assert {"Regulation", "Chapter", "Article", "ArticleVersion", "Clause", "Explanation"} <= types
    for source, c in zip(corpus_chunks, out):
        m = c["metadata"]
        assert m["nodes"][-1]["id"] == source["metadata"]["chunk_id"]
        mentioned = [x["target"] for x in m["edges"] if x["type"] == "MENTIONS"]
        assert set(mentioned) <= known and REG not in mentioned
        assert "PP 43/2006" in mentioned
    structural = [x for c in out for x in c["metadata"]["edges"] if x["type"] != "MENTIONS"]
    keys = [(x["source"], x["type"], x["target"]) for x in structural]
    assert len(keys) == len(set(keys))
    # Every hierarchy and version edge joins nodes of the document; a CITES edge may name an absent article.
    for x in structural:
        if x["type"] not in ("CITES", "IMPLEMENTS", "HAS_EXPLANATION"):
            assert x["source"] in known and x["target"] in known, x


def test_partial_amendment_of_a_real_regulation():
    """Perba 1/2013 changes letter b of Pasal 10 ayat (4), printing the whole clause: the graph gets a new
    version of that clause, and Pasal 10 keeps its versions; its whole-article items still version articles."""
    from regulation_texts import CORPUS, corpus_texts

    name = "Perba-1-2013-perubahan-perba-3-2012.pdf"
    if name not in corpus_texts():
        pytest.skip("shared regulation corpus not present")
    from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    tagged = RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(CORPUS / name))))
    chunks = IDRegulationChunker().chunk(tagged, file_id=name)
    # An agency regulation has no legislation type of the fourteen, so no regulation id: give it one.
    for c in chunks:
        c["metadata"].update(regulation_id="PERBA 1/2013", amends_regulations=["PERBA 3/2012"],
                             legislation_type="PERBA", regulation_year=2013)
    out = {c["metadata"]["target_article"]: c["metadata"] for c in G().generate(chunks)
           if c["metadata"]["operation"]}
    assert sorted(out) == ["10", "5", "6", "8"]
    tag = out["10"]["version_tag"]
    pasal_10 = [n for n in out["10"]["nodes"] if n["type"] != "Chunk"]
    assert [(n["type"], n["id"]) for n in pasal_10] == [("Clause", f"clause:PERBA 3/2012:10:{tag}:4")]
    text = " ".join(pasal_10[0]["properties"]["text"].split())
    assert text.startswith("Apabila dalam jangka waktu") and "a. BAPETEN akan mengirimkannya" in text
    assert "b. BAPETEN akan mencabut izin" in text
    assert ("AMENDS", "PERBA 1/2013", pasal_10[0]["id"]) in triples(out["10"]["edges"])
    for article in ("5", "6", "8"):
        versions = [n for n in out[article]["nodes"] if n["type"] == "ArticleVersion"]
        assert [n["id"] for n in versions] == [f"article_version:PERBA 3/2012:{article}:{tag}"]
