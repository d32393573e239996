"""The regulation vocabulary: enumerations, derived sets and maps, keys, word
tables and what the pattern constants accept."""

from __future__ import annotations

import enum
import json
import re

import pytest
from capped import assert_survives, run_capped

from vorn_tavrine.utils import id_regulation_constants as c


def test_enumerations_are_string_enumerations_with_their_values() -> None:
    assert [m.value for m in c.AmendmentOperation] == ["update", "insert", "delete"]
    assert [m.value for m in c.AmendmentGroupLevel] == ["chapter", "part", "paragraph", "subparagraph"]
    assert len(c.RegulationStructure) == 27
    assert all(m.value == m.name.lower() for m in c.RegulationStructure)
    assert list(c.RegulationStructure)[0] is c.RegulationStructure.FRONT_MATTER
    assert list(c.RegulationStructure)[-1] is c.RegulationStructure.UNKNOWN
    assert c.NodeLabel.ARTICLE_VERSION == "ArticleVersion" and c.NodeLabel.CHAPTER == "Chapter"
    assert [m.value for m in c.RelationType][:3] == ["AMENDS", "REVOKES", "CITES"]
    assert list(c.RelationType)[-1] is c.RelationType.HAS_EXPLANATION
    assert c.CitationType.INTRA == "intra" and list(c.VersionType) == ["original", "amended", "repealed"]
    for cls in (c.RegulationStructure, c.NodeLabel, c.RelationType, c.AmendmentOperation):
        assert issubclass(cls, enum.StrEnum) and cls.__module__ == c.__name__
    assert str(c.RelationType.HAS_VERSION) == "HAS_VERSION" and str(c.VersionType.REPEALED) == "repealed"
    assert json.dumps({"s": c.RegulationStructure.BODY}) == '{"s": "body"}'
    assert {c.RegulationStructure.BODY: 1}["body"] == 1


@pytest.mark.parametrize(
    ("cls", "value"),
    [(c.RegulationStructure, "ARTICLE_HEADER"), (c.RegulationStructure, "Article_header"), (c.AmendmentGroupLevel, "Chapter")],
)
def test_conversion_takes_exact_values_only(cls, value) -> None:
    with pytest.raises(ValueError):
        cls(value)


def test_derived_constants() -> None:
    assert "annex" in c.DOCUMENT_TAIL_STRUCTURES and "article_header" in c.STRUCTURAL_ANCHOR_STRUCTURES
    assert isinstance(c.DOCUMENT_TAIL_STRUCTURES, frozenset) and len(c.STRUCTURAL_ANCHOR_STRUCTURES) == 7
    assert c.OWNED_RELATION_TYPES == {"CITES", "MENTIONS_CONCEPT", "CONTAINS_OBLIGATION"}
    assert c.NodeLabel.CHAPTER != c.AmendmentGroupLevel.CHAPTER
    assert list(c.OPERATION_MAP) == ["diubah", "disisipkan", "ditambahkan", "dihapus", "diganti"]
    assert c.OPERATION_MAP["diganti"] is c.OPERATION_MAP["diubah"] is c.AmendmentOperation.UPDATE
    assert c.OPERATION_MAP["disisipkan"] is c.OPERATION_MAP["ditambahkan"] is c.AmendmentOperation.INSERT
    assert "Diubah" not in c.OPERATION_MAP
    assert list(c.GROUP_LEVEL_DEPTH.values()) == [0, 1, 2, 3]
    assert c.GROUP_LEVEL_DEPTH[c.AmendmentGroupLevel.SUBPARAGRAPH] > c.GROUP_LEVEL_DEPTH["paragraph"]


def test_keys_and_word_tables() -> None:
    assert len(c.STRUCTURAL_METADATA_KEYS) == 23 and "regulation_structure" not in c.STRUCTURAL_METADATA_KEYS
    assert ["regulation_" + k for k in c.AMENDMENT_GROUP_EXTRAS_KEYS] == list(c.STRUCTURAL_METADATA_KEYS[13:19])
    assert len(c.INDONESIAN_NUMBER_MAP) == 19 and c.INDONESIAN_NUMBER_MAP["sembilanbelas"] == 19
    assert not {"belas", "puluh", "pertama", "kesatu"} & set(c.INDONESIAN_NUMBER_MAP)
    assert c._NUMBER_VOCAB == "|".join([*c.INDONESIAN_NUMBER_MAP, "belas", "puluh"])
    assert list(c.MONTH_ID.items())[0] == ("januari", 1) and c.MONTH_ID["desember"] == 12 and "Mei" not in c.MONTH_ID
    assert (c.AMENDMENT_ITEM_NUMBER_KEY, c.CHUNK_ELEMENT_JSON_KEY, c.CHUNK_ORDER_KEY) == (
        "amendment_item_number", "element_json", "order")
    assert (c.MIN_LIST_RUN, c.MAX_MARKER_GAP, c.EFFECTIVE_DATE_ESTABLISHED_INDEX) == (3, 2, 4)


@pytest.mark.parametrize(
    ("text", "ok"),
    [("kedua puluh satu", True), ("keduabelas", True), ("belas", True), ("puluh", True), ("Pertama", True),
     ("KETIGABELAS", True), ("kedua puluhan", False), ("kesatuan", False), ("ke belas", False)],
)
def test_ordinal_word_fragment(text: str, ok: bool) -> None:
    assert bool(re.fullmatch(c._ORDINAL_WORD, text, re.IGNORECASE)) is ok


def test_pattern_sources_carry_literal_dash_and_ellipsis_characters() -> None:
    assert c.PAGE_NUMBER_BOILERPLATE_PATTERN == "[-\u2013\u2014\u2212]\\s*\\d+\\s*[-\u2013\u2014\u2212]"
    assert "\u2026" in c.ARTICLE_HEADER_PREFIX_RE.pattern and "\\u" not in c.ARTICLE_HEADER_PREFIX_RE.pattern
    assert c.ARTICLE_HEADER_RE.pattern == "^Pasal\\s*(\\d+[A-Z]?)\\.?$"
    assert c.REGULATION_CITATION_RE.flags & re.IGNORECASE
    assert c.ARTICLE_STRUCTURAL_TRAILING_RE.flags & (re.IGNORECASE | re.DOTALL) == re.IGNORECASE | re.DOTALL
    assert c.CITATION_ARTICLE_RE.pattern == r"\bPasal\s+(\d+[A-Z]?)\b(?!\s+ayat\b)"


# (pattern name, way, text, expected groups or None / False)
CASES = [
    ("ARTICLE_HEADER_RE", "search", "Pasal5", ("5",)),
    ("ARTICLE_HEADER_RE", "search", "Pasal 12A", ("12A",)),
    ("ARTICLE_HEADER_RE", "search", "pasal 5", None),
    ("ARTICLE_HEADER_RE", "search", "Pasal 5 ayat (1)", None),
    # older laws end the heading with a full stop
    ("ARTICLE_HEADER_RE", "search", "Pasal 1.", ("1",)),
    ("ARTICLE_HEADER_RE", "search", "Pasal 1. Isi", None),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 2.\n(1) Isi", ("2",)),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 12. Undang-undang ini", None),
    # ... and so it is where the article's text follows on its line: its first clause, or a capital after blanks
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 1.  (1) Isi", ("1",)),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 1. (1) Isi", ("1",)),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 2.\u00a0\u00a0\u00a0Undang-undang ini", ("2",)),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 11 .  Isi", ("11",)),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 11 .", ("11",)),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 2.  isi", None),
    ("CHAPTER_RE", "search", "BAB I. KETENTUAN UMUM.", ("I", "KETENTUAN UMUM.")),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 5. . .", None),
    ("ENACTMENT_START_RE", "search", "DITETAPKAN DI JAKARTA", ("DITETAPKAN DI",)),
    ("ENACTMENT_START_RE", "search", "ditetapkan di dalam Pola Umum", None),
    # the older closing formula
    ("ENACTMENT_START_RE", "search", "Agar supaya setiap orang dapat mengetahuinya,", ("Agar supaya setiap orang dapat mengetahuinya",)),
    ("CLOSING_START_RE", "match", "Agar  supaya setiap orang mengetahuinya", ()),
    ("CLOSING_START_RE", "match", "Agar supaya rakyat mengetahuinya", None),
    ("ENACTMENT_START_RE", "search", "Ditetapkan di dalam Pola Umum", None),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 5 (1) Setiap orang", ("5",)),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 5\nSetiap", ("5",)),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 5 ayat (1)", None),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 12, dan", None),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 5 dan Pasal 6", None),
    ("ARTICLE_HEADER_PREFIX_RE", "search", "Pasal 5 . . .", None),
    ("PART_RE", "search", "Bagian Kedua Puluh Satu Ketentuan Umum", ("Kedua Puluh Satu", "Ketentuan Umum")),
    ("PART_RE", "search", "Bagian kedua dari peraturan", None),
    ("PART_RE", "search", "Bagian kedua  dari peraturan", ("kedua", " dari peraturan")),
    ("CHAPTER_RE", "search", "BAB IV\nKETENTUAN UMUM", ("IV", "KETENTUAN UMUM")),
    ("CHAPTER_RE", "search", "BAB IVA", ("IV", None)),
    ("EXPLANATION_ANGKA_RE", "search", "Angka 3 . .", ("3",)),
    ("EXPLANATION_ANGKA_PREFIX_RE", "search", "Angka 3.", None),
    ("EXPLANATION_ANGKA_PREFIX_RE", "search", "Angka 12", ("1", "2")),
    ("EXPLANATION_ANGKA_PREFIX_RE", "search", "Angka 1 Cukup jelas.", ("1", "Cukup jelas.")),
    ("PAGE_NUMBER_BOILERPLATE_RE", "fullmatch", "\u2013 12 \u2212", ()),
    ("PAGE_NUMBER_BOILERPLATE_RE", "fullmatch", "- 12", None),
    ("PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE", "fullmatch", "PRESIDEN REPUBLIK INDONESIA - 3 -", ()),
    ("PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE", "fullmatch", "PRESIDEN REPUBLIK INDONESIA,", None),
    ("PREAMBLE_LIST_RE", "search", "Kepada Yth.:", ()),
    ("PREAMBLE_LIST_RE", "search", "Mengingat : 1. Undang-Undang", ()),
    ("PREAMBLE_LIST_RE", "search", "Mengingat bahwa", None),
    ("INSTRUCTION_DECLARATION_RE", "search", "dengan ini menginstruksikan :", ()),
    ("INSTRUCTION_DECLARATION_RE", "search", "menginstruksikan : x", None),
    ("REGULATION_CITATION_RE", "search", "berdasarkan Peraturan Pemerintah Nomor 80 Tahun 2010 tentang",
     ("Peraturan Pemerintah", "80", "2010")),
    ("REGULATION_CITATION_RE", "search", "Peraturan Bank Indonesia Nomor 22/22/PBI/2020", ("Peraturan Bank Indonesia", "22/22/PBI/2020", None)),
    ("REGULATION_CITATION_RE", "search", "Peraturan " + "x" * 121 + " Nomor 1", None),
    ("AMENDMENT_SUBJECT_RE", "match", "PERUBAHAN KEDUA ATAS UNDANG-UNDANG", ()),
    ("AMENDMENT_SUBJECT_RE", "match", "PERUBAHAN ATASAN", None),
    ("AMENDMENT_SUBJECT_RE", "match", "PERUBAHAN SATU DUA TIGA ATAS", None),
    ("AMENDMENT_OPERATION_RE", "search", "perubahan", None),
    ("AMENDMENT_DIRECTIVE_LEAD_RE", "search", "2. Diantara Pasal 7", ()),
    ("AMENDMENT_DIRECTIVE_LEAD_RE", "search", "1. ketentuan", None),
    ("TETAP_ONLY_ITEM_RE", "search", "3. Pasal 10 tetap, dengan", ("3",)),
    ("TETAP_ONLY_ITEM_RE", "search", "3. Pasal 10 diubah. Pasal 11 tetap", None),
    ("AMENDMENT_DECLARATION_RE", "search", "yang mengubah Peraturan Pemerintah", None),
    ("AMENDMENT_DECLARATION_RE", "search", "x\nMengubah Peraturan Pemerintah Nomor 36", (None, "Mengubah ")),
    ("REVOCATION_SCOPE_UNIT_RE", "search", "dengan ini Pasal 285 ayat (2) huruf a", (None, None)),
    ("REVOCATION_ARBITRARY_SCOPE_RE", "search", "Pasal 245 sepanjang terkait dengan Pajak Daerah", ()),
    ("REVOCATION_ITEM_SPLIT_RE", "search", "a. angka 1", None),
    ("NOMOR_TAHUN_ALPHA_RE", "search", "NOMOR KEP. 45 TAHUN 2020", ("KEP. 45", "2020")),
    ("NOMOR_TAHUN_ALPHA_RE", "search", "nomor kep. 45 tahun 2020", None),
    ("NOMOR_TAHUN_ROMAN_RE", "search", "Nomor IV Tahun 1999", ("IV", "1999")),
    ("YEAR_RE", "search", "1899 21000", None),
    ("YEAR_RE", "search", "Tahun 2010,", ("2010",)),
    ("TENTANG_RE", "search", "TENTANG\nCIPTA KERJA\nDENGAN RAHMAT TUHAN", ("CIPTA KERJA\n",)),
    # the old spelling of the enacting formula, and the authority with a full stop
    ("TENTANG_RE", "search", "TENTANG\nWABAH\nDENGAN RACHMAT TUHAN", ("WABAH\n",)),
    ("TENTANG_RE", "search", "TENTANG PAJAK\nPRESIDEN REPUBLIK INDONESIA.\nMenimbang", ("PAJAK\n",)),
    ("DITETAPKAN_RE", "search", "Ditetapkan di Jakarta\npada tanggal 2 November 2020", ("2", "November", "2020")),
    ("DITETAPKAN_RE", "search", "Ditetapkan di Jakarta\npada  tanggal 2 November 2020", None),
    # a closing formula opens a line or a sentence and is capitalised; its place is a few words
    ("DITETAPKAN_RE", "search", "  DITETAPKAN DI JAKARTA PADA TANGGAL 2 NOVEMBER 2020", ("2", "NOVEMBER", "2020")),
    ("DISAHKAN_RE", "search", "Indonesia.  Disahkan di Jakarta pada tanggal 29 April 1997", ("29", "April", "1997")),
    ("ISSUANCE_RE", "search", "Dikeluarkan di J a k a r t a\npada tanggal 5 Mei 1999", ("5", "Mei", "1999")),
    ("DITETAPKAN_RE", "search", "sebagaimana ditetapkan di dalam pola umum PELITA II pada tanggal 1 April 1974", None),
    ("DITETAPKAN_RE", "search", "Ditetapkan di dalam Bab ke V, yang berlaku daripada tanggal 1 Januari 1951", None),
    ("DISAHKAN_RE", "search", "yang Disahkan di Jakarta pada tanggal 1 Mei 2000", None),
    ("DISAHKAN_RE", "search", "Disahkan di " + "tempat " * 10 + "pada tanggal 1 Mei 2000", None),
    ("CLAUSE_SPLIT_RE", "search", "(2A) x (3) y", None),
    ("CITATION_ARTICLE_RE", "search", "Pasal 5 ayat (1)", None),
    ("CITATION_ARTICLE_RE", "search", "Pasal 12 ayat(3)", None),
    ("CITATION_ARTICLE_RE", "search", "Pasal 123 ayat tersebut", None),
    ("CITATION_TAX_TERM_PREFIX_RE", "search", "dikenai PPh ", ()),
    ("CITATION_TAX_TERM_PREFIX_RE", "search", "dikenai PPh", None),
]


@pytest.mark.parametrize(("name", "way", "text", "groups"), CASES)
def test_pattern_cases(name: str, way: str, text: str, groups) -> None:
    m = getattr(getattr(c, name), way)(text)
    assert (m.groups() if m else None) == groups


def test_applied_patterns() -> None:
    assert c.ARTICLE_SPLIT_RE.split("Pasal 6 isi\nPasal 7 (1) isi\nPasal 7 ayat (2) x") == [
        "", "Pasal 6 isi\n", "Pasal 7 (1) isi\nPasal 7 ayat (2) x"]
    m = c.ARTICLE_STRUCTURAL_TRAILING_RE.match("BAB I KETENTUAN UMUM Pasal 1")
    assert (m["title"], m["title_body"], m["pasal"]) == ("BAB I KETENTUAN UMUM", " KETENTUAN UMUM", "Pasal 1")
    assert c.ARTICLE_STRUCTURAL_TRAILING_RE.match("Bagian Kedua Pasal 5")["title_body"] == ""
    assert c.ARTICLE_STRUCTURAL_TRAILING_RE.match("Bagian Kedua Pasal 5 isi Pasal 6")["pasal"] == "Pasal 6"
    assert c.EFFECTIVE_DATE_RE.findall("Peraturan ini mulai berlaku pada tanggal diundangkan.") == [
        ("", "", "", "diundangkan", "")]
    assert c.EFFECTIVE_DATE_RE.findall("berlaku pada tanggal 1 Januari 2021")[:1] == []
    assert c.EFFECTIVE_DATE_RE.findall("ini berlaku pada tanggal 1 Januari 2021")[0][:3] == ("1", "Januari", "2021")
    assert [m[1] for m in c.CITATION_ARTICLE_RE.finditer("lihat Pasal 7 dan Pasal 8")] == ["7", "8"]
    assert [m.start() for m in c.REVOCATION_ITEM_SPLIT_RE.finditer("sebagai berikut: a. Peraturan A; b. Peraturan B")] == [
        16, 32]
    assert len(c.INSERT_SECTION_HEADER_RES) == 3 and c.INSERT_SECTION_HEADER_RES[0].match("Bagian Pertama")


@pytest.mark.parametrize(
    ("block", "items"),
    [("1. a;\n2. b", ["1. a;", "2. b"]),
     # a list the loader gave as one line: items after ";" or ":"
     ("1. Undang-Undang Dasar 1945; 2. Undang-Undang Nomor 9 Tahun 1968;3. c: 4. d", ["1. Undang-Undang Dasar 1945;",
                                                                                   "2. Undang-Undang Nomor 9 Tahun 1968;",
                                                                                   "3. c:", "4. d"]),
     # ... after "," or "." (also ")."), and a lettered item after ";"
     ("1. Dasar\n1945,     2. Indische (Nomor 53). 3. c. 4.\u00a0d", ["1. Dasar\n1945,", "2. Indische (Nomor 53).",
                                                                    "3. c.", "4.\u00a0d"]),
     ("a. Undang-undang No. 9;\nb. x; c. y", ["a. Undang-undang No. 9;", "b. x;", "c. y"]),
     # no item without its stop: a number inside an item, a decimal, letters
     ("1. Nomor 53 2. x; 2.5 ha, a. y", ["1. Nomor 53 2. x; 2.5 ha, a. y"])],
)
def test_legal_basis_items_split(block: str, items: list[str]) -> None:
    assert [p.strip() for p in c.LEGAL_BASIS_ITEM_SPLIT_RE.split(block) if p.strip()] == items


# One hostile line of a megabyte for each pattern whose nested repetition can
# backtrack over the whole line from every start: the library's matching gives
# up within its bound, finds nothing and logs it, instead of holding the
# document for minutes.
BACKTRACKING_LINES = {
    "AMENDMENT_QUOTED_ITEM_RE": "'\\n' * 1_000_000 + '1.x'",
    "REVOCATION_ARBITRARY_SCOPE_RE": "'Pasal 1 sepanjangx' * 55_000",
    "ARTICLE_STRUCTURAL_TRAILING_RE": "'BAB I ' * 170_000 + 'Pasal'",
}


@pytest.mark.parametrize("name", sorted(BACKTRACKING_LINES))
def test_backtracking_line_gives_up_within_the_bound(name: str) -> None:
    code = f"""
    import logging
    logging.basicConfig(level=logging.WARNING, format="%(name)s %(message)s")
    from vorn_tavrine.utils import id_regulation_constants as c
    text = {BACKTRACKING_LINES[name]}
    print(c._helper_count("{name}", text))
    """
    result = run_capped(code, timeout=60)
    assert_survives(result)
    assert result.stdout.split() == ["0"], result.stderr[-2000:]
    assert f"vorn_tavrine.utils.id_regulation_constants Pattern {name} gave up on a text of" in result.stderr


def test_bounded_patterns_agree_with_re_on_ordinary_text() -> None:
    text = "Pasal I\n1. Ketentuan Pasal 5 diubah\n 2. Pasal 7 dicabut, sepanjang mengenai ayat (2).\n" * 200
    for name in BACKTRACKING_LINES:
        assert c._helper_count(name, text) == len(getattr(c, name).findall(text)), name
    assert c._helper_count("ARTICLE_STRUCTURAL_TRAILING_RE", "BAB II KETENTUAN UMUM Pasal 3") == 1
