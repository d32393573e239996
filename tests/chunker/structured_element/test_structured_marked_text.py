"""Marked text, splitting and mapping every piece back to its elements."""

from __future__ import annotations

import random

import pytest
from structured_chunker_helpers import FixedSplitter, element, elements, mapping, texts

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.model.element import Element

H = ("heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6")


def reference_marked_text(items: list[Element]) -> str:
    out = []
    for e in items:
        if e.structure == "title":
            out.append("# " + e.text + "\n")
        elif e.structure in H:
            out.append("#" * (H.index(e.structure) + 1) + " " + e.text + "\n")
        else:
            out.append(e.text + "\n\n")
    return "".join(out)


def reference_window(piece: str, items: list[Element], start: int, end: int):
    """Candidate by candidate; a piece missing from the window's start onwards is looked for again with
    the start reset to the run's first element."""
    n = len(items)

    def occurs(i, j):
        return piece in reference_marked_text(items[i : j + 1])

    def attempt(s, e):
        if not occurs(s, e):
            e = next((i for i in range(e + 1, n) if occurs(s, i)), None)
            if e is None:
                return None
        new_start = next((i - 1 for i in range(s, e + 1) if not occurs(i, e)), e)
        return (new_start, e)

    window = attempt(start, end)
    if window is None and start > 0:
        window = attempt(0, end)
    return window


def recorder(log: list):
    def enrich(chunk: Element, elements: list[Element]) -> Element:
        log.append((chunk.text, [e.text for e in elements], chunk.structure, chunk.metadata.model_dump()))
        return chunk

    return enrich


@pytest.fixture
def chunker():
    return StructuredElementChunker()


@pytest.mark.parametrize(
    ("pairs", "expected"),
    [
        ([("paragraph", "Note"), ("title", "Report"), ("heading 1", "Intro"), ("paragraph", "Hello world.")],
         "Note\n\n# Report\n## Intro\nHello world.\n\n"),
        ([("heading", "Generic")], "# Generic\n"),
        ([("heading 2", "Two")], "### Two\n"),
        ([("heading 6", "Six")], "####### Six\n"),
        ([("footnote", "F"), ("header", "H"), ("footer", "B"), ("uncategorized", "U")], "F\n\nH\n\nB\n\nU\n\n"),
        ([("paragraph", "")], "\n\n"),
        ([("title", "")], "# \n"),
        ([("title", "Two\nlines")], "# Two\nlines\n"),
        ([("table", "| a |"), ("image", "[img]")], "| a |\n\n[img]\n\n"),
        ([("Title", "case matters")], "case matters\n\n"),
        ([], ""),
    ],
)
def test_marked_text(chunker, pairs, expected):
    assert chunker._combine_elements_text_with_marking(elements(*pairs)) == expected


def test_three_piece_window():
    run = elements(("paragraph", "I really want to eat an apple."), ("paragraph", "But tomorrow, I will eat a banana."))
    chunker = StructuredElementChunker()
    assert chunker._combine_elements_text_with_marking(run) == (
        "I really want to eat an apple.\n\nBut tomorrow, I will eat a banana.\n\n"
    )
    window = (0, 0)
    found = []
    for piece in ["I really want to eat an", "an apple.\n\nBut tomorrow,", "tomorrow, I will eat a banana."]:
        window = chunker._find_chunk_indices(piece, run, *window)
        found.append(window)
    assert found == [(0, 0), (0, 1), (1, 1)]


@pytest.mark.parametrize(
    ("piece", "window", "expected"),
    [
        # repeated wording: found inside the previous window, the end stays
        ("the cat", (0, 1), (1, 1)),
        ("cat sat", (0, 1), (0, 1)),
        # occurs only before the window's start: located again from the first element, up to the
        # carried end, at the nearest place before the window
        ("cat sat.\n\nthe cat", (1, 2), (0, 2)),
        ("the cat sat", (2, 2), (0, 2)),
        ("cat ran", (2, 2), (1, 2)),
        ("ran home", (0, 0), (2, 2)),
        ("home.\n\n", (2, 2), (2, 2)),
    ],
)
def test_window_cases(chunker, piece, window, expected):
    run = elements(("paragraph", "the cat sat."), ("paragraph", "the cat ran."), ("paragraph", "ran home."))
    assert chunker._find_chunk_indices(piece, run, *window) == expected


def test_a_piece_before_the_window_maps_to_its_nearest_occurrence():
    run = elements(*[("paragraph", t) for t in ["Confidential", "Part one.", "Confidential", "Part two.", "End."]])
    assert StructuredElementChunker()._find_chunk_indices("Confidential", run, 3, 4) == (2, 4)


@pytest.mark.parametrize(
    ("piece", "message"),
    [
        ("zebra", "Chunk 'zebra' not found in the provided elements."),
        ("it's", 'Chunk "it\'s" not found in the provided elements.'),
        ("a\nb\t'\"", "Chunk 'a\\nb\\t\\'\"' not found in the provided elements."),
    ],
)
def test_piece_found_nowhere_fails(chunker, piece, message):
    run = elements(("paragraph", "the cat sat."), ("paragraph", "the cat ran."))
    with pytest.raises(ValueError) as info:
        chunker._find_chunk_indices(piece, run, 1, 1)
    assert str(info.value) == message


def test_piece_before_the_window_start_is_mapped_to_its_own_elements():
    # "alpha" is read from the second element (the last one of the window
    # that holds it); the next piece then lies before the window's start.
    log: list = []
    splitter = FixedSplitter(["alpha\n\nbeta alpha", "alpha", "alpha\n\nbeta", "gamma"])
    chunks = StructuredElementChunker(text_splitter=splitter).chunk(
        [mapping("alpha"), mapping("beta alpha"), mapping("gamma")], enrich_chunk=recorder(log)
    )
    assert [sources for _, sources, _, _ in log] == [
        ["alpha", "beta alpha"],
        ["beta alpha"],
        ["alpha", "beta alpha"],
        ["gamma"],
    ]
    assert len(chunks) == 4


def test_splitter_that_changes_the_text_fails_the_call():
    splitter = FixedSplitter(["not in the text"])
    with pytest.raises(ValueError, match="^Chunk 'not in the text' not found in the provided elements.$"):
        StructuredElementChunker(text_splitter=splitter).chunk([mapping("some text")])


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("override", [False, True])
def test_windows_match_a_candidate_by_candidate_search(seed, override):
    class Overriding(StructuredElementChunker):
        def _combine_elements_text_with_marking(self, elements):
            return super()._combine_elements_text_with_marking(elements)

    chunker = Overriding() if override else StructuredElementChunker()
    rng = random.Random(seed)
    words = ["ab", "ba", "a", "b", "aab", " ", ". ", "\n"]
    for _ in range(300):
        run = [
            element("".join(rng.choice(words) for _ in range(rng.randint(0, 4))), rng.choice(["paragraph", "title", "heading 2"]))
            for _ in range(rng.randint(1, 7))
        ]
        marked = reference_marked_text(run)
        begin = rng.randint(0, len(marked))
        piece = marked[begin : rng.randint(begin, min(len(marked), begin + 12))] if rng.random() < 0.9 else "zz"
        start = rng.randint(0, len(run) - 1)
        end = rng.randint(start, len(run) - 1)
        expected = reference_window(piece, run, start, end)
        if expected is None:
            with pytest.raises(ValueError, match="not found in the provided elements"):
                chunker._find_chunk_indices(piece, run, start, end)
        else:
            assert chunker._find_chunk_indices(piece, run, start, end) == expected


def test_every_piece_maps_to_elements_that_hold_it():
    rng = random.Random(7)
    vocabulary = "the report shows that the method works well and the results hold".split()
    items = []
    for i in range(120):
        structure = "heading 1" if i % 10 == 0 else "paragraph"
        items.append(mapping(" ".join(rng.choice(vocabulary) for _ in range(rng.randint(3, 40))), structure))
    log: list = []
    chunker = StructuredElementChunker()
    chunks = chunker.chunk(items, enrich_chunk=recorder(log), text_chunk_size=200, text_chunk_overlap=60)
    assert len(chunks) == len(log) > 20
    by_text = {m["text"]: m for m in items}
    for piece, sources, structure, _ in log:
        marked = chunker._combine_elements_text_with_marking([Element.from_dict(by_text[t]) for t in sources])
        assert piece in marked
        assert structure == "uncategorized"


def test_runs_are_split_apart_at_tables(chunker):
    chunks = chunker.chunk(
        [
            mapping("First paragraph."),
            mapping("| a |", "table", raw_table=[["a"], ["1"]]),
            mapping("Second paragraph."),
        ]
    )
    assert texts(chunks)[0] == "First paragraph."
    assert chunks[1]["structure"] == "table"
    assert texts(chunks)[2] == "Second paragraph."


@pytest.mark.parametrize(
    "structures",
    [["table", "paragraph"], ["paragraph", "table", "table", "paragraph"], ["table", "table"]],
)
def test_no_text_chunk_for_empty_runs(structures):
    log: list = []
    items = [
        mapping(f"cell {i}", s, raw_table=[["h"], [str(i)]]) if s == "table" else mapping(f"text {i}")
        for i, s in enumerate(structures)
    ]
    chunks = StructuredElementChunker().chunk(items, enrich_chunk=recorder(log))
    assert [c["structure"] for c in chunks] == ["table" if s == "table" else "uncategorized" for s in structures]
    assert all(piece.strip() for piece, *_ in log)


def test_media_and_page_elements_pass_through_at_their_place():
    log: list = []
    chunks = StructuredElementChunker().chunk(
        [
            mapping("Before."),
            mapping("[picture]", "image", page_number=2, media=[{"media_id": "m1"}]),
            mapping("After."),
            mapping("page text", "page", page_number=2),
        ],
        excluded_structures=[],
        enrich_chunk=recorder(log),
    )
    assert [(c["text"], c["structure"]) for c in chunks] == [
        ("Before.", "uncategorized"),
        ("[picture]", "image"),
        ("After.", "uncategorized"),
        ("page text", "page"),
    ]
    image = chunks[1]["metadata"]
    assert image["page_number"] == 2 and image["media"] == [{"media_id": "m1"}]
    assert [piece for piece, *_ in log] == ["Before.", "After."]


def test_text_chunks_start_from_the_base_metadata_only():
    log: list = []
    StructuredElementChunker().chunk(
        [mapping("One.", page_number=1, custom="x"), mapping("Two.", page_number=2)], enrich_chunk=recorder(log)
    )
    assert [(structure, metadata) for _, _, structure, metadata in log] == [
        ("uncategorized", {"source": "report.pdf", "source_type": "txt", "loaded_datetime": "2024-01-02 03:04:05"})
    ]


def test_chunk_metadata_records_are_independent():
    seen: list[Element] = []

    def keep(chunk: Element, elements: list[Element]) -> Element:
        seen.append(chunk)
        return chunk

    source = {"pages": [1]}
    StructuredElementChunker(text_splitter=FixedSplitter(["alpha", "beta"])).chunk(
        [mapping("alpha beta", original_file_metadata=source)], enrich_chunk=keep
    )
    first, second = seen
    assert first.metadata is not second.metadata
    first.metadata.original_file_metadata["pages"].append(2)
    assert second.metadata.original_file_metadata == {"pages": [1]}
    assert source == {"pages": [1]}


def test_a_replaced_locator_is_used_for_every_piece():
    chunker = StructuredElementChunker(text_splitter=FixedSplitter(["alpha", "beta"]))
    original = chunker._find_chunk_indices
    calls = []

    def spy(chunk, elements, start_idx, end_idx):
        calls.append((chunk, start_idx, end_idx))
        return original(chunk, elements, start_idx, end_idx)

    chunker._find_chunk_indices = spy
    chunker.chunk([mapping("alpha"), mapping("beta")])
    assert calls == [("alpha", 0, 0), ("beta", 0, 0)]


# ------------------------------------------------------ the splitter's cut --
#
# While the text splitter is the library's own, its cut is made in C++; the
# pieces must be the library's, piece for piece, with its warnings.

_CUT_WORDS = ["a", "bb", "word", "longerword", "x" * 45, " ", "  ", "\t", "\n", "\n\n", "\n\n\n", "\n#", "# ", ". ",
              "! ", "? ", ", ", ".", "é", "中文", "😀", "\u3000", "\xa0", "e\u0301"]
_SEPARATOR_LISTS = [
    None,  # the chunker's default
    ["\n\n", "\n", " ", ""],
    ["\n"],
    ["", "a"],
    ["zz", "q"],
    ["bb", "b", "word"],
    [" ", "  ", "\n"],
    ["中文", "😀", ""],
]


def _library_cut(splitter, text):
    from langchain_text_splitters import RecursiveCharacterTextSplitter

    return RecursiveCharacterTextSplitter.split_text(splitter, text)


@pytest.mark.parametrize("seed", range(40))
def test_pieces_are_the_library_splitters(seed, caplog):
    import logging
    import sys

    from langchain_text_splitters import RecursiveCharacterTextSplitter

    rng = random.Random(seed)
    size = rng.choice([1, 2, 5, 20, 60, 200])
    overlap = rng.choice([0, 0, size // 3, size])
    separators = _SEPARATOR_LISTS[seed % len(_SEPARATOR_LISTS)]
    default = StructuredElementChunker.default_text_splitter._separators
    splitter = RecursiveCharacterTextSplitter(separators=separators or list(default), chunk_size=size,
                                              chunk_overlap=overlap)
    items = [element("".join(rng.choice(_CUT_WORDS) for _ in range(rng.randint(0, 40))),
                     rng.choice(["paragraph", "title", "heading 2"])) for _ in range(rng.randint(1, 6))]
    chunker = StructuredElementChunker()
    marked = chunker._combine_elements_text_with_marking(items)
    with caplog.at_level(logging.WARNING, logger="langchain_text_splitters.base"):
        expected = _library_cut(splitter, marked)
        library_warnings = [r.getMessage() for r in caplog.records]
        caplog.clear()
        called = set()
        sys.setprofile(lambda frame, event, arg: called.add(frame.f_code.co_name) if event == "call" else None)
        try:
            chunks = chunker._chunk_texts(items, items[0].metadata, lambda chunk, sources: chunk, splitter)
        finally:
            sys.setprofile(None)
        assert [r.getMessage() for r in caplog.records] == library_warnings
    assert "_split_text" not in called
    assert [c.text for c in chunks] == expected


def _called_while(action):
    import sys

    called = set()
    sys.setprofile(lambda frame, event, arg: called.add(frame.f_code.co_name) if event == "call" else None)
    try:
        return action(), called
    finally:
        sys.setprofile(None)


def test_a_splitter_of_another_class_or_setting_cuts_through_the_library(monkeypatch):
    from langchain_text_splitters import RecursiveCharacterTextSplitter

    class Subclass(RecursiveCharacterTextSplitter):
        pass

    text = "one. two! three, four five\n\nsix " * 30
    items = [element(text)]
    marked = StructuredElementChunker()._combine_elements_text_with_marking(items)

    def cut(splitter):
        return _called_while(lambda: [c.text for c in StructuredElementChunker()._chunk_texts(
            items, items[0].metadata, lambda c, s: c, splitter)])

    others = [Subclass(chunk_size=40, chunk_overlap=5),
              RecursiveCharacterTextSplitter(chunk_size=40, chunk_overlap=5, is_separator_regex=True,
                                             separators=[r"\s+", ""]),
              RecursiveCharacterTextSplitter(chunk_size=40, chunk_overlap=5, keep_separator="end"),
              RecursiveCharacterTextSplitter(chunk_size=40, chunk_overlap=5, length_function=lambda t: 2 * len(t)),
              RecursiveCharacterTextSplitter(chunk_size=40, chunk_overlap=5, strip_whitespace=False)]
    for splitter in others:
        pieces, called = cut(splitter)
        assert "_split_text" in called and pieces == _library_cut(splitter, marked)
    own = RecursiveCharacterTextSplitter(chunk_size=40, chunk_overlap=5)
    pieces, called = cut(own)
    assert "_split_text" not in called and pieces == _library_cut(own, marked)
    merges = []
    merge = RecursiveCharacterTextSplitter._merge_splits
    monkeypatch.setattr(RecursiveCharacterTextSplitter, "_merge_splits",
                        lambda self, splits, separator: merges.append(1) or merge(self, splits, separator))
    pieces, called = cut(own)
    assert merges and pieces == _library_cut(own, marked)
    joins = []
    join = RecursiveCharacterTextSplitter._join_docs
    monkeypatch.setattr(RecursiveCharacterTextSplitter, "_join_docs",
                        lambda self, docs, separator: joins.append(1) or join(self, docs, separator))
    pieces, called = cut(own)
    assert joins and pieces == _library_cut(own, marked)


# A host that replaces the splitter's functions at start-up, before anything
# of ours ran: the chunker cuts as the host's function does.
PATCHED_BEFORE_THE_FIRST_CHUNKING = """
import sys

from langchain_text_splitters import RecursiveCharacterTextSplitter, TextSplitter

if sys.argv[1] == "split_text":
    RecursiveCharacterTextSplitter.split_text = lambda self, text: text.split()
elif sys.argv[1] == "_split_text":
    RecursiveCharacterTextSplitter._split_text = lambda self, text, separators: text.split(" ", 1)
else:
    TextSplitter._merge_splits = lambda self, splits, separator: [s.strip() for s in splits if s.strip()]

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.model.element import Element

meta = {"source": "s.txt", "source_type": "txt", "loaded_datetime": "2024-01-02 03:04:05"}
items = [Element.from_dict({"text": "alpha beta gamma delta epsilon", "structure": "paragraph", "metadata": meta})]
splitter = RecursiveCharacterTextSplitter(chunk_size=12, chunk_overlap=0)
chunker = StructuredElementChunker()
marked = chunker._combine_elements_text_with_marking(items)
print(repr([c.text for c in chunker._chunk_texts(items, items[0].metadata, lambda c, s: c, splitter)]))
print(repr(splitter.split_text(marked)))
"""


@pytest.mark.parametrize("replaced", ["split_text", "_split_text", "_merge_splits"])
def test_a_splitter_function_replaced_before_the_first_chunking_is_called(replaced):
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", PATCHED_BEFORE_THE_FIRST_CHUNKING, replaced],
                          capture_output=True, text=True, check=True)
    ours, hosts = done.stdout.splitlines()
    assert ours == hosts and ours != repr(["alpha beta", "gamma delta", "epsilon"])
