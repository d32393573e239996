"""Element and ElementMetadata: mappings, chunks, validation and sharing."""

from __future__ import annotations

import copy

import pydantic
import pytest
from vorn_core.schema import Chunk

from vorn_tavrine.model import Element, ElementMetadata
from vorn_tavrine.model import element as element_module
from vorn_tavrine.model import element_metadata as metadata_module

BASE = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-02 03:04:05"}


def meta(**extra):
    return {**BASE, **extra}


def test_structure_names():
    m = element_module
    assert m.HEADING == ("heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6")
    assert m.HEADING[0] == "heading"
    assert m.HEADING[m.MAX_HEADING_LEVEL] == "heading 6"
    assert (m.PAGE, m.HEADER, m.TITLE, m.PARAGRAPH, m.FOOTER, m.FOOTNOTE) == (
        "page", "header", "title", "paragraph", "footer", "footnote")
    assert (m.TABLE, m.IMAGE, m.AUDIO, m.VIDEO) == ("table", "image", "audio", "video")
    assert (m.UNCATEGORIZED_TEXT, m.STRUCTURE_METADATA_KEY) == ("uncategorized", "structure")
    s = metadata_module
    assert [s.PDF, s.DOCX, s.XLSX, s.PPTX, s.CSV, s.TXT, s.HTML, s.AUDIO, s.IMAGE, s.VIDEO, s.GOOGLE_DOCS,
            s.TRELLAN, s.SORVIA] == ["pdf", "docx", "xlsx", "pptx", "csv", "txt", "html", "audio", "image",
                                     "video", "google_docs", "trellan", "sorvia"]


# ------------------------------------------------------------- from_dict --

def test_from_dict_defaults_structure_and_ignores_extra_top_level_keys():
    e = Element.from_dict({"id": 7, "text": "t", "metadata": meta(), "other": None})
    assert e.structure == "uncategorized"
    assert e.text == "t"
    assert e.metadata == ElementMetadata(**BASE)
    assert "id" not in Element.to_list_dict([e])[0]


@pytest.mark.parametrize(
    ("mapping", "error"),
    [
        ({"text": "t", "structure": None, "metadata": BASE}, pydantic.ValidationError),
        ({"text": None, "metadata": BASE}, pydantic.ValidationError),
        ({"text": 3, "metadata": BASE}, pydantic.ValidationError),
        ({"text": "t", "structure": 1, "metadata": BASE}, pydantic.ValidationError),
        ({"text": "t", "metadata": {**BASE, "source": None}}, pydantic.ValidationError),
        ({"text": "t", "metadata": {**BASE, "loaded_datetime": 20240102}}, pydantic.ValidationError),
        ({"text": "t", "metadata": {"source": "a", "source_type": "pdf"}}, pydantic.ValidationError),
        ({"text": "t", "metadata": "not a mapping"}, TypeError),
        ({"metadata": BASE}, KeyError),
        ({"text": "t"}, KeyError),
        ({}, KeyError),
    ],
    ids=["structure-none", "text-none", "text-number", "structure-number", "source-none", "datetime-number",
         "missing-loaded-datetime", "metadata-str", "no-text", "no-metadata", "empty"],
)
def test_from_dict_failures(mapping, error):
    with pytest.raises(error) as info:
        Element.from_dict(mapping)
    if error is KeyError and "text" not in mapping:
        assert info.value.args == ("text",)  # "text" is looked up first
    elif error is KeyError:
        assert info.value.args == ("metadata",)


def test_validation_error_names_the_failing_field():
    with pytest.raises(pydantic.ValidationError) as info:
        ElementMetadata(source="a", source_type=None)
    fields = {err["loc"][0] for err in info.value.errors()}
    assert fields == {"source_type", "loaded_datetime"}


def test_list_operations_keep_order_and_stop_at_first_failure():
    mappings = [{"text": str(i), "metadata": meta(i=i)} for i in range(5)]
    elements = Element.from_list_dict(mappings)
    assert [e.text for e in elements] == ["0", "1", "2", "3", "4"]
    assert Element.from_list_dict([]) == [] and Element.to_list_dict([]) == []
    with pytest.raises(KeyError):
        Element.from_list_dict(mappings[:2] + [{"text": "x"}] + mappings[2:])


def test_further_metadata_keys_round_trip_and_named_fields_come_first():
    media = [{"media_type": "image", "content": "abc"}]
    given = {"page_number": 3, "media": media, "loaded_datetime": BASE["loaded_datetime"],
             "z": None, "source_type": "pdf", "source": "a.pdf"}
    e = Element.from_dict({"text": "t", "structure": "table", "metadata": given})
    dumped = Element.to_list_dict([e])[0]
    assert list(dumped) == ["text", "structure", "metadata"]
    assert list(dumped["metadata"]) == ["source", "source_type", "loaded_datetime", "page_number", "media", "z"]
    assert dumped["metadata"]["media"] == media
    back = Element.from_dict(dumped)
    assert back == e
    assert back.metadata.page_number == 3
    assert Element.to_list_dict([back]) == [dumped]
    assert e.model_dump() == dumped


def test_further_keys_are_fields_added_in_order_and_replaced_in_place():
    m = ElementMetadata(**BASE, b=1)
    m.a = 2
    m.b = 3
    assert list(m.model_dump()) == ["source", "source_type", "loaded_datetime", "b", "a"]
    assert m.model_dump()["b"] == 3
    with pytest.raises(AttributeError):
        _ = m.missing
    assert getattr(m, "missing", None) is None
    # Equality ignores the order of further keys.
    assert ElementMetadata(**BASE, x=1, y=2) == ElementMetadata(**BASE, y=2, x=1)
    assert ElementMetadata(**BASE, x=1) != ElementMetadata(**BASE, x=2)
    assert ElementMetadata(**BASE, x=1) != ElementMetadata(**BASE)


def test_model_copy_deep_and_update():
    m = ElementMetadata(**BASE, nested={"k": [1]})
    shallow, deep = m.model_copy(), m.model_copy(deep=True, update={"extra": 1, "source": "b"})
    m.nested["k"].append(2)
    assert shallow.nested == {"k": [1, 2]}
    assert deep.nested == {"k": [1]}
    assert (deep.source, deep.extra) == ("b", 1)


def test_shared_metadata_record_is_seen_by_every_holder():
    record = ElementMetadata(**BASE)
    a = Element(text="a", metadata=record)
    b = Element(text="b", metadata=record)
    assert a.metadata is record
    a.metadata.page_number = 1
    assert b.metadata.page_number == 1

    c = Element(text="c", metadata=meta())
    d = Element(text="d", metadata=meta())
    c.metadata.page_number = 1
    assert getattr(d.metadata, "page_number", None) is None


def test_unknown_named_values_are_dropped_and_fields_reassignable():
    e = Element(text="t", metadata=BASE, id="x")
    assert not hasattr(e, "id")
    assert list(vars(e)) == ["text", "structure", "metadata"]
    e.text = "u"
    e.structure = "paragraph"
    assert (e.text, e.structure) == ("u", "paragraph")


def test_equality_of_elements():
    assert Element(text="t", metadata=BASE) == Element(text="t", structure="uncategorized", metadata=dict(BASE))
    assert Element(text="t", metadata=BASE) != Element(text="t", structure="page", metadata=BASE)
    assert Element(text="t", metadata=BASE) != Element(text="t", metadata=meta(x=1))


# ---------------------------------------------------------------- chunks --

@pytest.mark.parametrize("chunk_id", ["absent", None, "", 0, False], ids=repr)
def test_to_chunk_needs_a_usable_chunk_id(chunk_id):
    metadata = meta() if chunk_id == "absent" else meta(chunk_id=chunk_id)
    with pytest.raises(AttributeError, match=r"^Missing required metadata field: 'chunk_id'$"):
        Element(text="t", metadata=metadata).to_chunk()


def test_to_chunk_with_chunk_id_zero_text():
    e = Element(text="body", structure="paragraph", metadata=meta(chunk_id="0", order=1))
    chunk = e.to_chunk()
    assert isinstance(chunk, Chunk)
    assert chunk.id == "0"
    assert chunk.content == "body"
    assert chunk.metadata == {**meta(chunk_id="0", order=1), "structure": "paragraph"}
    assert list(chunk.metadata)[-1] == "structure"
    assert e.metadata.model_dump() == meta(chunk_id="0", order=1)  # element unchanged


@pytest.mark.parametrize(
    "element",
    [
        Element(text="t", metadata=meta(chunk_id="c1")),
        Element(text="", structure="heading 2", metadata=meta(chunk_id="c2", page_number=4, media=[{"a": 1}])),
        Element(text="table", structure="table", metadata=meta(chunk_id="c3", file_id="f", raw_table=[["a"]])),
    ],
)
def test_from_chunk_inverts_to_chunk(element):
    assert Element.from_chunk(element.to_chunk()) == element
    assert Element.from_list_chunk(Element.to_list_chunk([element, element])) == [element, element]


def test_metadata_structure_key_is_dropped_through_a_chunk():
    e = Element(text="t", structure="title", metadata=meta(chunk_id="c", structure="stale"))
    chunk = e.to_chunk()
    assert chunk.metadata["structure"] == "title"
    back = Element.from_chunk(chunk)
    assert back.structure == "title"
    assert "structure" not in back.metadata.model_dump()


def test_from_chunk_without_structure_and_leaves_chunk_alone():
    chunk = Chunk(id="other-id", content="text", metadata=meta(chunk_id="c"))
    before = copy.deepcopy(chunk.metadata)
    e = Element.from_chunk(chunk)
    assert e.structure == "uncategorized"
    assert e.metadata.chunk_id == "c"  # the chunk's own id is not carried over
    assert chunk.metadata == before

    with_structure = Chunk(id="x", content="t", metadata=meta(structure="page"))
    Element.from_chunk(with_structure)
    assert with_structure.metadata["structure"] == "page"


def test_from_chunk_needs_the_named_metadata():
    with pytest.raises(pydantic.ValidationError):
        Element.from_chunk(Chunk(id="x", content="t", metadata={"source": "a"}))


def test_list_operations_go_through_the_single_conversions(monkeypatch):
    class Tagged(Element):
        def to_chunk(self):
            chunk = super().to_chunk()
            chunk.metadata["tagged"] = True
            return chunk

    element = Tagged(text="t", metadata=meta(chunk_id="c"))
    assert Element.to_list_chunk([element])[0].metadata["tagged"] is True

    seen = []
    original_from_dict, original_from_chunk = Element.from_dict, Element.from_chunk
    monkeypatch.setattr(Element, "from_dict", staticmethod(lambda m: seen.append("dict") or original_from_dict(m)))
    monkeypatch.setattr(Element, "from_chunk", staticmethod(lambda c: seen.append("chunk") or original_from_chunk(c)))
    mapping = {"text": "t", "metadata": meta(chunk_id="c")}
    assert Element.from_list_dict([mapping, mapping]) == [Element.from_dict(mapping)] * 2
    assert Element.from_list_chunk([element.to_chunk()])[0].text == "t"
    assert seen == ["dict", "dict", "dict", "chunk"]


class _Text(str):
    pass


def _record_state(record):
    """What a record holds, with the order of its keys and the identity of its values."""
    extra = record.__pydantic_extra__
    return (type(record), list(record.__dict__.items()), None if extra is None else list(extra.items()),
            [id(v) for v in (extra or {}).values()], record.__pydantic_fields_set__, record.__pydantic_private__)


def _validated(mapping):
    try:
        return Element.__pydantic_validator__.validate_python(mapping)
    except pydantic.ValidationError as error:
        return type(error)


# Mappings of plain str text and fields are made directly, as the validator
# makes them; every other mapping goes to the validator.
_MAPPINGS = {
    "fields in another order": {"text": "t", "structure": "s", "metadata": {"loaded_datetime": "l", "x": 1,
                                                                          "source_type": "p", "source": "a"}},
    "no extra keys": {"metadata": dict(BASE), "structure": "s", "text": "t"},
    "odd extra keys and shared values": {"text": "t", "structure": "s", "other": 1, "metadata": meta(
        _p=1, __dict__=2, model_config=3, text="x", metadata={"k": [1]}, values=[[1], {"a": None}], none=None)},
    "text of a str subclass": {"text": _Text("t"), "structure": "s", "metadata": dict(BASE)},
    "field of a str subclass": {"text": "t", "structure": "s", "metadata": meta(source=_Text("a"))},
    "field not text": {"text": "t", "structure": "s", "metadata": meta(source=3)},
    "field missing": {"text": "t", "structure": "s", "metadata": {"source": "a", "source_type": "p"}},
    "structure not text": {"text": "t", "structure": None, "metadata": dict(BASE)},
}


@pytest.mark.parametrize("name", list(_MAPPINGS))
def test_from_list_dict_makes_the_records_the_validator_makes(name):
    mapping = _MAPPINGS[name]
    expected = _validated(mapping)
    if isinstance(expected, type):
        with pytest.raises(expected):
            Element.from_list_dict([mapping])
        return
    (made,) = Element.from_list_dict([mapping])
    assert _record_state(made) == _record_state(expected)
    assert _record_state(made.metadata) == _record_state(expected.metadata)
    assert made == expected and made.model_dump() == expected.model_dump()
    assert list(made.metadata.model_dump()) == list(expected.metadata.model_dump())
    made.metadata.added = 1
    assert list(made.metadata.model_dump())[-1] == "added" and "added" not in mapping["metadata"]


def test_from_list_dict_makes_the_records_the_validator_makes_on_parsed_pages():
    from corpus import corpus_files

    from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader
    from vorn_tavrine.parser.html import HTMLFlatParser, HTMLNestedParser

    pages = list(corpus_files("html", "*.html"))
    assert pages
    for path in pages:
        text = path.read_text(encoding="utf-8")
        for loader, parser in ((HTMLNestedLoader, HTMLNestedParser), (HTMLFlatLoader, HTMLFlatParser)):
            mappings = parser().parse(loader().load(text, element_metadata=dict(BASE, source_type="html")))
            made = Element.from_list_dict(mappings)
            expected = [_validated(m) for m in mappings]
            assert [_record_state(e) for e in made] == [_record_state(e) for e in expected], path.name
            assert [_record_state(e.metadata) for e in made] == [_record_state(e.metadata) for e in expected]
