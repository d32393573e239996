"""Regulation metadata extraction and the regulation patterns:
python bench/bench_regulation.py [repeats].

1. `extract_regulation_metadata` on generated amending regulations of about
   50 KB, 500 KB and 5 MB (a long Mengingat list, "Pasal I" with numbered
   amendment items, a lettered revocation list, "Pasal II", the closing
   formulas): time per call and its growth from one size to the next (10x the
   text should cost at most about 11x the time).
2. Every pattern constant of the vocabulary over the shared pattern corpus
   (tests/regulation_texts.py): all matches found by the library's PCRE2
   helper and by Python's `re`, and the ratio of the two times.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests"))

from regulation_texts import pattern_corpus  # noqa: E402
from timing import best_of  # noqa: E402
from vorn_tavrine.parser.id_regulation.metadata_extractor import extract_regulation_metadata  # noqa: E402
from vorn_tavrine.utils import id_regulation_constants as constants  # noqa: E402

HEAD = ("SALINAN\nPERATURAN MENTERI KESEHATAN REPUBLIK INDONESIA\nNOMOR 5 TAHUN 2021\nTENTANG\n"
        "PERUBAHAN ATAS PERATURAN MENTERI KESEHATAN NOMOR 36 TAHUN 2019 TENTANG OBAT\n\n"
        "DENGAN RAHMAT TUHAN YANG MAHA ESA\nMENTERI KESEHATAN REPUBLIK INDONESIA,\nMenimbang : bahwa perlu;\nMengingat :\n")


def regulation(target_bytes: int) -> str:
    parts = [HEAD]
    n = 0
    size = len(HEAD)
    third = target_bytes // 3
    while size < third:
        n += 1
        line = f"{n}. Peraturan Pemerintah Nomor {n} Tahun {1950 + n % 70} tentang Hal Nomor {n} (Lembaran Negara Tahun 2000 Nomor {n});\n"
        parts.append(line)
        size += len(line)
    parts.append("MEMUTUSKAN:\nMenetapkan : PERATURAN MENTERI TENTANG PERUBAHAN.\nPasal I\n"
                 "Beberapa ketentuan dalam Peraturan Menteri Kesehatan Nomor 36 Tahun 2019 tentang Obat diubah:\n")
    k = 0
    while size < 2 * third:
        k += 1
        item = (f"{k}. Ketentuan Pasal {k} diubah sehingga berbunyi sebagai berikut:\nPasal {k}\n"
                f"(1) Setiap orang wajib mematuhi ketentuan Pasal {k + 1} ayat (2).\n"
                f"(2) Peraturan Menteri Kesehatan Nomor {k} Tahun 2001 dicabut dan dinyatakan tidak berlaku.\n")
        parts.append(item)
        size += len(item)
    parts.append("Pasal II\nPada saat Peraturan Menteri ini mulai berlaku:\n")
    letter = 0
    while size < target_bytes:
        letter += 1
        item = f"{chr(97 + letter % 26)}. Peraturan Menteri Kesehatan Nomor {letter} Tahun 2005 tentang Hal {letter};\n"
        parts.append(item)
        size += len(item)
    parts.append("dicabut dan dinyatakan tidak berlaku.\nPasal III\nPeraturan Menteri ini mulai berlaku pada tanggal "
                 "diundangkan.\nDitetapkan di Jakarta\npada tanggal 2 Desember 2021\nDiundangkan di Jakarta\n"
                 "pada tanggal 3 Desember 2021\n")
    return "".join(parts)


def main() -> None:
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    print("extract_regulation_metadata")
    previous = None
    for target in (50_000, 500_000, 5_000_000):
        text = regulation(target)
        t, record = best_of(repeats, lambda: extract_regulation_metadata(text, "bench.pdf"))
        growth = f"  x{t / previous:.1f} for x10 text" if previous else ""
        print(f"  {len(text) / 1000:8.0f} KB  {t * 1000:9.2f} ms  legal bases {len(record.legal_bases):6d}"
              f"  revoked {len(record.revokes_regulations):6d}{growth}")
        previous = t

    print("pattern corpus: PCRE2 helper vs Python re (all matches of every pattern constant)")
    texts = pattern_corpus()
    names = [n for n, v in vars(constants).items() if isinstance(v, re.Pattern)]
    names += [f"INSERT_SECTION_HEADER_RES[{i}]" for i in range(3)]

    def compiled(name):
        return constants.INSERT_SECTION_HEADER_RES[int(name[-2])] if name.endswith("]") else getattr(constants, name)

    pairs = [(n, compiled(n)) for n in names]

    def helper():
        return sum(constants._helper_count(n, t) for n, _ in pairs for t in texts)

    def python():
        return sum(sum(1 for _ in p.finditer(t)) for _, p in pairs for t in texts)

    th, nh = best_of(repeats, helper)
    tp, np_ = best_of(repeats, python)
    assert nh == np_
    chars = sum(len(t) for t in texts)
    print(f"  {len(pairs)} patterns x {len(texts)} texts ({chars / 1000:.0f} K characters), {nh} matches")
    print(f"  helper {th * 1000:8.1f} ms   re {tp * 1000:8.1f} ms   helper/re {th / tp:.2f}")


if __name__ == "__main__":
    main()
