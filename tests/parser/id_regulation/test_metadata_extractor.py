"""Regulation metadata extraction: the driver and each of its steps."""

from __future__ import annotations

import datetime
import logging
from unittest import mock

import pytest

from vorn_tavrine.parser.id_regulation import metadata_extractor as mx
from vorn_tavrine.parser.id_regulation.models import LegislationType as LT
from vorn_tavrine.parser.id_regulation.models import RODevizizozaVizezoMetadata
from vorn_tavrine.utils import id_regulation_constants as c

PP = (
    "SALINAN\nPERATURAN PEMERINTAH REPUBLIK INDONESIA\nNOMOR 26 TAHUN 2002\nTENTANG\n"
    "KESELAMATAN PENGANGKUTAN ZAT RADIOAKTIF\n\nDENGAN RAHMAT TUHAN YANG MAHA ESA\n\n"
    "PRESIDEN REPUBLIK INDONESIA,\nMenimbang : bahwa perlu;\n"
    "Mengingat : 1. Pasal 5 ayat (2) Undang-Undang Dasar 1945;\n"
    "2. Undang-Undang Nomor 10 Tahun 1997 tentang Ketenaganukliran;\n"
    "3. Peraturan\nPemerintah Nomor 63 Tahun 2000 tentang Keselamatan;\n"
    "4. Undang-Undang Nomor 10 Tahun 1997 tentang Ketenaganukliran;\n"
    "MEMUTUSKAN:\nMenetapkan : PERATURAN PEMERINTAH TENTANG KESELAMATAN.\n"
    "Pasal 38\nDengan berlakunya Peraturan Pemerintah ini, maka Peraturan Pemerintah Nomor 13 Tahun 1975 "
    "tentang Pengangkutan Zat Radioaktif dicabut dan dinyatakan tidak berlaku.\n"
    "Pasal 39\nPeraturan Pemerintah ini mulai berlaku pada tanggal diundangkan.\n"
    "Ditetapkan di Jakarta\npada tanggal 13 Mei 2002\nPRESIDEN REPUBLIK INDONESIA,\n"
    "Diundangkan di Jakarta\npada tanggal 14 Mei 2002\n"
)

AMENDING = (
    "PERATURAN MENTERI KESEHATAN REPUBLIK INDONESIA\nNOMOR 5 TAHUN 2021\nTENTANG\n"
    "PERUBAHAN ATAS PERATURAN MENTERI KESEHATAN NOMOR 36 TAHUN 2019 TENTANG OBAT\n"
    "DENGAN RAHMAT TUHAN YANG MAHA ESA\nMEMUTUSKAN:\n"
    "Pasal I\nBeberapa ketentuan dalam Peraturan Menteri Kesehatan Nomor 36 Tahun 2019 tentang Obat "
    "diubah sebagai berikut:\n"
    "1. Ketentuan Pasal 5 diubah sehingga berbunyi sebagai berikut:\nPasal 5\n"
    "Mengubah Peraturan Menteri Kesehatan Nomor 1 Tahun 2000 tentang Lama.\n"
    "Peraturan Menteri Kesehatan Nomor 2 Tahun 2001 dicabut dan dinyatakan tidak berlaku.\n"
    "Pasal II\nPeraturan Menteri ini mulai berlaku pada tanggal 1 Januari 2022.\n"
    "Ditetapkan di Jakarta\npada tanggal 2 Desember 2021\n"
)


def test_driver_on_a_government_regulation() -> None:
    r = mx.extract_regulation_metadata(PP, "/x/PP-26-2002.pdf")
    assert isinstance(r, RODevizizozaVizezoMetadata)
    assert r.title == "PERATURAN PEMERINTAH REPUBLIK INDONESIA NOMOR 26 TAHUN 2002 TENTANG KESELAMATAN PENGANGKUTAN ZAT RADIOAKTIF"
    assert (r.regulation_number, r.year, r.legislation_type, r.legislation_sub_type) == ("26/2002", 2002, LT.PP, None)
    assert r.about == "KESELAMATAN PENGANGKUTAN ZAT RADIOAKTIF" and r.is_amendment is False
    assert r.revokes_regulations == ["PP 13/1975"] and r.amends_regulations == []
    # the broken "Peraturan\nPemerintah" reads as one line
    assert r.legal_bases == ["UUD 1945", "UU 10/1997", "PP 63/2000"]
    assert (r.date, r.enacted_on, r.effective_date) == (
        datetime.date(2002, 5, 13), datetime.date(2002, 5, 14), datetime.date(2002, 5, 14))
    assert (r.regulation_id, r.version_tag) == ("PP 26/2002", "2002-05-14")


def test_driver_on_an_amending_regulation() -> None:
    r = mx.extract_regulation_metadata(AMENDING, "a.pdf")
    assert r.is_amendment is True and r.legislation_type == LT.PERMEN and r.legislation_sub_type == "KESEHATAN"
    assert r.regulation_id == "Permen KESEHATAN 5/2021"
    # the Mengubah line and the revocation quoted in the item body are not this document's own
    assert r.amends_regulations == ["Permen KESEHATAN 36/2019"]
    assert r.revokes_regulations == []
    assert r.effective_date == datetime.date(2022, 1, 1) and r.version_tag == "2022-01-01"


def test_driver_defaults_and_title_fallbacks() -> None:
    r = mx.extract_regulation_metadata("", "/dir/Some.File.pdf")
    assert (r.title, r.regulation_number, r.year, r.about, r.is_amendment) == ("Some.File", "UNKNOWN", 0, "", False)
    assert r.regulation_id is None and r.version_tag is None and r.legislation_type is LT.UNKNOWN
    mixed = mx.extract_regulation_metadata("Peraturan ini dibuat\nuntuk semua", "stem.pdf")
    assert mixed.title == ""
    stop = mx.extract_regulation_metadata("PERATURAN X MENGINGATKAN Y", "s.pdf")
    assert stop.title == "PERATURAN X"
    head = "PERATURAN PRESIDEN REPUBLIK INDONESIA\nNOMOR 74 TAHUN 2012\nTENTANG\nPERUBAHAN KEDUA ATAS X\nPRESIDEN REPUBLIK INDONESIA,\n"
    r = mx.extract_regulation_metadata(head, "s.pdf")
    assert r.title.endswith("PERUBAHAN KEDUA ATAS X") and r.is_amendment and r.about == "PERUBAHAN KEDUA ATAS X"
    ratification = "UNDANG-UNDANG NOMOR 2 TAHUN 2023 TENTANG PENETAPAN PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG MENJADI UNDANG-UNDANG"
    assert mx.extract_regulation_metadata(ratification, "s").is_amendment is False


@pytest.mark.parametrize(
    "stop", ["DENGAN RACHMAT TUHAN JANG MAHA ESA", "PRESIDEN REPUBLIK INDONESIA.", "DENGAN RAHMAT TUHAN YANG MAHA ESA"])
def test_subject_and_title_end_at_the_enacting_formula(stop: str) -> None:
    text = f"UNDANG-UNDANG NOMOR 6 TAHUN 1962\nTENTANG\nWABAH\n{stop}\nMenimbang : bahwa perlu;\n"
    r = mx.extract_regulation_metadata(text, "x.pdf")
    assert (r.about, r.title) == ("WABAH", "UNDANG-UNDANG NOMOR 6 TAHUN 1962 TENTANG WABAH")


def test_driver_steps_are_read_from_the_module_at_call_time() -> None:
    with mock.patch.object(mx, "_extract_legal_bases", return_value=["X 1/2000"]) as step:
        assert mx.extract_regulation_metadata(PP, "p.pdf").legal_bases == ["X 1/2000"]
    step.assert_called_once_with(PP)
    with mock.patch.object(mx, "_extract_amended_regulations", return_value=["A 1/2000"]), mock.patch.object(
            mx, "_derive_amends_regulation") as derive:
        assert mx.extract_regulation_metadata(AMENDING, "a").amends_regulations == ["A 1/2000"]
    derive.assert_not_called()


def test_truncate_at_first_lowercase_line() -> None:
    assert mx._truncate_at_first_lowercase_line("A\n\n  B  \nc d\nE") == "A\n\n  B  "
    assert mx._truncate_at_first_lowercase_line("lower") == ""
    assert mx._truncate_at_first_lowercase_line("ALL\nUPPER\n") == "ALL\nUPPER\n"


# -------------------------------------------------------------- numbers --

def test_number_candidates() -> None:
    text = ("NOMOR 36 TAHUN 2021 NOMOR 112 /PMK.03/ 2022 x Nomor 5/2020 Nomor 5/2020 "
            "Lembaran Negara Nomor 7/2019 " + "y" * 130 + "Nomor 8/2019 Putusan Mahkamah Nomor 9/2018")
    assert mx._extract_regulation_number_candidates(text) == ["112/PMK.03/2022", "5/2020", "5/2020", "8/2019"]
    assert mx._extract_regulation_number_candidates("LEMBARAN NEGARA Nomor 1/2000") == []


# The context of a candidate is the 120 characters before its NOMOR as the
# page has them, padding blanks included.
@pytest.mark.parametrize(("blanks", "number", "year"), [(105, "6/B/2021", 2021), (106, "5/A/2020", 2020)])
def test_state_gazette_context_counts_the_padding(blanks: int, number: str, year: int) -> None:
    text = "LEMBARAN NEGARA" + " " * blanks + "NOMOR 5/A/2020 lalu NOMOR 6/B/2021"
    assert mx._extract_regulation_number_candidates(text)[0] == number
    r = mx.extract_regulation_metadata(text, "x.pdf")
    assert (r.regulation_number, r.year) == (number, year)


@pytest.mark.parametrize(
    ("text", "expected"),
    [("NOMOR 36 TAHUN 2021", "36/2021"), ("NOMOR PM 6 TAHUN 2025 lalu NOMOR 36 TAHUN 2021", "PM 6/2025"),
     ("NOMOR I TAHUN 2025", "I/2025"), ("NOMOR PM  \n 6 TAHUN 2025", "PM 6/2025"), ("tanpa nomor", None),
     ("NOMOR 7 Kep. TAHUN 1999", "7/1999")],
)
def test_synthesize_number_year(text: str, expected: str | None) -> None:
    assert mx._synthesize_number_year(text) == expected


@pytest.mark.parametrize(
    ("title_number", "header_number", "candidates", "text", "expected"),
    [("21/9/PBI/2019", "36/2021", ["1/2000"], "", ("21/9/PBI/2019", 2019)),
     (None, None, ["12/POJK.03", "5/2020"], "Tahun 2018 lalu 2019", ("12/POJK.03", 2018)),
     (None, None, [], "x", ("UNKNOWN", 0)),
     ("", "", [], "NOMOR 4 TAHUN 2011", ("4/2011", 2011)),
     # the year of a NOMOR ... TAHUN number is the one after TAHUN
     (None, "2000/2021", [], "", ("2000/2021", 2021)),
     (None, None, [], "PERATURAN NOMOR 2000 TAHUN 2021", ("2000/2021", 2021))],
)
def test_resolve_regulation_number(title_number, header_number, candidates, text, expected) -> None:
    assert mx._resolve_regulation_number(title_number, header_number, candidates, text) == expected


# The number is the header's own; the regulations that the considerations,
# the legal bases or the body cite never lend theirs.
CITED = ("Menimbang : bahwa sesuai dengan Keputusan Presiden Nomor 76 Tahun 1998 dan Nomor 17/Ka-BAPETEN/X-99;\n"
         "Mengingat : 1. Undang-undang Nomor 10 Tahun 1997 tentang Ketenaganukliran;\n"
         "2. Peraturan Menteri Keuangan Nomor 5/PMK.01/2020;\nMEMUTUSKAN:\nPasal 1\nIsi.\n")


@pytest.mark.parametrize(
    ("head", "expected"),
    [("KEPUTUSAN KEPALA BADAN\nNOMOR : 14/Ka-BAPETEN/VI-99\nTENTANG\nKETENTUAN\n\n",
      ("14/Ka-BAPETEN/VI-99", 1999, LT.KEP, "Kep 14/Ka-BAPETEN/VI-99")),
     ("KEPUTUSAN KEPALA BADAN\nNOMOR  04-P/Ka-BAPETEN/I-03\nTENTANG\nPEDOMAN\n",
      ("04-P/Ka-BAPETEN/I-03", 2003, LT.KEP, "Kep 04-P/Ka-BAPETEN/I-03")),
     ("PERATURAN PEMERINTAH REPUBLIK INDONESIA\nNOMOR 42TAHUN2022\nTENTANG\nJENIS\nDENGAN RAHMAT TUHAN\n",
      ("42/2022", 2022, LT.PP, "PP 42/2022")),
     # a header without a number of its own
     ("PERATURAN PEMERINTAH\nTENTANG\nJENIS\n", ("UNKNOWN", 0, LT.PP, None)),
     # a year glued to TAHUN, and a subject that names another law's number
     ('UNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR 25 TAHUN1953\nTENTANG\nPENETAPAN "UNDANG-UNDANG DARURAT NOMOR 12 '
      'TAHUN 1950" SEBAGAI UNDANG-UNDANG\nPresiden Republik Indonesia,\n', ("25/1953", 1953, LT.UU, "UU 25/1953")),
     # a text layer that reads the zeros of the year as the letter O
     ("PERATURAN PEMERINTAH REPUBLIK INDONESIA\nNOMOR 11 TAHUN 2O2O\nTENTANG\nTARIF\n", ("11/2020", 2020, LT.PP, "PP 11/2020")),
     # a number is never taken from the subject, whatever its form
     ("PERATURAN MENTERI KEUANGAN\nNOMOR\nTENTANG\nPERUBAHAN ATAS PERATURAN MENTERI KEUANGAN NOMOR 12/PMK.01/2020 DAN "
      "NOMOR 5 TAHUN 2019\n", ("UNKNOWN", 0, LT.PERMEN, None)),
     # a heading not in capitals that opens the text is its header
     ("Peraturan Pemerintah Republik Indonesia\nNomor 5 Tahun 2021\nTentang Tarif\n", ("5/2021", 2021, LT.PP, "PP 5/2021")),
     ("SALINAN\n[1f2e]\nSurat Edaran Menteri Keuangan\nNomor SE-12/MK.01/2022\nTentang Tata Cara\n",
      ("SE-12/MK.01/2022", 2022, LT.SE, "SE SE-12/MK.01/2022")),
     # ... and a number cited after it never wins
     ("Peraturan Pemerintah Republik Indonesia\nTentang Tarif\n", ("UNKNOWN", 0, LT.PP, None)),
     # a keyword in prose opens no header
     ("bahwa perlu diatur dalam\nPeraturan Pemerintah Nomor 5 Tahun 2021 tentang Tarif;\n", ("UNKNOWN", 0, LT.UNKNOWN, None)),
     # the first page lost: the text opens in the legal bases
     ("2. Peraturan Pemerintah Nomor 54 Tahun 2012 tentang Keselamatan;\n", ("UNKNOWN", 0, LT.UNKNOWN, None))],
)
def test_the_number_is_read_from_the_header_only(head: str, expected) -> None:
    r = mx.extract_regulation_metadata(head + CITED, "x.pdf")
    assert (r.regulation_number, r.year, r.legislation_type, r.regulation_id) == expected


def test_year_after_tahun_through_the_driver() -> None:
    r = mx.extract_regulation_metadata("PERATURAN PEMERINTAH\nNOMOR 2000 TAHUN 2021\nTENTANG X", "s")
    assert (r.regulation_number, r.year, r.regulation_id) == ("2000/2021", 2021, "PP 2000/2021")


def test_is_within() -> None:
    assert mx._is_within(3, [(3, 5)]) and not mx._is_within(5, [(3, 5)]) and not mx._is_within(0, [])


# ---------------------------------------------------------------- types --

@pytest.mark.parametrize(
    ("number", "text", "expected"),
    [("12/POJK.03/2020", "PERATURAN PRESIDEN", LT.POJK), ("1/pbi.1/2020", "", LT.PBI),
     ("22/22/PBI/2020", "PERATURAN BANK INDONESIA", LT.PBI), ("1/PMK.01/2020", "PERATURAN MENTERI KEUANGAN", LT.PERMEN),
     ("UNKNOWN", "PERATURAN\nPEMERINTAH", LT.UNKNOWN), ("UNKNOWN", "SURAT EDARAN OTORITAS JASA KEUANGAN", LT.SE),
     ("UNKNOWN", "PERATURAN OTORITAS JASA KEUANGAN", LT.POJK),
     ("UNKNOWN", "PERATURAN BADAN PENYELENGGARA JAMINAN SOSIAL KESEHATAN", LT.PERBPJS),
     ("UNKNOWN", "PERATURAN MENTERI X TENTANG PERATURAN PEMERINTAH", LT.PERMEN),
     ("UNKNOWN", "PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG", LT.PERPPU),
     ("UNKNOWN", "UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA", LT.UUD),
     ("UNKNOWN", "X\nMenimbang bahwa PERATURAN PEMERINTAH", LT.UNKNOWN), ("UNKNOWN", "MENGINGATKAN KEPUTUSAN", LT.UNKNOWN),
     ("UNKNOWN", "x" * 2000 + "KEPUTUSAN", LT.UNKNOWN), ("UNKNOWN", "", LT.UNKNOWN)],
)
def test_extract_legislation_type(number: str, text: str, expected) -> None:
    assert mx._extract_legislation_type(number, text) is expected


def test_keyword_tables() -> None:
    assert len(mx._LEGISLATION_TYPE_KEYWORD_RULES) == 14
    assert mx._LEGISLATION_TYPE_KEYWORD_RULES[6] == (("PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG",), LT.PERPPU)
    assert mx._TYPE_TO_KEYWORD_VARIANTS["UUD"] == [("UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA",), ("UNDANG-UNDANG DASAR",)]
    assert LT.UNKNOWN not in mx._TYPE_TO_KEYWORD_VARIANTS
    assert mx._find_earliest_keyword_position(["AB"], "ABC") == 0
    assert mx._find_earliest_keyword_position(["B", "C"], "ABC") == 1
    assert mx._find_earliest_keyword_position(["X", "A"], "ABC") is None
    assert mx._REVOCATION_ARTICLE_BOUND_RE.pattern == r"(?m)^Pasal\s*(\d+[A-Z]?)\s*$"


@pytest.mark.parametrize(
    ("type_", "text", "expected"),
    [(LT.PERMEN, "PERATURAN MENTERI KESEHATAN REPUBLIK INDONESIA NOMOR 5", "KESEHATAN"),
     (LT.PERMEN, "Peraturan Menteri\nKeuangan RI Nomor 1", "KEUANGAN"),
     (LT.SE, "SURAT EDARAN SEKRETARIS JENDERAL NOMOR 1", "SEKRETARIS JENDERAL"),
     (LT.POJK, "PERATURAN OTORITAS JASA KEUANGAN NOMOR 1", None),
     (LT.UUD, "UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA TAHUN 1945", None),
     (LT.PERMEN, "PERATURAN MENTERI " + "A" * 80, "A" * 80), (LT.PERMEN, "PERATURAN MENTERI " + "A" * 81, None),
     (LT.PP, "PERATURAN PRESIDEN X", None), (LT.UNKNOWN, "PERATURAN", None),
     (LT.PERMEN, "PERATURAN MENTERI ATAS X", None), ("Permen", "PERATURAN MENTERI AGAMA: TENTANG", "AGAMA")],
)
def test_extract_legislation_sub_type(type_, text: str, expected) -> None:
    assert mx._extract_legislation_sub_type(type_, text) == expected


@pytest.mark.parametrize(
    ("args", "expected"),
    [((LT.UUD, "UNKNOWN", 1945), "UUD 1945"), ((LT.UUD, "1", 0), None), ((LT.PP, "36/2021", 2021), "PP 36/2021"),
     ((LT.UU, "21", 2011), "UU 21/2011"), ((LT.PBI, "22/22/PBI/2020", 1999), "PBI 22/22/PBI/2020"),
     ((LT.PERMEN, "5", 2020, "KESEHATAN"), "Permen KESEHATAN 5/2020"), ((LT.PERMEN, "5", 2020, ""), "Permen 5/2020"),
     ((LT.SE, "5", 2020, "SEKRETARIS"), "SE 5/2020"), ((LT.UNKNOWN, "5", 2020), None), ((LT.PP, "UNKNOWN", 2020), None),
     ((LT.PP, "5/2020", 0), None)],
)
def test_build_regulation_id(args, expected) -> None:
    assert mx._build_regulation_id(*args) == expected
    assert mx._regulation_id_prefix(LT.PERBPJS, "KESEHATAN") == "PerBPJS KESEHATAN"


# ------------------------------------------------ citations, legal bases --

@pytest.mark.parametrize(
    ("item", "expected"),
    [("Undang-\nUndang Nomor 1", LT.UU), ("Undang-Undang tentang OTORITAS JASA KEUANGAN", LT.UU),
     ("Peraturan Pemerintah Pengganti Undang-Undang", LT.PERPPU), ("Ketetapan MPR", LT.UNKNOWN),
     # words broken over lines read as written on one line
     ("Peraturan\nPemerintah Nomor 26 Tahun 2002", LT.PP), ("Peraturan  Presiden", LT.PERPRES)],
)
def test_resolve_citation_legislation_type(item: str, expected) -> None:
    assert mx._resolve_citation_legislation_type(item) is expected


@pytest.mark.parametrize(
    ("text", "expected"),
    [("Undang-Undang Nomor 21 Tahun 2011", "UU 21/2011"),
     ("Peraturan Menteri Keuangan Nomor 112 /PMK.03/ 2022 tentang", "Permen KEUANGAN 112/PMK.03/2022"),
     ("Undang-Undang Nomor 21 tentang", None), ("Undang-Undang Nomor 2019 tentang", "UU 2019/2019"),
     ("Peraturan Pemerintah Nomor 1/2019 Tahun 1850", None), ("Ketetapan MPR Nomor 1 Tahun 2000", None)],
)
def test_resolve_regulation_id_from_citation(text: str, expected) -> None:
    assert mx._resolve_regulation_id_from_citation(c.REGULATION_CITATION_RE.search(text)) == expected
    assert mx._get_citation_year("PER.455/PPTKPKK/III/2016", None) == 2016
    assert mx._get_citation_year("21", "2011") == 2011


@pytest.mark.parametrize(
    ("text", "expected"),
    [("tanpa blok", []), ("mengingat: 1. Undang-Undang Nomor 1 Tahun 2000", ["UU 1/2000"]),
     ("Mengingat :\n1. Undang-Undang Dasar Negara Republik Indonesia Tahun 1945;\n"
      "2. Undang-Undang Nomor 21 Tahun 2011;\n3. Peraturan Pemerintah Nomor 5 Tahun 2012;\n"
      "4. Undang-Undang Nomor 21 Tahun 2011;\nMemutuskan:\n5. Undang-Undang Nomor 9 Tahun 2009",
      ["UUD 1945", "UU 21/2011", "PP 5/2012"]),
     ("Mengingat : 1. Undang-Undang Nomor 1 Tahun 2000;\n   a. Peraturan Pemerintah Nomor 2 Tahun 2001;\n"
      "2. Peraturan Presiden tanpa tahun;\n3. Peraturan Menteri Keuangan Nomor 112/PMK.03/2022;\n"
      "4. Peraturan Menteri Kesehatan Nomor 5 Tahun 2020", ["UU 1/2000", "PP 2/2001", "Permen KESEHATAN 5/2020"]),
     ("Mengingat:MEMUTUSKAN", []),
     # the whole list as one line of the loader: items after ";" or ":"
     ("Mengingat : 1. Pasal 23 ayat (5) Undang-Undang Dasar 1945; 2. Indische Comptabiliteitswet sebagaimana diubah "
      "dengan Undang- Undang Nomor 9 Tahun 1968 (Lembaran Negara Tahun 1968 Nomor 53); 3. Undang-Undang Nomor 1 Tahun "
      "1980 tentang Anggaran;4. Undang-Undang Nomor 3 Tahun 1981 tentang Perubahan: 5. Peraturan Pemerintah Nomor 2 "
      "Tahun 1982;\nMEMUTUSKAN :", ["UUD 1945", "UU 9/1968", "UU 1/1980", "UU 3/1981", "PP 2/1982"])],
)
def test_extract_legal_bases(text: str, expected: list[str]) -> None:
    assert mx._extract_legal_bases(text) == expected


def law(year: int, bases: str) -> str:
    return (f"UNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR 6 TAHUN {year}\nTENTANG\nX\nDENGAN RAHMAT TUHAN YANG MAHA ESA\n"
            f"Mengingat : {bases}\nMEMUTUSKAN:\n")


# Older laws: lettered items, items ended by "," or ".", "No." for "Nomor", a
# constitution cited without its year, the keyword with a blank.
@pytest.mark.parametrize(
    ("text", "expected"),
    [(law(1987, "a. Pasal 5 ayat 1 dan pasal 20 ayat 1 Undang-Undang Dasar;\n"
                "b. Ketetapan M.P.R.S. No. II/MPRS/1960 tentang x;\nc. Undang-undang No. 65 tahun 1958 tentang y;"),
      ["UUD 1945", "UU 65/1958"]),
     # an undated constitution in a law before 1959 gives none, nor does the provisional one
     (law(1953, "a. Undang-undang Dasar; b. Undang-undang No. 65 tahun 1952;"), ["UU 65/1952"]),
     (law(1962, "Pasal 97 Undang-undang Dasar Sementara Republik Indonesia;"), []),
     ("Mengingat : 1. Undang-Undang Dasar;\nMEMUTUSKAN", []),
     # the constitution's year is its own, not another item's (items ended by "," and ".")
     (law(1987, "1. Pasal 5 ayat (1) dan Pasal 23 Undang-Undang Dasar\n1945,     2. Indische Comptabiliteitswet "
                "sebagaimana diubah dengan Undang-undang Nomor 9 Tahun 1968 tentang Perubahan;"), ["UUD 1945", "UU 9/1968"]),
     (law(1968, "1.\u00a0 Pasal 5 ayat (1) Undang-undang Dasar 1945; 2.\u00a0 Ketetapan MPRS Nomor XXIII/MPRS/1966. "
                "3.\u00a0 Undang-undang Nomor 14 tahun 1967 tentang Pokok-pokok Perbankan. 4.\u00a0 Undang-undang Nomor 32 "
                "tahun 1964 tentang Devisa."), ["UUD 1945", "UU 14/1967", "UU 32/1964"]),
     (law(1987, "1. Undang-Undang Dasar; 2. Ketetapan MPR Nomor II Tahun 1983;"), ["UUD 1945"]),
     # a decision word spaced out ends the block: a "No." of the body is no basis
     ("Mengingat : 1. Keputusan Presiden 161/M tahun 1998;\nM E M U T U S K A N:\nPasal 1 sebagai pelaksanaan "
      "peraturan pemerintah No. 12 tahun 1975", []),
     (law(2007, "1. Undang Undang Dasar Negara Republik Indonesia Tahun 1945;\n2. Undang Undang Nomor 1 Tahun 1967;"),
      ["UUD 1945", "UU 1/1967"])],
)
def test_legal_bases_of_older_laws(text: str, expected: list[str]) -> None:
    assert mx.extract_regulation_metadata(text, "x.pdf").legal_bases == expected


@pytest.mark.parametrize(
    ("head", "expected"),
    [("UNDANG UNDANG REPUBLIK INDONESIA\nNOMOR 25 TAHUN 2007\nTENTANG\nPENANAMAN MODAL\n",
      (LT.UU, "25/2007", "UU 25/2007", "UNDANG UNDANG REPUBLIK INDONESIA NOMOR 25 TAHUN 2007 TENTANG PENANAMAN MODAL")),
     ("UNDANG-UNDANG\nNO. 5 TAHUN 1950\nTENTANG\nX\n", (LT.UU, "5/1950", "UU 5/1950", "UNDANG-UNDANG NO. 5 TAHUN 1950 TENTANG X"))],
)
def test_older_headers(head: str, expected) -> None:
    r = mx.extract_regulation_metadata(head, "x.pdf")
    assert (r.legislation_type, r.regulation_number, r.regulation_id, r.title) == expected


def test_the_subject_ends_at_dengan_rakhmat() -> None:
    text = "UNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR 11 TAHUN 1974\nTENTANG\nPENGAIRAN\nDENGAN RAKHMAT TUHAN YANG MAHA ESA\n"
    r = mx.extract_regulation_metadata(text, "x.pdf")
    assert (r.about, r.title) == ("PENGAIRAN", "UNDANG-UNDANG REPUBLIK INDONESIA NOMOR 11 TAHUN 1974 TENTANG PENGAIRAN")


# ---------------------------------------------------------------- dates --

@pytest.mark.parametrize(
    ("text", "expected"),
    [("Ditetapkan di Jakarta\npada tanggal 2 November 2020\nDiundangkan di Jakarta pada tanggal 3 November 2020\n"
      "Peraturan ini mulai berlaku pada tanggal diundangkan.",
      (datetime.date(2020, 11, 2), datetime.date(2020, 11, 3), datetime.date(2020, 11, 3))),
     ("Dikeluarkan di Jakarta pada tanggal 5 MEI 1999. Keputusan ini berlaku pada tanggal ditetapkan.",
      (datetime.date(1999, 5, 5), None, datetime.date(1999, 5, 5))),
     ("ini berlaku pada tanggal 1 Januari 2021. mulai berlaku pada tanggal diundangkan.", (None, None, None)),
     # the document's own closing comes first; a formula after it signs what the document reprints
     ("Disahkan di X pada tanggal 1 Maret 2001\nLAMPIRAN\nDitetapkan di Y pada tanggal 2 Maret 2001",
      (datetime.date(2001, 3, 1), None, None)),
     ("Ditetapkan di Jakarta\npada tanggal 2 Novembre 2020", (None, None, None))],
)
def test_extract_dates(text: str, expected) -> None:
    assert mx._extract_dates(text, text[-5000:]) == expected


# Page text of real PDFs: words padded with runs of blanks and formulas broken
# across lines wherever the page wrapped them.
@pytest.mark.parametrize(
    ("text", "expected"),
    [("Ditetapkan di Jakarta \npada tanggal 13  Mei 2002 \nDiundangkan di Jakarta  \npada tanggal  14 Mei 2002",
      (datetime.date(2002, 5, 13), datetime.date(2002, 5, 14), None)),
     ("Peraturan \nPemerintah \nini \nmulai \nberlaku \npada \ntanggal\ndiundangkan.\n"
      "Ditetapkan di Jakarta\npada tanggal  15  Desember  2006\nDiundangkan di Jakarta\npada tanggal 16 Desember 2006",
      (datetime.date(2006, 12, 15), datetime.date(2006, 12, 16), datetime.date(2006, 12, 16))),
     ("Peraturan ini mulai berlaku \npada tanggal ditetapkan. \n\nDitetapkan di Jakarta \npada tanggal\t 20 Oktober 2008",
      (datetime.date(2008, 10, 20), None, datetime.date(2008, 10, 20))),
     ("ini mulai\nberlaku pada tanggal 1\nJanuari\n2021", (None, None, datetime.date(2021, 1, 1)))],
)
def test_extract_dates_on_page_text_layout(text: str, expected) -> None:
    assert mx._extract_dates(text, text[-5000:]) == expected


@pytest.mark.parametrize(
    ("heading", "title", "about"),
    [("PERATURAN PRESIDEN REPUBLIK INDONESIA \nNOMOR  74  TAHUN  2012 \nTENTANG \nKERUGIAN NUKLIR  \n \n"
      "DENGAN  RAHMAT  TUHAN  YANG  MAHA  ESA \n \nPRESIDEN  REPUBLIK  INDONESIA, \n",
      "PERATURAN PRESIDEN REPUBLIK INDONESIA NOMOR 74 TAHUN 2012 TENTANG KERUGIAN NUKLIR", "KERUGIAN NUKLIR"),
     ("KEPUTUSAN\tPRESIDEN\u00a0REPUBLIK INDONESIA\nNOMOR 5 TAHUN 2001\nTENTANG\tOBAT\nPRESIDEN  REPUBLIK INDONESIA,\n",
      "KEPUTUSAN PRESIDEN REPUBLIK INDONESIA NOMOR 5 TAHUN 2001 TENTANG OBAT", "OBAT")],
)
def test_heading_stops_at_padded_stop_phrases(heading: str, title: str, about: str) -> None:
    text = heading + "Menimbang : bahwa perlu;\nMEMUTUSKAN:\nPasal 1\nCukup.\n"
    r = mx.extract_regulation_metadata(text, "x.pdf")
    assert (r.title, r.about) == (title, about)


def test_single_blank_text_reaches_the_steps_unchanged() -> None:
    with mock.patch.object(mx, "_extract_dates", return_value=(None, None, None)) as step:
        mx.extract_regulation_metadata(PP, "p.pdf")
    step.assert_called_once_with(PP, PP[-5000:])
    assert step.call_args.args[0] is PP


def test_dates_tail_first_then_full_and_last_clause() -> None:
    head = "mulai berlaku pada tanggal 1 Juli 2020. Ditetapkan di A pada tanggal 1 Juni 2020\n"
    tail = "x" * 5000 + "\nini berlaku pada tanggal ditetapkan"
    text = head + tail
    assert mx._extract_dates(text, text[-5000:]) == (datetime.date(2020, 6, 1), None, datetime.date(2020, 7, 1))
    text = "Ditetapkan di A pada tanggal 1 Juni 2020 ini berlaku pada tanggal 3 Juni 2020 dan ini berlaku pada tanggal diundangkan"
    assert mx._extract_dates(text, text)[2] is None


# The signing date is the document's own closing formula, not prose that
# reads "ditetapkan di ... pada tanggal", nor the closing of a regulation it
# reprints after its own.
BUDGET = ("Menimbang : b. bahwa Anggaran Tahun 1974/1975 mengikuti prioritas nasional sebagaimana ditetapkan di\n"
          "dalam pola umum PELITA II;\nMEMUTUSKAN :\nPasal 9\nUndang-undang ini mulai berlaku pada tanggal 1 April 1974.\n"
          "Agar setiap orang mengetahuinya, memerintahkan pengundangan Undang-undang ini.\n"
          "Disahkan di Jakarta\npada tanggal 14 Maret 1974\nPRESIDEN REPUBLIK INDONESIA,\n"
          "Diundangkan di Jakarta\npada tanggal 15 Maret 1974\n")
REPRINT = ("Pasal 2\nUndang-Undang ini mulai berlaku pada tanggal diundangkan.\n"
           "Disahkan di Jakarta pada tanggal 16 Mei 2020\nPRESIDEN REPUBLIK INDONESIA,\n"
           "Diundangkan di Jakarta pada tanggal 18 Mei 2020\nLAMPIRAN\nPERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG\n"
           "Pasal 29\nPeraturan ini mulai berlaku pada tanggal diundangkan.\nDitetapkan di Jakarta\n"
           "pada tanggal 31 Maret 2020\nDiundangkan di Jakarta\npada tanggal 31 Maret 2020\n")


@pytest.mark.parametrize(
    ("text", "expected"),
    [(BUDGET, ("1974-03-14", "1974-03-15", "1974-04-01")),
     (REPRINT, ("2020-05-16", "2020-05-18", "2020-05-18")),
     (REPRINT + "PENJELASAN\n" + "Cukup jelas.\n" * 1000, ("2020-05-16", "2020-05-18", "2020-05-18")),
     # a closing joined to the line before it, after a sentence
     ("dalam Lembaran Negara Republik Indonesia.         Disahkan di Jakarta        pada tanggal 29 April 1997 "
      "PRESIDEN REPUBLIK INDONESIA, ttd. SOEHARTO Diundangkan di Jakarta pada tanggal 30 April 1997",
      ("1997-04-29", "1997-04-30", None)),
     # a letter-spaced place
     ("Ditetapkan    di   J a k a r t a\npada tanggal  15  Juni  1999\n", ("1999-06-15", None, None)),
     # older closings: a stop after the place, the formula after a comma, no place
     ("Disahkan di Jakarta.\npada tanggal 5 Maret 1962\nPRESIDEN\nDiundangkan di Jakarta.\npada tanggal 6 Maret 1962",
      ("1962-03-05", "1962-03-06", None)),
     ("dengan penempatan dalam Berita Negara pengumumannya, Ditetapkan di Yogyakarta pada tanggal 3 Mei 1948 "
      "PRESIDEN, SOEKARNO Diumumkan", ("1948-05-03", None, None)),
     ("Disahkan di Jakarta\npada tanggal 18 Desember 1953\nttd\nJODY GONDOKUSUMO\nDiundangkan\npada tanggal 28 Desember 1953",
      ("1953-12-18", "1953-12-28", None)),
     ("Ditetapkan\npada tanggal 2 Mei 1950\n", ("1950-05-02", None, None)),
     # prose: "diundangkan pada tanggal" in a sentence names no promulgation
     ("Undang-undang yang diundangkan pada tanggal 1 Mei 1950 ini.", (None, None, None)),
     # prose: "ditetapkan di dalam", "daripada tanggal"
     ("yang ditetapkan di dalam Bab ke V.\nDitetapkan di dalam Bab V, lain daripada tanggal 1 Januari 1951.",
      (None, None, None))],
)
def test_the_signing_date_is_the_documents_own_closing(text: str, expected) -> None:
    got = mx._extract_dates(text, text[-5000:])
    assert tuple(d.isoformat() if d else None for d in got) == expected


@pytest.mark.parametrize(
    ("month", "expected"),
    [("Pebruari", datetime.date(1993, 2, 27)), ("PEBRUARI", datetime.date(1993, 2, 27)),
     ("Nopember", datetime.date(1993, 11, 27)), ("nopember", datetime.date(1993, 11, 27)), ("Nopembre", None)],
)
def test_old_month_spellings(month: str, expected) -> None:
    assert mx._parse_id_date("27", month, "1993") == expected
    text = f"Disahkan di Jakarta\npada tanggal 27 {month} 1993\nDiundangkan di Jakarta\npada tanggal 27 {month} 1993"
    assert mx._extract_dates(text, text)[:2] == (expected, expected)


def test_impossible_date_is_logged_once_and_stops_the_signing_search(caplog) -> None:
    caplog.set_level(logging.WARNING)
    text = "Ditetapkan di A pada tanggal 31 Februari 2002 Disahkan di B pada tanggal 1 Maret 2002 ini berlaku pada tanggal ditetapkan"
    assert mx._extract_dates(text, text) == (None, None, None)
    records = [r for r in caplog.records if r.name == mx.__name__]
    assert len(records) == 1 and records[0].exc_info is not None
    assert records[0].getMessage().startswith("Failed to parse date_id (day=31, month_name=Februari, year=2002): ")
    assert mx._parse_id_date("1", "Bulan", "2020") is None and len(caplog.records) == 1
    assert mx._parse_id_date("17", "DESEMBER", "2021") == datetime.date(2021, 12, 17)


@pytest.mark.parametrize(
    ("dates", "year", "expected"),
    [((datetime.date(2021, 1, 1), datetime.date(2020, 1, 1), None), 2019, "2021-01-01"),
     ((None, None, datetime.date(2020, 2, 3)), 0, "2020-02-03"), ((None, None, None), 2021, "2021"), ((None, None, None), 0, None)],
)
def test_build_version_tag(dates, year, expected) -> None:
    assert mx._build_version_tag(*dates, year) == expected


def test_search_tail_then_full() -> None:
    assert mx._search_tail_then_full(c.DITETAPKAN_RE, "x", "Ditetapkan di A pada tanggal 1 Mei 2000")[2] == "Mei"
    assert mx._search_tail_then_full(c.DITETAPKAN_RE, "x", "y") is None


# ----------------------------------------------------------- amendments --

def test_item_body_spans_and_stripping() -> None:
    text = "a" * 299 + "\nPasal I\n" + "b" * 490 + "\nPasal II\nrest"
    start, end = text.index("Pasal I\n"), text.index("Pasal II")
    assert mx._find_amendment_item_body_spans(text, True) == [(start, end)]
    stripped = mx._strip_amendment_item_body(text, True)
    assert stripped == text[:start] + text[end:]
    assert mx._strip_amendment_item_body(text, False) is text
    assert mx._find_amendment_item_body_spans("PASAL I\nx\nPasal I ok\n", True) == []
    nested = "Pasal II\nx\nPasal I\n\n\n  1. a\nPasal I\n2. b\nPasal II\n"
    spans = mx._find_amendment_item_body_spans(nested, True)
    assert len(spans) == 2 and spans[0][1] == spans[1][1]
    payloads = mx._find_amendment_quoted_payload_spans(nested, True)
    assert payloads[0][0] == nested.index("Pasal I\n") + len("Pasal I\n") and payloads[1][0] == nested.index("2. b")
    assert mx._strip_amendment_item_body(nested, True) == "Pasal II\nx\nPasal II\n"
    assert mx._find_amendment_quoted_payload_spans("Pasal I\nno items\n", True) == []


def test_amended_regulations() -> None:
    omnibus = "".join(f"Beberapa ketentuan dalam Undang-Undang Nomor {n} Tahun 2000 diubah.\n" for n in (1, 2, 3, 2))
    assert mx._extract_amended_regulations(omnibus, False) == ["UU 1/2000", "UU 2/2000", "UU 3/2000"]
    history = ("Beberapa ketentuan dalam Peraturan Pemerintah Nomor 36 Tahun 2021 sebagaimana telah diubah dengan "
               "Peraturan Pemerintah Nomor 51 Tahun 2023, diubah sebagai berikut")
    assert mx._extract_amended_regulations(history, True) == ["PP 36/2021"]
    far = "beberapa ketentuan dalam " + "x" * 160 + " Undang-Undang Nomor 1 Tahun 2000"
    assert mx._extract_amended_regulations(far, False) == []
    assert mx._extract_amended_regulations("Mengubah ketentuan Pasal 5", False) == []
    body = "Pasal I\nMengubah Undang-Undang Nomor 7 Tahun 2000.\n1. Butir\nMengubah Undang-Undang Nomor 8 Tahun 2001\n"
    assert mx._extract_amended_regulations(body, True) == ["UU 7/2000"]
    assert mx._extract_amended_regulations(body, False) == ["UU 7/2000", "UU 8/2001"]


def test_amends_fallback() -> None:
    assert mx._derive_amends_regulation(True, ["1/2020", "36/2021"], "") == "36/2021"
    about = "PERUBAHAN ATAS PERATURAN PEMERINTAH NOMOR 36 TAHUN 2021 TENTANG X"
    assert mx._derive_amends_regulation(True, ["1/2020"], about) == "36/2021"
    assert mx._derive_amends_regulation(False, ["1/2020", "2/2020"], about) is None
    assert mx._qualify_amends_regulation("36/2021", LT.PP, None) == "PP 36/2021"
    assert mx._qualify_amends_regulation("36/2021", LT.UNKNOWN, None) is None
    assert mx._qualify_amends_regulation("", LT.PP, None) is None


# ---------------------------------------------------------- revocations --

VERB = "dicabut dan dinyatakan tidak berlaku."


@pytest.mark.parametrize(
    ("text", "expected"),
    [("tanpa pencabutan", []),
     ("Pasal 20\nPada saat Peraturan Menteri ini mulai berlaku, Peraturan Menteri Keuangan Nomor 12/PMK.01/2020 "
      "tentang X (Berita Negara Tahun 2020 Nomor 5), " + VERB, ["Permen KEUANGAN 12/PMK.01/2020"]),
     ("Pasal 9\nPada saat ini berlaku:\na. Peraturan Pemerintah Nomor 1 Tahun 2000;\nb. Peraturan Pemerintah Nomor 2 "
      "Tahun 2001,\n" + VERB, ["PP 1/2000", "PP 2/2001"]),
     ("Pasal 9\na. Pasal 5 Peraturan Pemerintah Nomor 1 Tahun 2000;\nb. Peraturan Pemerintah Nomor 2 Tahun 2001\n" + VERB,
      ["PP 2/2001"]),
     ("Pasal 2 ayat (3) Peraturan Pemerintah Nomor 80 Tahun 2010 " + VERB, []),
     ("Peraturan Pemerintah Nomor 80 Tahun 2010 tentang A, sepanjang mengenai X, " + VERB, []),
     ("Peraturan Pemerintah Nomor 80 Tahun 2010, Pasal 7 " + VERB, []),
     ("Peraturan Pemerintah Nomor 80 Tahun 2010 ayat (2) " + VERB, ["PP 80/2010"]),
     ("Lampiran Peraturan Pemerintah Nomor 80 Tahun 2010 " + VERB, []),
     ("Surat edaran ini menyatakan bahwa Surat Edaran Menteri Nomor\n3 Tahun 2019\n" + VERB, ["SE 3/2019"]),
     ("Undang-Undang Nomor 1 Tahun 2000 " + VERB + "\nUndang-Undang Nomor 2 Tahun 2001 " + VERB
      + "\nUndang-Undang Nomor 1 Tahun 2000 " + VERB, ["UU 1/2000", "UU 2/2001"]),
     ("Ketetapan X Nomor 1 Tahun 2000 " + VERB, []),
     ("PASAL 7\nx\nPasal 6\nUndang-Undang Nomor 1 Tahun 2000\nPASAL 7\nUndang-Undang Nomor 2 Tahun 2001 " + VERB,
      ["UU 1/2000"])],
)
def test_extract_revoked_regulations(text: str, expected: list[str]) -> None:
    assert mx._extract_revoked_regulations(text) == expected


def test_unstructured_window_line_counts() -> None:
    cite = "Undang-Undang Nomor 1 Tahun 2000"
    # the verb's own (partial) line is line 1; a citation on line 6 counts, on line 7 not
    six = cite + "\n" + "prosa\n" * 4 + "prosa "
    assert mx._build_unstructured_revocation_window(six) == six
    assert mx._revoked_ids_in_window(mx._build_unstructured_revocation_window(six)) == ["UU 1/2000"]
    seven = cite + "\n" + "prosa\n" * 5 + "prosa "
    assert mx._revoked_ids_in_window(mx._build_unstructured_revocation_window(seven)) == []
    many = "awal\n" + (cite + "\n") * 50 + "x"
    assert mx._build_unstructured_revocation_window(many) == many[len("awal\n"):]
    assert mx._build_unstructured_revocation_window("") == ""
    assert mx._build_unstructured_revocation_window("\n" + cite + "\nx") == cite + "\nx"
    assert mx._build_unstructured_revocation_window("a\n\n") == "a\n\n"


@pytest.mark.parametrize(
    ("pre", "scoped"),
    [("", False), ("   ", False), ("dengan ini Pasal 285 ayat (2) huruf a angka 1 ", True),
     ("Pasal 285 ayat (2), ayat (3), dan ayat (4) ", True), ("Pasal 245 sepanjang terkait dengan Pajak Daerah ", True),
     ("ketentuan ayat (2) huruf a ", False), ("Lampiran ", True), ("Bagian Kedua ", True), ("prosa biasa ", False)],
)
def test_is_provision_scoped(pre: str, scoped: bool) -> None:
    assert mx._is_provision_scoped(pre) is scoped


@pytest.mark.parametrize(
    ("post", "scoped"),
    [(", Pasal 7 dan", True), (" ;Pasal 12A", True), (" tentang X, sepanjang Y", True), (" ayat (2)", False),
     (" (Lembaran Negara Tahun 2000)", False), ("\tPasal 7", False), (" Bab II", False)],
)
def test_is_provision_scoped_after(post: str, scoped: bool) -> None:
    assert mx._is_provision_scoped_after(post) is scoped


def test_white_space_runs_are_replaced_as_re_replaces_them() -> None:
    """The whole-text white space passes against `re.sub` of the patterns they stand for, over the shared
    pattern corpus and every code point Python counts as white space (and a few it does not)."""
    import re
    import sys

    from regulation_texts import pattern_corpus

    spaces = "".join(chr(c) for c in range(sys.maxunicode + 1) if chr(c).isspace())
    odd = [spaces, f"a{spaces}b", "\u200b\u2060\ufeff x\u00a0\u00a0y", "\r\n\r\n", "\n \n\t\n", "", " ", "\U0001f600 \U0001f600",
           "x\x1c\x1d\x1e\x1fy\x85z\u2028\u2029",
           # a lone blank before white space, a non-ASCII character or the end; line feeds among blanks
           "a \u00a0b", "a \u3000", "a \tb", "a \x1fb", "a \u00e9", "a ", " a", "a \n b", "a\n\nb", "a \n\n b", "a  b c"]
    for text in [*pattern_corpus(), *odd]:
        for repl in (" ", ""):
            assert mx._replace_space_runs(text, repl, False) == re.sub(r"\s+", repl, text), text
            assert mx._replace_space_runs(text, repl, True) == re.sub(r"[^\S\n]+", repl, text), text
