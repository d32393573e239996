"""The default chunk enrichers: media, PDF positions and transcripts."""

from __future__ import annotations

import inspect

import pytest
from structured_chunker_helpers import mapping

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.chunker.structured_element.chunk_enricher import enrich_audio_chunk, enrich_chunk, enrich_pdf_chunk
from vorn_tavrine.model.element import Element
from vorn_tavrine.model.element_metadata import ElementMetadata

IMAGE = {"media_id": "m1", "media_type": "image", "media_content": "abc", "media_content_type": "image/png"}
OTHER = {"media_id": "m2", "media_type": "image", "media_content": "def", "media_content_type": "image/png"}


def make(text="chunk text", source_type="pdf", **metadata):
    return Element(
        text=text,
        structure="uncategorized",
        metadata=ElementMetadata(source="s", source_type=source_type, loaded_datetime="t", **metadata),
    )


def test_media_records_are_kept_once_in_order_of_first_appearance():
    chunk = make(source_type="docx")
    sources = [make(media=[IMAGE]), make(), make(media=[dict(OTHER), dict(IMAGE)])]
    assert enrich_chunk(chunk, sources) is chunk
    assert chunk.metadata.media == [IMAGE, OTHER]
    assert chunk.metadata.model_dump().keys() == {"source", "source_type", "loaded_datetime", "media"}


def test_no_media_adds_no_key():
    chunk = make(source_type="docx")
    enrich_chunk(chunk, [make(), make()])
    assert "media" not in chunk.metadata.model_dump()


def test_media_that_cannot_be_iterated_fails():
    with pytest.raises(TypeError):
        enrich_chunk(make(source_type="docx"), [make(media=None)])


@pytest.mark.parametrize(
    ("sources", "expected"),
    [
        (
            [{"coordinates": [1, 2, 3, 4], "page_number": 1}, {"page_number": 1},
             {"coordinates": [5, 6, 7, 8], "page_number": 2}],
            [{"coordinates": [1, 2, 3, 4], "page_number": 1}, {"coordinates": [5, 6, 7, 8], "page_number": 2}],
        ),
        ([{"coordinates": None, "page_number": 3}], [{"coordinates": None, "page_number": 3}]),
        (
            [{"coordinates": [1, 1, 1, 1], "page_number": 1}] * 2,
            [{"coordinates": [1, 1, 1, 1], "page_number": 1}] * 2,
        ),
        ([{"coordinates": [1, 2, 3, 4]}, {}], None),
    ],
)
def test_pdf_positions(sources, expected):
    chunk = make()
    assert enrich_chunk(chunk, [make(**m) for m in sources]) is chunk
    dumped = chunk.metadata.model_dump()
    if expected is None:
        assert "position" not in dumped
    else:
        assert dumped["position"] == expected
        assert [list(p) for p in dumped["position"]] == [["coordinates", "page_number"]] * len(expected)


@pytest.mark.parametrize("source_type", ["audio", "video"])
def test_transcripts(source_type):
    chunk = make("a\n\nb\n\n\nc\n\n\n\nd\n\n\n\n\ne", source_type)
    sources = [
        make("first", source_type, start_time=0.0, end_time=1.5, lang_id="en"),
        make("second", source_type, start_time=1.5, end_time=3.0),
    ]
    assert enrich_chunk(chunk, sources) is chunk
    assert chunk.text == "a\nb\n\nc\n\nd\n\n\ne"
    assert chunk.metadata.transcripts == [
        {"text": "first", "start_time": 0.0, "end_time": 1.5, "lang_id": "en"},
        {"text": "second", "start_time": 1.5, "end_time": 3.0, "lang_id": None},
    ]


def test_segment_without_its_times_is_left_out_of_the_transcripts():
    chunk = make("one\n\ntwo\n\nthree", "audio")
    sources = [
        make("one", "audio", start_time=0, end_time=1),
        make("two", "audio", start_time=1),
        make("three", "audio", end_time=3),
        make("four", "audio", start_time=3, end_time=4, media=[IMAGE]),
    ]
    enrich_chunk(chunk, sources)
    assert [t["text"] for t in chunk.metadata.transcripts] == ["one", "four"]
    assert chunk.metadata.media == [IMAGE]
    assert chunk.text == "one\ntwo\nthree"


def test_audio_chunk_with_no_sources_gets_an_empty_transcript_list():
    chunk = make("x", "audio")
    enrich_audio_chunk(chunk, [])
    assert chunk.metadata.transcripts == []


def test_other_source_types_only_gain_media():
    chunk = make("a\n\nb", "docx")
    enrich_chunk(chunk, [make(coordinates=[1, 2, 3, 4], page_number=1, start_time=0, end_time=1, media=[IMAGE])])
    assert chunk.text == "a\n\nb"
    assert chunk.metadata.model_dump() == {"source": "s", "source_type": "docx", "loaded_datetime": "t", "media": [IMAGE]}


def test_pdf_enricher_alone():
    chunk = make()
    assert enrich_pdf_chunk(chunk, [make(coordinates=[0, 1, 2, 3], page_number=4)]) is chunk
    assert chunk.metadata.position == [{"coordinates": [0, 1, 2, 3], "page_number": 4}]


def test_recordings_without_times_do_not_fail_a_chunk_call():
    items = [
        mapping("Hello there.", source_type="video", start_time=0.0, end_time=2.0, lang_id="en"),
        mapping("No times here."),
    ]
    items[1]["metadata"]["source_type"] = "video"
    chunk = StructuredElementChunker().chunk(items)[0]
    assert chunk["text"] == "Hello there.\nNo times here."
    assert chunk["metadata"]["transcripts"] == [
        {"text": "Hello there.", "start_time": 0.0, "end_time": 2.0, "lang_id": "en"}
    ]


def test_the_type_specific_enricher_is_looked_up_at_call_time(monkeypatch):
    import vorn_tavrine.chunker.structured_element.chunk_enricher as module

    calls = []

    def spy(chunk: Element, elements: list[Element]) -> Element:
        calls.append(len(elements))
        return chunk

    monkeypatch.setattr(module, "enrich_pdf_chunk", spy)
    enrich_chunk(make(), [make(), make()])
    assert calls == [2]


@pytest.mark.parametrize("fn", [enrich_chunk, enrich_pdf_chunk, enrich_audio_chunk], ids=lambda f: f.__name__)
def test_enrichers_read_as_functions(fn):
    assert repr(fn) == f"<function {fn.__name__}>"
    assert list(inspect.signature(fn).parameters) == ["chunk", "elements"]
