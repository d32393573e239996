"""Regulation metadata extraction on real regulations, on hostile texts, and the
forward scans that stand in for two patterns."""

from __future__ import annotations

import functools
import random

import pytest
from capped import assert_survives, run_capped
from corpus import needs
from regulation_texts import CORPUS, corpus_texts, mutate, pattern_corpus

from vorn_tavrine.parser.id_regulation import metadata_extractor as mx
from vorn_tavrine.parser.id_regulation.models import LegislationType as LT
from vorn_tavrine.utils import id_regulation_constants as c

# file -> (type, number, year, identifier)
EXPECTED = {
    "PP-2-2014-perizinan-instalasi-nuklir.pdf": (LT.PP, "2/2014", 2014, "PP 2/2014"),
    "PP-26-2002-keselamatan-pengangkutan-zat-radioaktif.pdf": (LT.PP, "26/2002", 2002, "PP 26/2002"),
    "PP-43-2006-perizinan-reaktor-nuklir.pdf": (LT.PP, "43/2006", 2006, "PP 43/2006"),
    "PP-54-2012-keselamatan-keamanan-instalasi-nuklir.pdf": (LT.PP, "54/2012", 2012, "PP 54/2012"),
    "PP-58-2015-keselamatan-radiasi-pengangkutan.pdf": (LT.PP, "58/2015", 2015, "PP 58/2015"),
    # A scanned header whose text layer glues the words: "NOMOR 42TAHUN2022".
    "PP-42-2022-tarif-penerimaan-negara-bukan-pajak.pdf": (LT.PP, "42/2022", 2022, "PP 42/2022"),
    "Perpres-60-2019-kebijakan-strategi-keselamatan.pdf": (LT.PERPRES, "60/2019", 2019, "Perpres 60/2019"),
    "Perpres-74-2012-pertanggungjawaban-kerugian-nuklir.pdf": (LT.PERPRES, "74/2012", 2012, "Perpres 74/2012"),
    "UU-10-1997-ketenaganukliran.pdf": (LT.UU, "10/1997", 1997, "UU 10/1997"),
    # A regulation of an agency head: no keyword rule names that type, so it
    # has no identifier (and the regulations it amends or revokes, of the same
    # kind, resolve to none either).
    "Perba-1-2013-perubahan-perba-3-2012.pdf": (LT.UNKNOWN, "1/2013", 2013, None),
    "Perba-14-2008-pencabutan-perba-18-2000.pdf": (LT.UNKNOWN, "14/2008", 2008, None),
    # Its first page has no text layer: the text opens in the legal bases,
    # whose regulations are not the document's own number or type.
    "Perba-1-2020-proteksi-radiasi-desain-reaktor.pdf": (LT.UNKNOWN, "UNKNOWN", 0, None),
    # The decrees' own numbers are written "NOMOR :   07/Ka-BAPETEN/V-99" (a
    # colon after NOMOR, letters and hyphens in the parts, the month and a
    # two-digit year); the "NOMOR X TAHUN YYYY" numbers of their opening are
    # the laws they cite.
    "Kepka-04P-2003-pedoman-pelatihan-operator.pdf": (LT.KEP, "04-P/Ka-BAPETEN/I-03", 2003, "Kep 04-P/Ka-BAPETEN/I-03"),
    "Kepka-10-1999-keselamatan-operasi-reaktor.pdf": (LT.KEP, "10/Ka-BAPETEN/VI-99", 1999, "Kep 10/Ka-BAPETEN/VI-99"),
    "Kepka-14-1999-keselamatan-pabrik-kaos-lampu.pdf": (LT.KEP, "14/Ka-BAPETEN/VI-99", 1999, "Kep 14/Ka-BAPETEN/VI-99"),
    "Kepka-7-1999-jaminan-mutu-instalasi-nuklir.pdf": (LT.KEP, "07/Ka-BAPETEN/V-99", 1999, "Kep 07/Ka-BAPETEN/V-99"),
}

needs_corpus = needs(CORPUS)


@needs_corpus
@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_real_regulations(name: str) -> None:
    r = mx.extract_regulation_metadata(corpus_texts()[name], name)
    assert (r.legislation_type, r.regulation_number, r.year, r.regulation_id) == EXPECTED[name]


@needs_corpus
def test_real_regulation_details() -> None:
    texts = corpus_texts()
    amending = mx.extract_regulation_metadata(texts["Perba-1-2013-perubahan-perba-3-2012.pdf"], "x")
    assert amending.is_amendment and "NOMOR 3 TAHUN 2012" in amending.about
    revoking = mx.extract_regulation_metadata(texts["Perba-14-2008-pencabutan-perba-18-2000.pdf"], "x")
    assert revoking.about.startswith("PENCABUTAN") and not revoking.is_amendment
    pp = mx.extract_regulation_metadata(texts["PP-26-2002-keselamatan-pengangkutan-zat-radioaktif.pdf"], "x")
    assert pp.legal_bases[:2] == ["UUD 1945", "UU 10/1997"] and "PP 63/2000" in pp.legal_bases
    perpres = mx.extract_regulation_metadata(texts["Perpres-74-2012-pertanggungjawaban-kerugian-nuklir.pdf"], "x")
    assert "PP 46/2009" in perpres.legal_bases and perpres.date is not None
    # Their pages pad words with runs of blanks and wrap the closing formulas.
    assert perpres.title == "PERATURAN PRESIDEN REPUBLIK INDONESIA NOMOR 74 TAHUN 2012 TENTANG PERTANGGUNGJAWABAN KERUGIAN NUKLIR"
    assert perpres.about == "PERTANGGUNGJAWABAN KERUGIAN NUKLIR"


@functools.cache
def road_metadata(name: str) -> dict:
    """The document facts the regulation road stamps into a corpus law's elements (PDF loader, PDF
    parser, regulation tagger): what the extraction reads from the text the loader gives."""
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    tagged = RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(CORPUS / name))))
    return tagged[0]["metadata"]


# The laws as they print their header, signing date and legal bases. UU 2/1984
# and PP 54/2012 come as one line of the loader per Mengingat list; UU 2/1974
# reads "ditetapkan di dalam pola umum" in its preamble and takes effect on
# 1 April; UU 25/1953 glues its year to TAHUN and names another law's number
# in its subject; UU 2/1993 and UU 7/1996 spell their months Pebruari and
# Nopember. UU 11/1997 prints its third basis "ndang-undang" (a text layer
# that lost a letter), UU 25/1953 rests on the provisional constitution
# without a year, and UU 18/2008's text layer sets the Mengingat label before
# the considerations: none of these resolves. UU 6/1962 numbers its bases with
# letters, writes "No." and cites the constitution without its year (in a law
# after 1959, the one of 1945); UU 6/1987 ends an item with a comma and UU
# 13/1968 with full stops, on one line of the loader.
ROAD = {
    "UU-2-1984-perhitungan-anggaran-negara.pdf": ("UU 2/1984", 1984, "1984-06-05",
                                                  ["UUD 1945", "UU 9/1968", "UU 1/1980", "UU 3/1981"]),
    "PP-54-2012-keselamatan-keamanan-instalasi-nuklir.pdf": ("PP 54/2012", 2012, "2012-04-23", ["UUD 1945", "UU 10/1997"]),
    "UU-11-1997-perubahan-apbn-1996-1997.pdf": ("UU 11/1997", 1997, "1997-04-29", ["UUD 1945", "UU 9/1968"]),
    "UU-2-1974-apbn-1974-1975.pdf": ("UU 2/1974", 1974, "1974-03-14", ["UUD 1945", "UU 9/1968"]),
    "UU-25-1953-penetapan-uu-darurat-12-1950.pdf": ("UU 25/1953", 1953, "1953-12-18", []),
    "UU-2-1993-pembentukan-kotamadya-tangerang.pdf": ("UU 2/1993", 1993, "1993-02-27",
                                                      ["UUD 1945", "UU 5/1974", "UU 11/1950", "UU 14/1950", "UU 16/1969"]),
    "UU-7-1996-pangan.pdf": ("UU 7/1996", 1996, "1996-11-04", ["UUD 1945"]),
    "UU-13-2003-ketenagakerjaan.pdf": ("UU 13/2003", 2003, "2003-03-25", ["UUD 1945"]),
    "UU-6-1962-wabah.pdf": ("UU 6/1962", 1962, "1962-03-05", ["UU 9/1960", "UU 1/1962", "UUD 1945"]),
    "UU-6-1987-perhitungan-anggaran.pdf": ("UU 6/1987", 1987, "1987-07-25",
                                           ["UUD 1945", "UU 9/1968", "UU 1/1984", "UU 7/1985"]),
    "UU-13-1968-bank-sentral.pdf": ("UU 13/1968", 1968, "1968-12-07", ["UUD 1945", "UU 14/1967", "UU 32/1964"]),
    "UU-18-2008-pengelolaan-sampah.pdf": ("UU 18/2008", 2008, "2008-05-07", []),
    "UU-2-2010-perubahan-apbn-2010.pdf": ("UU 2/2010", 2010, "2010-05-25", ["UUD 1945", "UU 17/2003", "UU 27/2009", "UU 47/2009"]),
}


@needs_corpus
@pytest.mark.parametrize("name", sorted(ROAD))
def test_laws_on_the_road(name: str) -> None:
    md = road_metadata(name)
    got = (md["regulation_id"], md["regulation_year"], md["regulation_date"], md["regulation_legal_bases"])
    assert got == ROAD[name]


@needs_corpus
def test_older_laws_on_the_road() -> None:
    # "DENGAN RAKHMAT" ends the subject; a promulgation formula without a place
    assert road_metadata("UU-11-1974-pengairan.pdf")["regulation_about"] == "PENGAIRAN"
    assert road_metadata("UU-25-1953-penetapan-uu-darurat-12-1950.pdf")["regulation_enacted_on"] == "1953-12-28"


# file -> (signed, promulgated, in force)
DATES = {
    "PP-26-2002-keselamatan-pengangkutan-zat-radioaktif.pdf": ("2002-05-13", "2002-05-13", "2002-05-13"),
    "PP-43-2006-perizinan-reaktor-nuklir.pdf": ("2006-12-15", "2006-12-15", "2006-12-15"),
    "Perpres-74-2012-pertanggungjawaban-kerugian-nuklir.pdf": ("2012-08-16", "2012-08-24", "2012-08-24"),
    "Perba-1-2013-perubahan-perba-3-2012.pdf": ("2013-01-31", "2013-02-05", "2013-02-05"),
    "Perba-14-2008-pencabutan-perba-18-2000.pdf": ("2008-10-20", None, "2008-10-20"),
    # Its date line is letter-spaced ("5    M e i    1999"): no date is read.
    "Kepka-7-1999-jaminan-mutu-instalasi-nuklir.pdf": (None, None, None),
}


@needs_corpus
@pytest.mark.parametrize("name", sorted(DATES))
def test_real_regulation_dates(name: str) -> None:
    r = mx.extract_regulation_metadata(corpus_texts()[name], name)
    got = tuple(d.isoformat() if d else None for d in (r.date, r.enacted_on, r.effective_date))
    assert got == DATES[name]


def _texts_for_scans() -> list[str]:
    rng = random.Random(7)
    texts = list(pattern_corpus())
    texts += [
        "Mengingat :MEMUTUSKAN", "Mengingat : \nMEMUTUSKAN", "Mengingat :  ", "Mengingat:", "mengingat : x memutuskan",
        "Mengingat :  x Mengingat: y", "Mengingat : x M E M U T U S K A N y", "Mengingat : x M E M U T U\tS K A N", "MENGINGAT\u00a0:\u00a0 1. a", "Mengingat :\u017fMEMUTUSKAN",
        "Ditetapkan di A pada tanggal 1 Mei 2000", "Ditetapkan di pada tanggal 1 Mei 2000", "Ditetapkan di  pada tanggal 12 Mei 2000",
        "Ditetapkan di X Ditetapkan di Y pada tanggal 123 Mei 20000", "ditetapkan DI x PADA TANGGAL 9 juni 1999",
        # a stop after the place, a comma before the formula, no place
        "Disahkan di Jakarta.\npada tanggal 5 Maret 1962", "x, Ditetapkan di A pada tanggal 1 Mei 2000",
        "Ditetapkan\npada tanggal 2 Mei 1950", "x.  Diundangkan  pada tanggal 3 Mei 1950",
        "JODY\nDiundangkan\npada tanggal 28 Desember 1953", "yang diundangkan pada tanggal 1 Mei 1950",
        "Diundangkan di X\nDiundangkan\npada tanggal 1 Mei 2000", "DIUNDANGKAN PADA TANGGAL 1 MEI 2000 Diundangkan di Y pada tanggal 2 Mei 2000",
        "Diundangkan di Jakarta\npada tanggal 31 Februari 2002", "Dikeluarkan di pada tanggal 1 Mei 2000",
        # where a signing formula may begin: a line start, a sentence end, the blanks before it
        "x.\u00a0 Ditetapkan di A\npada tanggal 1 Mei 2000", "x Disahkan di A pada tanggal 1 Mei 2000",
        "  \tDISAHKAN DI B PADA TANGGAL 2 JUNI 2001", "a;Dikeluarkan di C pada tanggal 3 Juli 2002",
        "ditetapkan di A pada tanggal 1 Mei 2000\n \u3000Ditetapkan di B pada tanggal 2 Mei 2000",
    ]
    texts += [mutate(t, rng) for t in texts[-20:] for _ in range(10)]
    texts += list(corpus_texts().values())
    return texts


def test_forward_scans_find_what_the_patterns_find() -> None:
    for text in _texts_for_scans():
        m = c.LEGAL_BASIS_BLOCK_RE.search(text)
        assert mx._scan_legal_basis_block(text) == (m.span(1) if m else None), text
        for name in ("DITETAPKAN_RE", "DISAHKAN_RE", "DIUNDANGKAN_RE", "ISSUANCE_RE"):
            m = getattr(c, name).search(text)
            assert mx._scan_place_date(name, text) == ((*m.span(), *m.groups()) if m else None), (name, text)


HOSTILE = {
    # several megabytes of ordinary regulation text
    "long": "'Pasal 1\\nSetiap orang berhak atas Peraturan Pemerintah Nomor 3 Tahun 2001 dan ayat (2). ' * 60000",
    # thousands of signing formulas and no date
    "signing": "'PERATURAN PEMERINTAH NOMOR 1 TAHUN 2020\\n' + 'Ditetapkan di Jakarta\\n' * 200000",
    # a legal-basis block that never meets MEMUTUSKAN
    "bases": "'Mengingat : 1. Undang-Undang Nomor 1 Tahun 2000;\\n' + '2. Peraturan Pemerintah Nomor 2 Tahun 2001 x;\\n' * 60000",
    # 2,000 citation lines before a revocation verb
    "revocation": "'x\\n' + 'Peraturan Pemerintah Nomor 5 Tahun 2001,\\n' * 2000 + 'dicabut dan dinyatakan tidak berlaku.\\n'",
    # thousands of amending article headers without items
    "headers": "'PERATURAN PEMERINTAH NOMOR 1 TAHUN 2020 TENTANG PERUBAHAN ATAS X\\n' + 'Pasal I\\nteks\\n' * 50000 + 'Pasal II\\n'",
}

EXPECT = {
    # the regulation it names is cited in prose, so it is not the text's own
    "long": "r.revokes_regulations == [] and r.regulation_id is None and r.date is None",
    "signing": "r.date is None and r.version_tag == '2020'",
    "bases": "r.legal_bases == ['UU 1/2000', 'PP 2/2001']",
    "revocation": "r.revokes_regulations == ['PP 5/2001']",
    "headers": "r.is_amendment and r.revokes_regulations == []",
}


@pytest.mark.parametrize("name", sorted(HOSTILE))
def test_hostile_texts_end_quickly(name: str) -> None:
    code = f"""
    from vorn_tavrine.parser.id_regulation.metadata_extractor import extract_regulation_metadata
    text = {HOSTILE[name]}
    r = extract_regulation_metadata(text, "x.pdf")
    assert {EXPECT[name]}, r
    print("ok")
    """
    result = run_capped(code, timeout=30)
    assert_survives(result)
    assert result.returncode == 0 and "ok" in result.stdout, result.stderr[-2000:]
