"""Settings, shared defaults and the flow of one chunk call."""

from __future__ import annotations

import inspect
from typing import List
from unittest import mock

import pytest
from langchain_text_splitters import RecursiveCharacterTextSplitter
from structured_chunker_helpers import FixedSplitter, conversion_spy, mapping, texts

import vorn_tavrine.chunker.structured_element.structured_element_chunker as chunker_module
from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.chunker.structured_element.chunk_enricher import enrich_audio_chunk, enrich_chunk, enrich_pdf_chunk
from vorn_tavrine.chunker.table import TableChunker
from vorn_tavrine.model.element import Element

DEFAULT_SEPARATORS = ["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""]


def test_constants():
    assert chunker_module.NON_TEXT_STRUCTURE == {"table", "audio", "image", "video", "page"}
    assert chunker_module.BOUNDARY_STRUCTURES == {
        "title", "heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6",
    }


def test_default_text_splitter_function_builds_a_new_splitter_each_time():
    first, second = chunker_module.default_text_splitter(), chunker_module.default_text_splitter()
    assert isinstance(first, RecursiveCharacterTextSplitter)
    assert first is not second and first._separators is not second._separators
    assert (first._separators, first._chunk_size, first._chunk_overlap) == (DEFAULT_SEPARATORS, 1800, 360)


def test_defaults_are_shared_class_attributes():
    one, two = StructuredElementChunker(), StructuredElementChunker()
    splitter = StructuredElementChunker.default_text_splitter
    table_chunker = StructuredElementChunker.default_table_chunker
    assert one.text_splitter is two.text_splitter is splitter
    assert one.table_chunker is two.table_chunker is table_chunker
    assert (splitter._separators, splitter._chunk_size, splitter._chunk_overlap) == (DEFAULT_SEPARATORS, 1800, 360)
    assert isinstance(table_chunker, TableChunker)
    assert (table_chunker.chunk_size, table_chunker.chunk_overlap, table_chunker.table_format) == (4000, 0, "markdown")
    assert vars(one) == {
        "text_splitter": splitter,
        "table_chunker": table_chunker,
        "is_parent_structure_info_included": True,
        "enable_smart_bypass": False,
        "small_document_threshold_chars": 5000,
        "medium_document_threshold_chars": 25000,
    }
    assert list(vars(one)) == list(vars(one).keys())


def test_constructor_stores_its_arguments_unchanged():
    splitter, table_chunker = object(), object()
    chunker = StructuredElementChunker(splitter, table_chunker, None, "yes", "small", None)
    assert list(vars(chunker).values()) == [splitter, table_chunker, None, "yes", "small", None]
    named = StructuredElementChunker(medium_document_threshold_chars=7, table_chunker=None)
    assert named.table_chunker is None and named.medium_document_threshold_chars == 7


def test_resolved_components():
    chunker = StructuredElementChunker()
    assert chunker._resolve_text_splitter() is chunker.text_splitter
    assert chunker._resolve_table_chunker() is chunker.table_chunker

    zero_overlap = chunker._resolve_text_splitter(text_chunk_overlap=0)
    assert type(zero_overlap) is RecursiveCharacterTextSplitter
    assert (zero_overlap._separators, zero_overlap._chunk_size, zero_overlap._chunk_overlap) == (
        DEFAULT_SEPARATORS, 1800, 0,
    )
    pipes = chunker._resolve_text_splitter(text_separators=["|"])
    assert (pipes._separators, pipes._chunk_size, pipes._chunk_overlap) == (["|"], 1800, 360)

    csv = chunker._resolve_table_chunker(table_format="csv")
    assert type(csv) is TableChunker
    assert (csv.chunk_size, csv.chunk_overlap, csv.table_format) == (4000, 0, "csv")

    # a host component is replaced by the library's own when a call overrides it
    host = StructuredElementChunker(text_splitter=FixedSplitter(["x"], chunk_size=50, chunk_overlap=5))
    rebuilt = host._resolve_text_splitter(text_chunk_size=80)
    assert type(rebuilt) is RecursiveCharacterTextSplitter
    assert (rebuilt._separators, rebuilt._chunk_size, rebuilt._chunk_overlap) == (["\n"], 80, 5)


def test_overrides_leave_the_instance_unchanged():
    chunker = StructuredElementChunker()
    splitter, table_chunker = chunker.text_splitter, chunker.table_chunker
    chunker.chunk(
        [mapping("Some text that is long enough to split."), mapping("| a |", "table", raw_table=[["a"], ["1"]])],
        text_chunk_size=10, text_chunk_overlap=0, table_chunk_size=5, table_format="csv",
    )
    assert chunker.text_splitter is splitter and chunker.table_chunker is table_chunker
    assert (splitter._chunk_size, splitter._chunk_overlap) == (1800, 360)
    assert (table_chunker.chunk_size, table_chunker.table_format) == (4000, "markdown")


def test_rejected_component_settings_fail_before_anything_else():
    for elements in ([], None):
        with pytest.raises(ValueError, match="^Unsupported table format: XLS$"):
            StructuredElementChunker().chunk(elements, table_format="XLS")
    with pytest.raises(AttributeError):
        StructuredElementChunker(table_chunker=object()).chunk([], table_chunk_size=10)


@pytest.mark.parametrize(
    ("items", "options"),
    [
        ([], {}),
        ([mapping("h", "header"), mapping("f", "footer"), mapping("n", "footnote"), mapping("p", "page")], {}),
        ([mapping("[img]", "image"), mapping("a", "audio"), mapping("v", "video")], {"enrich_chunk": None}),
        ([mapping("x")], {"excluded_structures": ["paragraph"], "enrich_chunk": "not callable"}),
    ],
)
def test_nothing_left_gives_an_empty_list(items, options):
    assert StructuredElementChunker().chunk(items, **options) == []


def test_empty_exclusions_keep_every_element():
    chunks = StructuredElementChunker().chunk(
        [mapping("Top", "header"), mapping("Body."), mapping("Bottom", "footer")], excluded_structures=[]
    )
    assert texts(chunks) == ["Top\n\nBody.\n\nBottom"]


def test_base_metadata_comes_from_the_first_kept_element():
    chunks = StructuredElementChunker().chunk(
        [
            mapping("Running header", "header"),
            {"text": "Body.", "structure": "paragraph",
             "metadata": {"source": "second.docx", "source_type": "docx", "loaded_datetime": "2020-01-01 00:00:00"}},
            mapping("More."),
        ]
    )
    metadata = chunks[0]["metadata"]
    assert (metadata["source"], metadata["source_type"], metadata["loaded_datetime"]) == (
        "second.docx", "docx", "2020-01-01 00:00:00",
    )


def test_invalid_mappings_fail():
    with pytest.raises(KeyError):
        StructuredElementChunker().chunk([{"text": "no metadata"}])
    with pytest.raises(Exception, match="source_type"):
        StructuredElementChunker().chunk([{"text": "x", "metadata": {"source": "a", "loaded_datetime": "b"}}])


def three(chunk: Element, elements: list[Element], extra: int) -> Element:
    return chunk


def untyped(chunk, elements):
    return chunk


def second_missing(chunk: Element, elements) -> Element:
    return chunk


def second_wrong(chunk: Element, elements: list[str]) -> Element:
    return chunk


def no_return(chunk: Element, elements: list[Element]):
    return chunk


def typing_list(c: Element, items: List[Element]) -> Element:
    return c


def builtin_list(first: Element, second: list[Element]) -> Element:
    return first


def defaulted(chunk: Element, elements: list[Element] = ()) -> Element:
    return chunk


class Enrichers:
    def method(self, chunk: Element, elements: list[Element]) -> Element:
        return chunk


@pytest.mark.parametrize(
    ("enricher", "message"),
    [
        (None, "enrich_chunk must be a callable function."),
        (42, "enrich_chunk must be a callable function."),
        (three, "enrich_chunk must have 2 parameters (chunk, elements)."),
        (lambda chunk: chunk, "enrich_chunk must have 2 parameters (chunk, elements)."),
        (untyped, "The first parameter of enrich_chunk must be Element."),
        (lambda chunk, elements: chunk, "The first parameter of enrich_chunk must be Element."),
        (second_missing, "The second parameter of enrich_chunk must be list[Element]."),
        (second_wrong, "The second parameter of enrich_chunk must be list[Element]."),
        (no_return, "The return type of enrich_chunk must be Element."),
        (typing_list, None),
        (builtin_list, None),
        (defaulted, None),
        (Enrichers().method, None),
        (enrich_chunk, None),
        (enrich_pdf_chunk, None),
        (enrich_audio_chunk, None),
    ],
)
def test_enricher_check(enricher, message):
    chunker = StructuredElementChunker()
    if message is None:
        assert chunker._validate_chunk_enricher(enricher) is None
        assert chunker.chunk([mapping("Text.")], enrich_chunk=enricher)[0]["text"] == "Text."
    else:
        with pytest.raises(ValueError) as info:
            chunker.chunk([mapping("Text.")], enrich_chunk=enricher)
        assert str(info.value) == message


def _one_parameter():
    return inspect.Signature([inspect.Parameter("chunk", inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                                annotation=Element)], return_annotation=Element)


# Each case: a change made after the default enricher has passed the check, and the
# error the check gives while the change holds.
CHANGES_AFTER_A_PASS = [
    ("signature set", lambda: mock.patch.object(enrich_chunk, "__signature__", _one_parameter()),
     "enrich_chunk must have 2 parameters (chunk, elements)."),
    ("annotation changed in place", lambda: mock.patch.dict(enrich_chunk.__annotations__, {"return": int}),
     "The return type of enrich_chunk must be Element."),
    ("annotations replaced", lambda: mock.patch.object(enrich_chunk, "__annotations__", {}),
     "The first parameter of enrich_chunk must be Element."),
    ("inspect.signature patched", lambda: mock.patch("inspect.signature", return_value=_one_parameter()),
     "enrich_chunk must have 2 parameters (chunk, elements)."),
    ("get_type_hints patched", lambda: mock.patch.object(chunker_module, "get_type_hints", return_value={}),
     "The first parameter of enrich_chunk must be Element."),
    ("Element rebound", lambda: mock.patch.object(chunker_module, "Element", type("Other", (), {})),
     "The first parameter of enrich_chunk must be Element."),
]


@pytest.mark.parametrize(("change", "message"), [c[1:] for c in CHANGES_AFTER_A_PASS],
                         ids=[c[0] for c in CHANGES_AFTER_A_PASS])
def test_a_passed_enricher_is_checked_again_once_anything_the_check_reads_changes(change, message):
    chunker = StructuredElementChunker()
    for _ in range(2):  # passes, and passes again as it stands
        assert chunker._validate_chunk_enricher(enrich_chunk) is None
    with change():
        for _ in range(2):
            with pytest.raises(ValueError) as info:
                chunker._validate_chunk_enricher(enrich_chunk)
            assert str(info.value) == message
    assert chunker._validate_chunk_enricher(enrich_chunk) is None


def test_every_chunk_call_runs_the_enricher_check_it_resolves():
    seen = []

    class Checking(StructuredElementChunker):
        def _validate_chunk_enricher(self, actual_enrich_chunk):
            seen.append(actual_enrich_chunk)
            return super()._validate_chunk_enricher(actual_enrich_chunk)

    def spy(chunk: Element, elements: list[Element]) -> Element:
        return chunk

    chunker = Checking()
    for _ in range(2):
        chunker.chunk([mapping("Text.")])
    with mock.patch.object(chunker_module, "enrich_chunk", spy):
        chunker.chunk([mapping("Text.")])
    assert seen == [enrich_chunk, enrich_chunk, spy]
    # A host function is checked at every call: its annotations may change between them.
    spy.__annotations__["return"] = int
    with pytest.raises(ValueError, match="The return type"):
        chunker.chunk([mapping("Text.")], enrich_chunk=spy)


def test_default_enrichers_have_a_real_signature():
    for fn in (enrich_chunk, enrich_pdf_chunk, enrich_audio_chunk):
        assert str(inspect.signature(fn)) == "(chunk: vorn_tavrine.model.element.Element, elements: " \
            "list[vorn_tavrine.model.element.Element]) -> vorn_tavrine.model.element.Element"
    assert enrich_chunk.__name__ == "enrich_chunk"
    assert enrich_chunk.__module__ == "vorn_tavrine.chunker.structured_element.chunk_enricher"


def test_the_module_default_enricher_can_be_patched():
    calls = []

    def spy(chunk: Element, elements: list[Element]) -> Element:
        calls.append(chunk.text)
        return chunk

    with mock.patch.object(chunker_module, "enrich_chunk", spy):
        StructuredElementChunker().chunk([mapping("Patched.")])
    assert calls == ["Patched."]


def test_enricher_result_takes_the_chunks_place():
    def replace(chunk: Element, elements: list[Element]) -> Element:
        return Element(text="replaced " + chunk.text, structure="paragraph", metadata=chunk.metadata)

    chunks = StructuredElementChunker().chunk([mapping("Text.")], enrich_chunk=replace)
    assert [(c["text"], c["structure"]) for c in chunks] == [("replaced Text.", "paragraph")]


def test_parent_structure_flag_is_per_call():
    chunker = StructuredElementChunker(text_splitter=FixedSplitter(["# Title\nFirst.", "Second."]))
    items = [mapping("Title", "title"), mapping("First. Second.")]
    off = chunker.chunk(items, is_parent_structure_info_included=False)
    assert texts(off) == ["Title\nFirst.", "Second."]
    assert off[0]["metadata"]["chunk_id"].endswith("-False-1")
    on = chunker.chunk(items)
    assert texts(on) == ["Title\nFirst.", "Title\n\nSecond."]
    assert on[0]["metadata"]["chunk_id"].endswith("-True-1")


def test_bypass_follows_only_the_instance_attribute():
    items = [mapping("One."), mapping("Two.")]
    chunker = StructuredElementChunker(text_splitter=FixedSplitter(["One.", "Two."]))
    assert texts(chunker.chunk(items, enable_smart_bypass=True)) == ["One.", "Two."]
    chunker.enable_smart_bypass = True
    assert texts(chunker.chunk(items)) == ["One.\n\nTwo.\n\n"]


def test_host_subclass_methods_are_called():
    class Host(StructuredElementChunker):
        def _filter_elements(self, structured_elements, excluded_structures=None):
            return [e for e in structured_elements if "skip" not in e.text]

        def _add_element_metadata(self, element, additional_metadata):
            element.metadata.host = True
            return element

    chunks = Host().chunk([mapping("keep this"), mapping("skip this"), mapping("Header", "header")])
    assert texts(chunks) == ["keep this\n\nHeader"]
    assert chunks[0]["metadata"]["host"] is True


def test_conversions_go_through_the_element_class():
    with conversion_spy() as seen:
        chunks = StructuredElementChunker().chunk([mapping("Header", "header"), mapping("Body.")])
    assert texts(chunks) == ["Body."]
    assert seen == [("from", 2), ("to", 1)]
