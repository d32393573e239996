"""Texts of Indonesian regulations shared by the regulation tests and benchmarks:
the real regulations of the shared corpus (page texts read with PyMuPDF),
short examples of the forms the patterns read, and random mutations of both."""

from __future__ import annotations

import functools
import re
import random

from corpus import CORPUS as SHARED, corpus_files

CORPUS = SHARED / "regulation"

EXAMPLES = [
    "Pasal5", "Pasal 12A", "pasal 5", "Pasal 5 ayat (1)", "Pasal 5 (1) Setiap orang", "Pasal 5\nSetiap orang berhak",
    "Pasal 12, dan", "Pasal 5 dan Pasal 6", "Pasal 5 . . .", "Pasal 5…", "Pasal 6 isi\nPasal 7 (1) isi\nPasal 7 ayat (2) x",
    "Pasal I", "Pasal II", "PASAL I", "Pasal I\n\n1. Ketentuan Pasal 5 diubah sehingga berbunyi sebagai berikut:",
    "BAB I KETENTUAN UMUM Pasal 1", "Bagian Kedua Pasal 5", "Bagian Kedua Pasal 5 isi Pasal 6",
    "Bagian Kesatu Umum Pasal 1", "Paragraf 2 Ketentuan umum Pasal 4", "Bagian Kesatu ini berlaku untuk Pasal 3",
    "Bagian Kedua Puluh Satu Ketentuan Umum", "Bagian kedua dari peraturan", "Bagian kedua  dari peraturan",
    "BAB IV\nKETENTUAN UMUM", "BAB IVA", "Paragraf 3 Tata Cara", "Subparagraf 1 . . . .", "Subparagraf 2",
    "PENJELASAN\nATAS", "PASAL DEMI  PASAL", "Pasal I Angka 3", "pasal ii angka 12", "Angka 3.", "Angka 3 . .",
    "Angka 1 Cukup jelas.", "Angka 12", "Angka 4\nCukup\njelas.",
    "SURAT EDARAN MENTERI\nNOMOR 5", "1. Dalam rangka", "a. pertama", "b) kedua", "12) dua belas",
    "huruf a; dan b. berikut", "ketentuan; atau C. lain", "Demikian disampaikan", "MEMUTUSKAN:", "MEMUTUSKAN :  ",
    "KESATU", "KESATU:Menetapkan", "Kesatu : menetapkan\nlebih lanjut", "KEDUA PULUH", "KETIGABELAS", "Ketiga Belas",
    "kedua puluhan", "kesatuan", "ke belas", "belas", "puluh", "dengan ini menginstruksikan :",
    "menginstruksikan : x", "UNTUK KEDUA: melaksanakan", "Untuk 2: x", "- 12 -", "\u2013 3 \u2013", "\u2212 4 \u2212",
    "\u2014 5\u2014", "- 12", "PRESIDEN REPUBLIK INDONESIA", "PRESIDEN REPUBLIK INDONESIA - 3 -",
    "PRESIDEN REPUBLIK INDONESIA,", "Scanned by CamScanner", "Dipindai dengan Aplikasi", "Kepada Yth.:",
    "Kepada", "Yth.", "Mengingat : 1. Undang-Undang Nomor 10 Tahun 1997", "Mengingat bahwa", "Tembusan:",
    "LAMPIRAN", "SALINAN LAMPIRAN II", "LAMPIRAN 3", "LAMPIRAN I PERATURAN PEMERINTAH\nNOMOR 26 TAHUN 2002",
    "Agar setiap orang mengetahuinya, memerintahkan", "Ditetapkan di Jakarta", "LEMBARAN NEGARA REPUBLIK INDONESIA",
    "berdasarkan Peraturan Pemerintah Nomor 80 Tahun 2010 tentang Tata Cara", "Peraturan Bank Indonesia Nomor 22/22/PBI/2020",
    "Undang-Undang Nomor 11 Tahun 2020", "Peraturan Menteri Keuangan Nomor 112 /PMK.03/ 2022",
    "Keputusan Kepala Nomor KEP-123 Tahun 1999", "Keputusan Nomor 7/Ka-BAPETEN/V-99",
    "Peraturan " + "panjang " * 20 + "Nomor 5 Tahun 2001", "PERUBAHAN KEDUA ATAS UNDANG-UNDANG NOMOR 1",
    "PERUBAHAN ATASAN", "PERUBAHAN SATU DUA TIGA ATAS", "PENETAPAN PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG MENJADI UNDANG-UNDANG",
    "1. Ketentuan Pasal 5 diubah", "2. Diantara Pasal 7 dan Pasal 8 disisipkan 1 (satu) pasal", "1. ketentuan", "perubahan",
    " 2 (dua) Bagian", "6. Judul Bagian Kesatu Pengawasan dalam BAB IV dihapus.", "dalam Bagian Kedua dalam Paragraf 3",
    "3. Pasal 10 tetap, dengan perubahan penjelasan", "3. Pasal 10 diubah. Pasal 11 tetap",
    "Mengubah Peraturan Pemerintah Nomor 36 Tahun 2021", "yang mengubah Peraturan Pemerintah", "Beberapa ketentuan dalam Peraturan",
    "dicabut dan\ndinyatakan tidak  berlaku", "sebagai berikut: a. Peraturan A; b. Peraturan B", "a. angka 1",
    "dengan ini Pasal 285 ayat (2) huruf a", "Pasal 245 sepanjang terkait dengan Pajak Daerah", "x, sepanjang mengenai",
    "Pasal 285 ayat (2), ayat (3), dan ayat (4)", "dan/atau", "sampai dengan", "NOMOR 11 TAHUN 2020",
    "NOMOR KEP. 45 TAHUN 2020", "nomor kep. 45 tahun 2020", "Nomor IV Tahun 1999", "NOMOR 36 Kep. TAHUN 2021",
    "NOMOR 12/POJK.03/2020", "1899", "21000", "Tahun 2010,", "12/2020", "TAMBAHAN LEMBARAN NEGARA NOMOR 5",
    "Putusan Mahkamah Konstitusi", "TENTANG\nCIPTA KERJA\nDENGAN RAHMAT TUHAN YANG MAHA ESA",
    "Peraturan ini mulai berlaku pada tanggal diundangkan.", "Keputusan ini berlaku pada tanggal ditetapkan",
    "mulai berlaku pada tanggal 1 Januari 2021", "Ditetapkan di Jakarta\npada tanggal 2 November 2020",
    "Ditetapkan di Jakarta\npada  tanggal 2 November 2020", "Diundangkan di Jakarta pada tanggal 31 Februari 2002",
    "Dikeluarkan di Jakarta\npada tanggal 12 Mei 1999", "Disahkan di Jakarta pada tanggal 5 MEI 2000",
    "(1) Setiap\n(2a) Dalam\n(2A) x (3) y", "lihat Pasal 7 dan Pasal 8", "Pasal 12 ayat(3)", "Pasal 123 ayat tersebut",
    "Pasal 5 ayat (2) dan ayat (3)", "Pasal 5 ayat (2), ayat (3) atau ayat (4) serta ayat (5)", "dikenai PPh ",
    "dikenai PPh", "Pajak  Penghasilan \u00a0", "Pasal 21 PPh Pasal 21",
]

_NOISE = ["\n", " ", "  ", "\t", "\u00a0", ".", ",", ":", ";", "(", ")", "-", "/", "1", "20", "\u0662\u0660", "\u2026",
          "\u2013", "\u017f", "\u212a", "I", "V", "x", "Pasal ", "Nomor ", "Tahun ", "ayat ", "\u00e9"]


@functools.cache
def corpus_pages() -> tuple[str, ...]:
    """The page texts of every regulation in the shared corpus (empty when absent; under CI that fails)."""
    import pymupdf

    pages = []
    for path in corpus_files("regulation", "*.pdf"):
        with pymupdf.open(path) as doc:
            pages.extend(page.get_text() for page in doc)
    return tuple(p for p in pages if p.strip())


@functools.cache
def corpus_texts() -> dict[str, str]:
    """Each corpus regulation's whole text, its pages joined by a line break, by file name."""
    import pymupdf

    texts = {}
    for path in corpus_files("regulation", "*.pdf"):
        with pymupdf.open(path) as doc:
            texts[path.name] = "\n".join(page.get_text() for page in doc)
    return texts


def mutate(text: str, rng: random.Random) -> str:
    chars = list(text)
    for _ in range(rng.randint(1, 6)):
        if not chars:
            chars = list(rng.choice(_NOISE))
            continue
        i = rng.randrange(len(chars) + 1)
        kind = rng.randrange(5)
        if kind == 0 and i < len(chars):
            del chars[i : i + rng.randint(1, 3)]
        elif kind == 1:
            chars[i:i] = rng.choice(_NOISE)
        elif kind == 2 and i < len(chars):
            chars[i] = chars[i].swapcase()
        elif kind == 3:
            j = rng.randrange(len(chars) + 1)
            chars[i:i] = chars[min(i, j) : max(i, j)][:40]
        else:
            chars[i:i] = "\n"
    return "".join(chars)


@functools.cache
def pattern_corpus(mutations: int = 400, seed: int = 15) -> tuple[str, ...]:
    """Examples, corpus page texts and random mutations of both."""
    rng = random.Random(seed)
    base = list(EXAMPLES) + list(corpus_pages())
    mutated = [mutate(rng.choice(EXAMPLES) if rng.random() < 0.6 else rng.choice(base), rng) for _ in range(mutations)]
    return tuple(base + mutated)


# A line that breaks off where a reference goes on ("sebagaimana dimaksud dalam" / "Pasal 12 ...").
_BREAKS_OFF = re.compile(r"(?:(?<!\S)(?:dalam|pada|dengan|oleh|dan|atau|dan/atau|di|ke|dari|dimaksud|yang|serta|"
                         r"menurut|berdasarkan|terhadap|sebagaimana|atas|bahwa|tentang|untuk|bagi|Penjelasan|"
                         r"penjelasan)|,)\s*$")


def printed_article_headings(lines: list[str]) -> list[str]:
    """The article numbers of the lines that are a heading "Pasal N" (older laws: "Pasal N."; an amending
    regulation's "Pasal I"; "Pasal N.." above its clause "(1)"; under a roman heading, an item's quoted
    "N. Pasal 479 j.", "Pasal 95 a." as "95a", "Pasal 4 angka 4." as "4") alone, in order,
    less the references that a line break put at a line start: a number that goes back in the printed order
    (numbering that starts again at 1 does not), or a line after one that breaks off inside a sentence."""
    numbers, last, previous, roman = [], 0, "", False
    for i, line in enumerate(lines):
        line = line.strip()
        m = re.fullmatch(r"Pasal\s+(?:(\d+)([A-Z]?)|([IVXLCDM]+))\.?", line)
        # under a roman article, an item that quotes an article under its number, which may stand on the line,
        # the article's letter written apart or a point of it named ("10. Pasal 479 j.", "Pasal 95 b.;",
        # "2. Pasal 4 angka 4.")
        if not m and roman:
            m = re.fullmatch(r"(?:\d{1,3}\.\s+)?Pasal\s+(\d+)(?:\s?([a-z])|\s+angka\s+\d+)\.{1,2};?()", line)
        roman = roman or bool(m and m[3])
        # a heading whose stop the text layer doubled, above its first clause
        if not m and (m := re.fullmatch(r"Pasal\s+(\d+)()\.\.()", line)):
            following = next((x.strip() for x in lines[i + 1:] if x.strip()), "")
            m = m if following.startswith("(1)") else None
        if m and m[3]:
            numbers.append(m[3])
        elif m and not (int(m[1]) != 1 and int(m[1]) < last) and not _BREAKS_OFF.search(previous):
            numbers.append(m[1] + (m[2] or ""))
            last = int(m[1])
        if line:
            previous = line
    return numbers
