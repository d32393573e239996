"""Generated tagged regulations: every element's text that is not left out on
purpose (page furniture, the enactment tail, skipped amendment items, item
markers of the explanation without text of their own, article headers that a
page break repeats, elements after the end of the article part that are no
explanation or annex, the headings of the chapters, parts and paragraphs that
an article opens, which its chunk names) ends up in some chunk."""

from __future__ import annotations

import random
import re

import pytest
from regulation_elements import el

from vorn_tavrine.chunker.id_regulation import IDRegulationChunker

BASE = {"source": "x.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01T00:00:00"}
STOP = {"explanation", "explanation_article_header", "explanation_amendment_item", "explanation_body",
        "enactment_tail", "annex_header", "annex"}
KEPT_AFTER_STOP = STOP - {"enactment_tail"}
WORD = re.compile(r"\w+")
HEADINGS = {"chapter_header", "chapter_title", "part_header", "part_title", "paragraph_header", "paragraph_title",
            "subparagraph_header", "subparagraph_title"}


class Doc:
    def __init__(self, rng: random.Random, amendment: bool) -> None:
        self.rng, self.amendment, self.elements, self.counter = rng, amendment, [], 0

    def add(self, role, text=None, exempt=False, **meta):
        self.counter += 1
        token = f"w{self.counter}"
        e = el(role, text if text is not None else f"{role or 'x'} {token}", **meta)
        e["metadata"].update(BASE, regulation_number="1", regulation_is_amendment=self.amendment)
        self.elements.append((e, None if exempt else token if text is None else text))


def standard(rng: random.Random) -> Doc:
    d = Doc(rng, False)
    article = 0
    for _ in range(rng.randint(0, 40)):
        pick = rng.random()
        if pick < 0.25:
            article += rng.choice([0, 1, 1, 1])  # a repeat of the open article now and then
            d.add("article_header", f"Pasal {article}", article_number=str(article),
                  chapter_number=rng.choice([None, "I"]))
        elif pick < 0.3:
            d.add("article_header", "Pasal", exempt=True)
        elif pick < 0.45:
            d.add(rng.choice(["chapter_header", "chapter_title", "part_header", "paragraph_title",
                              "subparagraph_header"]))
        elif pick < 0.5:
            d.add("unknown", exempt=True)
        elif pick < 0.55:
            d.add(rng.choice([None, "point_header", "front_matter"]))
        elif pick < 0.57:
            d.add(rng.choice(sorted(STOP)))
        else:
            d.add("body", f"(1) isi w{d.counter + 1}a " * rng.randint(1, 30) + f"lihat Pasal {rng.randint(1, 9)}")
            d.elements[-1] = (d.elements[-1][0], f"w{d.counter}a")
    tail(d, rng)
    return d


def amendment(rng: random.Random) -> Doc:
    d = Doc(rng, True)
    romans, item = ["I", "II", "III"], 0
    for _ in range(rng.randint(0, 40)):
        pick = rng.random()
        if pick < 0.1:
            d.add("article_header", f"Pasal {rng.choice(romans)}", article_number=rng.choice(romans))
        elif pick < 0.25:
            item += 1
            d.add("amendment_item_directive", amendment_item_number=item,
                  amendment_operation=rng.choice(["update", "insert", "delete", "", None]),
                  amendment_target=str(rng.randint(1, 5)))
        elif pick < 0.3:
            item += 1
            d.add("amendment_item_skipped", exempt=True, amendment_item_number=item)
        elif pick < 0.5:
            d.add("amendment_target_article_header", amendment_target=rng.choice(["1", "2", "3A", "", None]))
        elif pick < 0.6:
            d.add(rng.choice(["amendment_group_header", "body"]),
                  rng.choice(["Bagian Kedua", "BAB IIA", "Paragraf 3"]) + f" w{d.counter + 1}",
                  amendment_group_level=rng.choice([None, "part"]))
            d.elements[-1] = (d.elements[-1][0], f"w{d.counter}")
        elif pick < 0.65:
            d.add("unknown", exempt=True)
        elif pick < 0.67:
            d.add(rng.choice(sorted(STOP)))
        else:
            d.add(rng.choice(["body", None, "front_matter", "chapter_header"]))
    tail(d, rng)
    return d


def tail(d: Doc, rng: random.Random) -> None:
    for _ in range(rng.randint(0, 4)):
        d.add("enactment_tail", exempt=True)
    parts = []
    for _ in range(rng.randint(0, 25)):
        pick = rng.random()
        if pick < 0.2:
            parts.append(lambda: d.add("explanation"))
        elif pick < 0.4:
            n = str(rng.randint(1, 4))
            parts.append(lambda n=n: d.add("explanation_article_header", f"Pasal {n}", article_number=n,
                                           amendment_target=n))
        elif pick < 0.55:
            roman, number = rng.choice(["I", "II", None]), rng.choice([None, 1, 2, 3])
            inline = rng.random() < 0.3
            # A marker without text of its own, buffered and replaced, may be left out.
            parts.append(lambda r=roman, n=number, i=inline: d.add(
                "explanation_amendment_item", exempt=bool(n) and not i, article_number=r,
                amendment_item_number=n, amendment_item_inline_body=i))
        elif pick < 0.8:
            parts.append(lambda: d.add("explanation_body"))
        elif pick < 0.9:
            parts.append(lambda: d.add("annex_header", annex_number=rng.choice([None, "I"])))
        else:
            parts.append(lambda: d.add("annex"))
    for add in parts:
        add()


def opens_an_article_later(later: list) -> bool:
    for e, _ in later:
        meta = e["metadata"]
        if meta.get("regulation_structure") in STOP:
            return False
        if meta.get("regulation_structure") == "article_header" and meta.get("regulation_article_number"):
            return True
    return False


def check(d: Doc, limit: int) -> None:
    elements = [e for e, _ in d.elements]
    out = IDRegulationChunker(limit).chunk(elements, file_id="f")
    words = {w for c in out for w in WORD.findall(c["text"])}
    texts = "\n".join(c["text"] for c in out)
    stopped = False
    missing = []
    for i, (e, expected) in enumerate(d.elements):
        role = e["metadata"].get("regulation_structure")
        stopped = stopped or role in STOP
        if expected is None or (stopped and role not in KEPT_AFTER_STOP):
            continue
        if not d.amendment and role in HEADINGS and opens_an_article_later(d.elements[i + 1:]):
            continue
        if expected.startswith("Pasal"):
            if expected not in texts:
                missing.append((role, e["text"]))
        elif expected not in words:
            missing.append((role, e["text"]))
    assert not missing, missing


@pytest.mark.parametrize("seed", range(150))
def test_no_element_text_is_lost(seed: int) -> None:
    rng = random.Random(seed)
    limit = rng.choice([10000, 200, 60])
    check(standard(rng), limit)
    check(amendment(rng), limit)
