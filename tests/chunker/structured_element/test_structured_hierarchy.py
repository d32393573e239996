"""Heading context: marks read back from chunk texts, parent keys and prefixes."""

from __future__ import annotations

import pytest
from structured_chunker_helpers import FixedSplitter, element, mapping, texts

from vorn_tavrine.chunker.structured_element import StructuredElementChunker

PARENT_KEYS = ("title", "heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6")


def run(chunk_texts, flag=True, structures=None):
    structures = structures or ["uncategorized"] * len(chunk_texts)
    chunks = [element(t, s) for t, s in zip(chunk_texts, structures)]
    result = StructuredElementChunker()._add_hierarchical_element_metadata(chunks, flag)
    assert result is chunks
    return [
        (c.text, {k: v for k, v in c.metadata.model_dump().items() if k in PARENT_KEYS}) for c in result
    ]


EXAMPLE = [
    "Internal memo\n# Report\n## Intro\nThe study ran two years",
    ". It ended in May.\n### Method\nSamples were taken weekly.",
    "Results follow.",
]
EXAMPLE_KEYS = [
    {"title": "Report", "heading 1": "Intro"},
    {"title": "Report", "heading 1": "Intro", "heading 2": "Method"},
    {"title": "Report", "heading 1": "Intro", "heading 2": "Method"},
]


@pytest.mark.parametrize(
    ("flag", "expected_texts"),
    [
        (True, ["Internal memo\nReport\nIntro\nThe study ran two years.",
                "Report\nIntro\n\nIt ended in May.\nMethod\nSamples were taken weekly.",
                "Report\nIntro\nMethod\n\nResults follow."]),
        (False, ["Internal memo\nReport\nIntro\nThe study ran two years.",
                 "It ended in May.\nMethod\nSamples were taken weekly.",
                 "Results follow."]),
        (None, ["Internal memo\nReport\nIntro\nThe study ran two years.",
                "It ended in May.\nMethod\nSamples were taken weekly.",
                "Results follow."]),
    ],
)
def test_worked_example(flag, expected_texts):
    assert run(EXAMPLE, flag) == list(zip(expected_texts, EXAMPLE_KEYS))


@pytest.mark.parametrize(
    ("line", "expected"),
    [
        ("# x", ("x", {"title": "x"})),
        ("## Intro", ("Intro", {"heading 1": "Intro"})),
        ("####### word", ("word", {"heading 6": "word"})),
        ("# Title  with  blanks ", ("Title  with  blanks ", {"title": "Title  with  blanks "})),
        ("######## word", ("######## word", {})),
        ("#word", ("#word", {})),
        ("#  two blanks", ("#  two blanks", {})),
        ("# ", ("# ", {})),
        ("# \tTab", ("# \tTab", {})),
        ("#\u00a0nbsp", ("#\u00a0nbsp", {})),
        ("text # not at start", ("text # not at start", {})),
    ],
)
def test_heading_lines(line, expected):
    assert run([line]) == [expected]


def test_a_title_drops_the_headings_entered_after_it():
    result = run(["# A\n## B\n### C\n# D", "Body."])
    assert result[0][1] == {"title": "D"}
    assert result[1] == ("D\n\nBody.", {"title": "D"})


def test_order_of_entry_not_level_decides():
    result = run(["### A\n## B", "Body one.", "### C", "Body two."])
    assert result[0][1] == {"heading 2": "A", "heading 1": "B"}
    assert result[1] == ("A\nB\n\nBody one.", {"heading 2": "A", "heading 1": "B"})
    assert result[3] == ("C\n\nBody two.", {"heading 2": "C"})
    # the dropped "heading 1" key is not written, but an earlier one stays
    assert list(result[2][1]) == ["heading 2"]


def test_same_structure_twice_and_headings_repeated_by_overlap():
    result = run(["# T\n## First\n## Second\ntext", "## Second\nmore", "# T\n## Other"])
    assert result[0] == ("T\nFirst\nSecond\ntext", {"title": "T", "heading 1": "Second"})
    assert result[1] == ("T\n\nSecond\nmore", {"title": "T", "heading 1": "Second"})
    assert result[2] == ("T\nOther", {"title": "T", "heading 1": "Other"})


@pytest.mark.parametrize(
    ("chunk_texts", "expected"),
    [
        ([". starts the document"], [". starts the document"]),
        (["Is it", "? Yes."], ["Is it?", "Yes."]),
        (["Wow", "! Indeed"], ["Wow!", "Indeed"]),
        (["End", ".No blank"], ["End", ".No blank"]),
        (["End", ". "], ["End.", ""]),
    ],
)
def test_sentence_end_moves_to_the_previous_chunk(chunk_texts, expected):
    assert [t for t, _ in run(chunk_texts)] == expected


def test_punctuation_moves_after_the_previous_prefix_and_onto_table_chunks():
    result = run(["# Report\nIntro text", "| a |\n|---|", "? Next"], structures=["uncategorized", "table", "uncategorized"])
    assert [t for t, _ in result] == ["Report\nIntro text", "Report\n\n| a |\n|---|?", "Report\n\nNext"]
    assert result[1][1] == {"title": "Report"}


def test_no_headings_leaves_texts_alone():
    assert run(["Plain one.", "Plain two."]) == [("Plain one.", {}), ("Plain two.", {})]


def test_generate_parent_structure_metadata():
    chunker = StructuredElementChunker()
    context = {"title": "T", "heading 1": "A", "heading 2": "B"}
    assert chunker._generate_parent_structure_metadata(context, "heading 1") == {"title": "T", "heading 1": "A"}
    assert chunker._generate_parent_structure_metadata(context, "heading 5") == context
    assert context == {"title": "T", "heading 1": "A", "heading 2": "B"}


@pytest.mark.parametrize(
    ("excluded", "flag", "expected"),
    [
        ([], True, "T\nA\n\nbody"),
        (["title"], True, "A\n\nbody"),
        (["title", "heading 1"], True, "body"),
        ([], False, "body"),
        ([], 0, "body"),
    ],
)
def test_parent_structure_prefix(excluded, flag, expected):
    chunker = StructuredElementChunker()
    assert chunker._add_parent_structure_info_to_chunk_text(
        "body", {"title": "T", "heading 1": "A"}, excluded, flag
    ) == expected


def test_heading_context_runs_across_the_whole_call():
    splitter = FixedSplitter(["# Guide\n## Setup\nInstall it.", "Then run it."])
    chunks = StructuredElementChunker(text_splitter=splitter).chunk(
        [mapping("Guide", "title"), mapping("Setup", "heading 1"), mapping("Install it. Then run it.")]
    )
    assert texts(chunks) == ["Guide\nSetup\nInstall it.", "Guide\nSetup\n\nThen run it."]
    assert [(c["metadata"]["title"], c["metadata"]["heading 1"]) for c in chunks] == [("Guide", "Setup")] * 2


def test_text_with_lone_surrogates_is_read_like_any_other():
    chunks = StructuredElementChunker().chunk(
        [mapping("Caf\udce9", "title"), mapping("Body \ud800 text.")], file_id="f"
    )
    assert texts(chunks) == ["Caf\udce9\nBody \ud800 text."]
    assert chunks[0]["metadata"]["title"] == "Caf\udce9"


def test_heading_lines_agree_with_the_regular_expression():
    import re

    pattern = re.compile(r"^(#{1,7}) ([^\s].*)$")
    characters = [chr(c) for c in range(0x3100) if not 0xD800 <= c < 0xE000 and c != 0x0A]
    characters += ["\ufeff", "\u200b", "\u205f", "\u3000", "\U0001f600", "\udc80"]
    lines = []
    for ch in characters:
        lines += ["# " + ch + "x", "## x" + ch, "####### " + ch, "######## " + ch, "#" + ch + "x", "# " + ch]
    chunks = [element(line, "uncategorized") for line in lines]
    StructuredElementChunker()._add_hierarchical_element_metadata(chunks, False)
    for line, chunk in zip(lines, chunks):
        match = pattern.fullmatch(line)
        assert chunk.text == (match.group(2) if match else line), repr(line)
