"""The chunker writes its chunk mappings directly while the element steps, the element classes and their dumps are
the modules' own; the mappings must be what building the Element records and dumping them gives (the same keys in
the same order, values of the same types, no container shared with the input or with another chunk), and a
replaced step, an overriding subclass or a value the dump would convert takes the record path."""

from __future__ import annotations

import contextlib
import copy
import datetime
import enum
import random
import sys
from pathlib import Path
from unittest import mock

import pytest
from regulation_texts import EXAMPLES, corpus_texts, mutate

from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
from vorn_tavrine.chunker.id_regulation import citation_extractor, models
from vorn_tavrine.chunker.id_regulation import id_regulation_chunker as module
from vorn_tavrine.model.element import Element
from vorn_tavrine.model.element_metadata import ElementMetadata
from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo
from vorn_tavrine.parser.id_regulation.models import RODevizizozaVizezoMetadata

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "bench"))
from bench_regulation_chunker import amending, standard  # noqa: E402


class _Recorded(IDRegulationChunker):
    """Builds every chunk through the Element records (an overriding step)."""

    def _build_element(self, *args, **kwargs):
        return super()._build_element(*args, **kwargs)


def _shape(value):
    """The value with the type of every part, so that 1 == 1.0 == True and str subclasses do not pass for equal."""
    if isinstance(value, dict):
        return ("dict", [(k, _shape(v)) for k, v in value.items()])
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [_shape(v) for v in value])
    return (type(value), value)


def _containers(value, found):
    if isinstance(value, (dict, list, tuple)):
        found.append(value)
        for item in value.values() if isinstance(value, dict) else value:
            _containers(item, found)
    return found


def _assert_same(elements, **kwargs):
    before = copy.deepcopy(elements)
    own = IDRegulationChunker(**kwargs).chunk(elements, file_id="f")
    recorded = _Recorded(**kwargs).chunk(elements, file_id="f")
    assert _shape(own) == _shape(recorded)
    assert elements == before
    # Every list and dict of the mappings is their own: none is the input's, none is shared by two chunks.
    seen = {id(c) for c in _containers(elements, [])}
    for mapping in own:
        for c in _containers(mapping, []):
            assert id(c) not in seen
            seen.add(id(c))
    return own


def _tagged(lines: list) -> list[dict]:
    meta = {"source": "r.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01T00:00:00"}
    elements = [{"text": t, "structure": "paragraph",
                 "metadata": dict(meta, page_number=i // 30, coordinates=[i, 2.5, 3, 4])} for i, t in enumerate(lines)]
    return RODevizizozaVizezo().parse(elements)


def _documents() -> list[tuple[str, list[dict]]]:
    rng = random.Random(11)
    noisy = [mutate(rng.choice(EXAMPLES), rng) for _ in range(300)]
    docs = [("standard", standard(30)), ("amending", amending(30)), ("examples", _tagged(list(EXAMPLES))),
            ("mutations", _tagged(noisy))]
    docs += [(name, _tagged(text.split("\n"))) for name, text in sorted(corpus_texts().items())]
    return docs


def test_direct_mappings_equal_the_dumped_records() -> None:
    for name, elements in _documents():
        for limit in (10000, 300):
            assert _assert_same(elements, max_chunk_chars=limit), name


class _Kind(str, enum.Enum):
    A = "a"


@pytest.mark.parametrize("metadata", [
    {"original_file_metadata": {"name": "x", "pages": [1, 2], "nested": {"k": (1, [2])}}},
    {"regulation_legislation_type": "PP", "regulation_date": datetime.date(2020, 5, 1),
     "regulation_amends_regulations": ["a", "b"], "regulation_legal_bases": ["uu-1-2000"]},
    {"coordinates": (1, 2, 3, 4)},
    {"coordinates": [_Kind.A, b"x", None, True, 2**80]},
    # Values the dump converts or rejects: the record path decides.
    {"coordinates": {1, 2}},
    {"coordinates": {1: "int key"}},
    {"original_file_metadata": datetime.datetime(2020, 1, 1)},
], ids=["original file", "document keys", "tuple", "atoms", "set", "int key", "datetime"])
def test_unusual_values(metadata) -> None:
    elements = standard(3)
    for e in elements:
        e["metadata"].update(copy.deepcopy(metadata))
    _assert_same(elements)


def _model_inits(chunker, elements) -> int:
    """How many pydantic records the call builds (through the model's `__init__`)."""
    count = 0

    def profile(frame, event, arg):
        nonlocal count
        if event == "call" and frame.f_code.co_name == "__init__" and frame.f_code.co_filename.endswith(
                str(Path("pydantic", "main.py"))):
            count += 1

    sys.setprofile(profile)
    try:
        chunker.chunk(elements, file_id="f")
    finally:
        sys.setprofile(None)
    return count


def test_replaced_steps_are_called() -> None:
    elements = standard(4)
    expected = IDRegulationChunker().chunk(elements, file_id="f")
    stamped = copy.deepcopy(expected)
    for e in stamped:
        e["metadata"]["stamp"] = 1

    def stamp(elements, file_id, regulation_metadata):
        IDRegulationChunker._reassign_chunk_index(elements, file_id, regulation_metadata)
        for e in elements:
            e.metadata.stamp = 1

    instance = IDRegulationChunker()
    instance._reassign_chunk_index = stamp
    assert instance.chunk(elements, file_id="f") == stamped

    class Sub(IDRegulationChunker):
        @staticmethod
        def _reassign_chunk_index(elements, file_id, regulation_metadata):
            stamp(elements, file_id, regulation_metadata)

    assert Sub().chunk(elements, file_id="f") == stamped
    with mock.patch.object(IDRegulationChunker, "_chunk_to_element",
                           lambda self, c, b, f: self._build_element(c, c.text.upper(), b, f)):
        assert [e["text"] for e in IDRegulationChunker().chunk(elements, file_id="f")] == [
            e["text"].upper() for e in expected]
    with mock.patch.object(module, "PARAGRAPH", "para"):
        assert {e["structure"] for e in IDRegulationChunker().chunk(elements, file_id="f")} == {"para"}
    with mock.patch.object(Element, "to_list_dict", staticmethod(lambda elements: [e.text for e in elements])):
        assert IDRegulationChunker().chunk(elements, file_id="f") == [e["text"] for e in expected]
    # The element records are built only once a step is replaced.
    assert _model_inits(IDRegulationChunker(), elements) < len(expected) <= _model_inits(_Recorded(), elements)


class _UpperRaw(models.CitationData):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.raw = self.raw.upper()


class _ReversedCitations:
    @staticmethod
    def _derive_clauses_and_citations(text, section_type, article_number):
        clauses, citations = IDRegulationChunker._derive_clauses_and_citations(text, section_type, article_number)
        return clauses, citations[::-1]


class _FirstClauseOnly:
    def _build_regulation_chunk(self, *args):
        chunk = super()._build_regulation_chunk(*args)
        chunk.metadata.citations = [c for c in chunk.metadata.citations if c.source_clause in (None, "1")]
        return chunk


# Each replaced step that builds or reads the citations: the call gives what the record path gives under it, and
# not what it gives without it.
_CITATION_STEPS = {
    "extractor": (lambda: mock.patch.object(module, "extract_citations",
                                            lambda text, clauses: citation_extractor.extract_citations(
                                                text, clauses)[:1]), ()),
    "preamble": (lambda: mock.patch.object(citation_extractor, "_get_preamble", lambda text, clauses: text), ()),
    "record class": (lambda: mock.patch.object(citation_extractor, "CitationData", _UpperRaw), ()),
    "derive": (contextlib.nullcontext, (_ReversedCitations,)),
    "build chunk": (contextlib.nullcontext, (_FirstClauseOnly,)),
}


@pytest.mark.parametrize("name", list(_CITATION_STEPS))
def test_replaced_citation_steps(name) -> None:
    patch, mixins = _CITATION_STEPS[name]
    elements = standard(4)
    plain = IDRegulationChunker().chunk(elements, file_id="f")
    own = type("Own", (*mixins, IDRegulationChunker), {})
    recorded = type("Recorded", (*mixins, _Recorded), {})
    with patch():
        got = own().chunk(elements, file_id="f")
        assert _shape(got) == _shape(recorded().chunk(elements, file_id="f"))
    assert [e["metadata"]["citations"] for e in got] != [e["metadata"]["citations"] for e in plain]


def test_chunk_records_hold_citation_records() -> None:
    seen = []

    class Watch(IDRegulationChunker):
        def _build_chunks(self, groups, regulation_metadata):
            chunks = super()._build_chunks(groups, regulation_metadata)
            seen.extend(c for chunk in chunks for c in chunk.metadata.citations)
            return chunks

    elements = standard(4)
    assert Watch().chunk(elements, file_id="f") == IDRegulationChunker().chunk(elements, file_id="f")
    assert seen and all(type(c) is models.CitationData for c in seen)


def test_record_fields_out_of_declared_order_take_the_record_path() -> None:
    # The amendment group keys reordered: the chunk values no longer follow the record's declared fields, so the
    # records are built by their class (and the elements from them); the mappings are the same.
    elements = amending(6)
    plain = IDRegulationChunker().chunk(elements, file_id="f")
    with mock.patch.object(module, "AMENDMENT_GROUP_EXTRAS_KEYS", module.AMENDMENT_GROUP_EXTRAS_KEYS[::-1]):
        assert _shape(IDRegulationChunker().chunk(elements, file_id="f")) == _shape(plain)
        assert _model_inits(IDRegulationChunker(), elements) >= len(plain)


def _first_clause_only(chunker):
    def build(*args):
        chunk = type(chunker)._build_regulation_chunk(chunker, *args)
        chunk.metadata.citations = [c for c in chunk.metadata.citations if c.source_clause in (None, "1")]
        return chunk

    return build


# A step a host installs while the chunks are being built (here from `_accumulate_group_subchunks`, at the third
# group): every chunk after it is built by the host's step, on the default road as on the record road.
_MID_WALK = {
    "derive": lambda chunker: setattr(chunker, "_derive_clauses_and_citations",
                                      _ReversedCitations._derive_clauses_and_citations),
    "build chunk": lambda chunker: setattr(chunker, "_build_regulation_chunk", _first_clause_only(chunker)),
    "extractor": lambda chunker: setattr(module, "extract_citations",
                                         lambda text, clauses: citation_extractor.extract_citations(text, clauses)[:1]),
}


def _installing(base, install):
    class Installing(base):
        groups = 0

        def _accumulate_group_subchunks(self, elements):
            self.groups += 1
            if self.groups == 3:
                install(self)
            return super()._accumulate_group_subchunks(elements)

    return Installing


@pytest.mark.parametrize("name", list(_MID_WALK))
def test_steps_installed_mid_walk_are_honoured(name) -> None:
    elements = standard(6)
    plain = IDRegulationChunker().chunk(elements, file_id="f")
    own_extractor = module.extract_citations
    try:
        got = _installing(IDRegulationChunker, _MID_WALK[name])().chunk(elements, file_id="f")
        module.extract_citations = own_extractor
        recorded = _installing(_Recorded, _MID_WALK[name])().chunk(elements, file_id="f")
    finally:
        module.extract_citations = own_extractor
    assert _shape(got) == _shape(recorded)
    cited = [e["metadata"]["citations"] for e in got]
    plain_cited = [e["metadata"]["citations"] for e in plain]
    assert cited[:2] == plain_cited[:2] and cited != plain_cited


class _ShoutingElement(Element):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.text = self.text.upper()


def _shouting_init(init):
    def shouting(self, **kwargs):
        init(self, **kwargs)
        self.text = self.text.upper()

    return shouting


def _stamped(dump):
    def stamped(self, *args, **kwargs):
        return {**dump(self, *args, **kwargs), "stamp": 1}

    return stamped


class _RenamedSource(ElementMetadata):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.source = "renamed.pdf"


class _RetitledDocument(RODevizizozaVizezoMetadata):
    @classmethod
    def from_element_metadata(cls, metadata):
        document = super().from_element_metadata(metadata)
        document.title = "RETITLED"
        return document


# Each name of the element output that the direct mappings stand in for, replaced by a host: the call gives what
# building and dumping the Element records gives under the replacement, and `shows` what the replacement changed.
_ELEMENT_OUTPUT = {
    "Element": (lambda: mock.patch.object(module, "Element", _ShoutingElement),
                lambda out: all(e["text"].isupper() for e in out)),
    "Element.__init__": (lambda: mock.patch.object(Element, "__init__", _shouting_init(Element.__init__)),
                         lambda out: all(e["text"].isupper() for e in out)),
    # The list dump converts an element field by field then, its metadata by its own dump.
    "Element.model_dump": (lambda: mock.patch.object(Element, "model_dump", _stamped(Element.model_dump)), None),
    "Element.to_list_dict": (lambda: mock.patch.object(Element, "to_list_dict",
                                                       staticmethod(lambda elements: [e.text for e in elements])),
                             lambda out: all(isinstance(e, str) for e in out)),
    "ElementMetadata": (lambda: mock.patch.object(module, "ElementMetadata", _RenamedSource),
                        lambda out: {e["metadata"]["source"] for e in out} == {"renamed.pdf"}),
    "ElementMetadata.model_dump": (lambda: mock.patch.object(ElementMetadata, "model_dump",
                                                             _stamped(ElementMetadata.model_dump)),
                                   lambda out: all(e["metadata"]["stamp"] == 1 for e in out)),
    "RODevizizozaVizezoMetadata": (lambda: mock.patch.object(module, "RODevizizozaVizezoMetadata", _RetitledDocument),
                                   lambda out: {e["metadata"]["regulation_title"] for e in out} == {"RETITLED"}),
}


@pytest.mark.parametrize("name", list(_ELEMENT_OUTPUT))
def test_replaced_element_output_is_honoured(name) -> None:
    patch, shows = _ELEMENT_OUTPUT[name]
    elements = standard(4)
    with patch():
        got = IDRegulationChunker().chunk(elements, file_id="f")
        assert _shape(got) == _shape(_Recorded().chunk(elements, file_id="f"))
    if shows is not None:
        assert shows(got)


def test_a_replaced_extractor_of_the_citation_module_is_not_the_chunkers() -> None:
    # The chunker calls the extractor by its own module's name: a host's function in the citation module's place
    # changes no chunk, on the default road as on the record road.
    elements = standard(4)
    plain = IDRegulationChunker().chunk(elements, file_id="f")
    with mock.patch.object(citation_extractor, "extract_citations", lambda text, clauses: []):
        got = IDRegulationChunker().chunk(elements, file_id="f")
        assert _shape(got) == _shape(_Recorded().chunk(elements, file_id="f"))
    assert got == plain


class _MarkedRaw(models.CitationData):
    """A citation record class that changes what it is given: building a record of a record's fields twice shows."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.raw = self.raw + "!"


def test_citation_records_are_made_once_and_kept() -> None:
    # A citation is held with the record it was made as or read from: a host's record class runs once per citation,
    # and the records a host's step gives are the very ones the chunk records and the element steps see.
    elements = standard(4)
    with mock.patch.object(citation_extractor, "CitationData", _MarkedRaw):
        got = IDRegulationChunker().chunk(elements, file_id="f")
        assert _shape(got) == _shape(_Recorded().chunk(elements, file_id="f"))
    raws = [c["raw"] for e in got for c in e["metadata"]["citations"]]
    assert raws and all(r.endswith("!") and not r.endswith("!!") for r in raws)

    given, seen = [], []

    class Host(_Recorded):
        @staticmethod
        def _derive_clauses_and_citations(text, section_type, article_number):
            clauses, citations = IDRegulationChunker._derive_clauses_and_citations(text, section_type, article_number)
            given.extend(citations)
            return clauses, tuple(citations)

        def _chunk_to_element(self, chunk, base_metadata, file_id):
            seen.extend(chunk.metadata.citations)
            return super()._chunk_to_element(chunk, base_metadata, file_id)

    assert Host().chunk(elements, file_id="f") == IDRegulationChunker().chunk(elements, file_id="f")
    assert given and [id(c) for c in seen] == [id(c) for c in given]
