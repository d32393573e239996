"""PII restore: python bench/bench_pii_restore.py [chars] [entries] [repeats].

The PII generator's restore step on texts of `chars` characters (default
50,000) with a mapping of `entries` placeholders (default 2,000; keys such as
"<PERSON_12>", so that many are prefixes of others), against a Python `re`
alternation of the escaped keys, longest first, with a replacement function,
on the same text (the pattern built inside the timing, as the restore step
builds its own). The two outputs are compared; time of each and the ratio.
"""

from __future__ import annotations

import random
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from timing import best_of  # noqa: E402
from vorn_tavrine.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator  # noqa: E402

CATEGORIES = ["PERSON", "EMAIL_ADDRESS", "PHONE_NUMBER", "LOCATION", "ID_NUMBER"]


def make_case(chars: int, entries: int, seed: int = 3) -> tuple[str, dict[str, str]]:
    rng = random.Random(seed)
    mapping = {}
    for i in range(entries):
        category = CATEGORIES[i % len(CATEGORIES)]
        mapping[f"<{category}_{i // len(CATEGORIES) + 1}>"] = f"value {i} of {category.lower()}"
    keys = list(mapping)
    words = "the committee reviewed budget hiring plan next year with (notes) [draft] a.b* ".split()
    pieces, size = [], 0
    while size < chars:
        piece = rng.choice(keys) if rng.random() < 0.2 else rng.choice(words)
        pieces.append(piece)
        size += len(piece) + 1
    return " ".join(pieces)[:chars], mapping


def python_re(text: str, mapping: dict[str, str]) -> str:
    pattern = re.compile("|".join(re.escape(key) for key in sorted(mapping, key=len, reverse=True)))
    return pattern.sub(lambda match: mapping[match.group(0)], text)


def main() -> None:
    chars = int(sys.argv[1]) if len(sys.argv) > 1 else 50_000
    entries = int(sys.argv[2]) if len(sys.argv) > 2 else 2_000
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    text, mapping = make_case(chars, entries)
    generator = PIITextAnonymizationDataGenerator(lambda url, key, timeout: None)
    t_ours, ours = best_of(repeats, lambda: generator._restore_pii(0, text, mapping))
    t_re, theirs = best_of(repeats, lambda: python_re(text, mapping))
    assert ours == theirs, "the restore step and the alternation disagree"
    print(f"{len(text):,} characters, {len(mapping):,} placeholders")
    print(f"restore step:              {t_ours * 1e3:8.2f} ms")
    print(f"re alternation, longest 1st: {t_re * 1e3:6.2f} ms")
    print(f"ratio (restore / re):      {t_ours / t_re:8.3f}")


if __name__ == "__main__":
    main()
