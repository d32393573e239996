"""The standard walk runs on the classifier's own state while the steps the
document tagger calls by name are the modules' own, and takes the general walk
(through the Python state records and the named steps) once a host replaces
one. A replaced step of the classifier itself is called where the classifier
reaches it, with the records brought up to date, on either walk. Both walks
must tag every document alike, and a replaced step must be called."""

from __future__ import annotations

import copy
import dataclasses
import random
from pathlib import Path
from unittest import mock

import pytest
from regulation_texts import EXAMPLES, corpus_texts, mutate

from vorn_tavrine.parser.id_regulation import document_tagger as dt
from vorn_tavrine.parser.id_regulation import element_classifier as ec
from vorn_tavrine.parser.id_regulation import parser_utils as pu
from vorn_tavrine.parser.id_regulation import states
from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo, extract_regulation_metadata
from vorn_tavrine.utils.id_regulation_constants import RegulationStructure as R

AMENDING = ["PERATURAN PEMERINTAH", "TENTANG PERUBAHAN ATAS PERATURAN PEMERINTAH NOMOR 1 TAHUN 2000", "Pasal I",
            "Beberapa ketentuan diubah sebagai berikut:", "1. Ketentuan Pasal 5 diubah sehingga berbunyi sebagai berikut:",
            "Pasal 5", "(1) Isi baru.", "2. Di antara BAB II dan BAB III disisipkan 1 (satu) bab, yakni BAB IIA",
            "BAB IIA", "KETENTUAN LAIN", "Pasal 7A", "Isi.", "3. Ketentuan Pasal 8 tetap.",
            "4. Judul Bagian Kedua dalam BAB III diubah sehingga berbunyi sebagai berikut:", "Bagian Kedua",
            "Pengawasan", "Pasal II", "Peraturan ini mulai berlaku.", "Agar setiap orang mengetahuinya,",
            "PENJELASAN", "II. PASAL DEMI PASAL", "Pasal I", "Angka 1", "Pasal 5", "Cukup jelas.",
            "Angka 2 Pasal 7A", "Cukup jelas.", "Pasal I Angka 4", "Cukup jelas.", "Pasal II", "Cukup jelas.",
            "LAMPIRAN", "Tabel"]
STANDARD = ["PERATURAN PEMERINTAH", "NOMOR 1 TAHUN 2020", "TENTANG", "UJI", "BAB I", "KETENTUAN", "UMUM",
            "Bagian Kesatu", "Umum", "Paragraf 1", "Subparagraf 1", "Pelaksanaan", "- 2 -", "Pasal 1", "(1) Isi.",
            "Pasal 2 . . .", "Pasal 2", "Isi dua.", "BAB II KETENTUAN LAIN", "Pasal 3", "Isi.",
            "Ditetapkan di Jakarta", "PENJELASAN", "I. UMUM", "II. PASAL DEMI PASAL", "Pasal 1", "Cukup jelas.",
            "LAMPIRAN II", "Tabel"]


def _elements(lines: list) -> list[dict]:
    return [{"text": t, "structure": "paragraph", "metadata": {"page_number": i // 20}} for i, t in enumerate(lines)]


def _record(elements: list[dict], amending: bool | None = None):
    record = extract_regulation_metadata("\n".join(e["text"] or "" for e in elements), Path("UNKNOWN"))
    if amending is not None:
        record = copy.copy(record)
        record.is_amendment = amending
    return record


def _general(elements, record):
    """The walk with `classify_element` replaced by a host's wrapper of it."""
    original = dt.classify_element
    with mock.patch.object(dt, "classify_element", lambda *args: original(*args)):
        return dt.tag_elements(elements, record)


# The letters past ASCII that case folding takes to an ASCII one (long s, Kelvin sign, dotted and dotless i).
_FOLDS = {"s": "\u017f", "S": "\u017f", "k": "\u212a", "K": "\u212a", "i": "\u0130", "I": "\u0131"}


def _first_letter_variants(lines: list[str]) -> list[str]:
    """Each line with its first letter in the other case, a non-ASCII letter that folds to it, or one
    character put before it, and the whole line lower- and upper-cased."""
    out = []
    for line in lines:
        out += [line[:1].swapcase() + line[1:], line.lower(), line.upper(), "_" + line, "\u00c9" + line]
        if line[:1] in _FOLDS:
            out.append(_FOLDS[line[0]] + line[1:])
    return out


def _documents() -> list[tuple[str, list]]:
    rng = random.Random(7)
    noisy = [mutate(rng.choice(EXAMPLES + STANDARD + AMENDING), rng) for _ in range(300)]
    documents = [("standard", STANDARD), ("amending", AMENDING), ("examples", list(EXAMPLES)),
                 ("closing lines before the body", ["LEMBARAN NEGARA REPUBLIK INDONESIA", "UNDANG-UNDANG",
                                                    "ditetapkan di dalam Pola Umum;", "DITETAPKAN DI JAKARTA",
                                                    "Pasal 1.", "Isi.", "Pasal 2.\n(1) Isi.", "BAB II",
                                                    "LEMBARAN NEGARA", "Pasal 3", "LEMBARAN NEGARA", "Isi"]),
                 ("wrapped references", ["Pasal 1", "dimaksud dalam Penjelasan", "Pasal 2 Undang-undang", "Pasal 2",
                                         "Isi.", "Pasal 3", "Isi,", "Pasal 4", "Pasal 2 Undang-undang ini.", "BAB II",
                                         "Pasal 1", "Pasal I", "Pasal 3"]),
                 ("amendment in plain articles", ["TENTANG PERUBAHAN ATAS UNDANG-UNDANG NOMOR 1 TAHUN 1996",
                                                  "Agar setiap orang mengetahuinya,", "Pasal 1", "Isi.",
                                                  "Disahkan di Jakarta", "PENJELASAN", "Pasal 1", "Cukup jelas."]),
                 ("joined lines", ["Menetapkan : UNDANG-UNDANG TENTANG PANGAN.", "BAB I  KETENTUAN UMUM",
                                   "Pasal 3  Isi.", "BAB II  KEAMANAN PANGAN", "Bagian Pertama  Sanitasi Pangan",
                                   "Pasal 4..  (1) Isi.", "Pasal 5  Isi.", "Agar setiap orang dapat mengetahuinya,",
                                   "PENJELASAN", "Pasal 4..  (1) Cukup jelas."]),
                 ("mutations", noisy), ("odd texts", ["Pasal 1", None, "", "  ", "Isi"]),
                 # each variant while a chapter title is gathered and again inside an article
                 *[("first letters", ["BAB I", line, "Pasal 1", line]) for line in _first_letter_variants(
                     STANDARD + AMENDING + ["SALINAN LAMPIRAN I", "LEMBARAN NEGARA", "Dikeluarkan di"])]]
    documents += [(name, text.split("\n")) for name, text in sorted(corpus_texts().items())]
    return documents


@pytest.mark.parametrize("amending", [None, True, False], ids=["as read", "amending", "standard"])
def test_both_walks_tag_every_document_alike(amending) -> None:
    for name, lines in _documents():
        elements = _elements(lines)
        before = copy.deepcopy(elements)
        record = _record(elements, amending)
        own = dt.tag_elements(elements, record)
        assert own == _general(elements, record), name
        # The same keys in the same order, the input left as it was.
        assert [list(e["metadata"]) for e in own] == [list(e["metadata"]) for e in _general(elements, record)], name
        assert elements == before, name


def _same(own: list[dict], general: list[dict]) -> bool:
    return own == general and [list(e["metadata"]) for e in own] == [list(e["metadata"]) for e in general]


def test_both_walks_keep_each_elements_own_metadata() -> None:
    """Own metadata of changing keys and key orders, missing or null, holding a document key, a mapping that is
    no dict, runs of one layout, and a document tagged a second time (every key already present)."""
    from types import MappingProxyType

    metas = [{"page_number": 1}, {}, None, {"page_number": 2, "x": 1}, {"x": 1, "page_number": 2},
             {"regulation_title": "own", "page_number": 3}, {"page_number": 1}, {"page_number": 5},
             MappingProxyType({"page_number": 4}), {"page_number": 6}, {"page_number": 6}]
    elements = [{"text": t, "structure": "paragraph", "metadata": metas[i % len(metas)]
                 if isinstance(metas[i % len(metas)], MappingProxyType) else copy.deepcopy(metas[i % len(metas)])}
                for i, t in enumerate(STANDARD + AMENDING)]
    del elements[3]["metadata"]
    record = _record(elements)
    once = dt.tag_elements(elements, record)
    assert _same(once, _general(elements, record))
    assert list(once[5]["metadata"])[:2] == ["regulation_title", "page_number"]
    assert _same(dt.tag_elements(once, record), _general(once, record))


def _wrapped(module, name, calls):
    original = getattr(module, name)

    def host(*args, **kwargs):
        calls.append(name)
        return original(*args, **kwargs)

    return mock.patch.object(module, name, host)


# A step replaced in the module that calls it by name, and the document that reaches it.
REPLACED = [
    (dt, "classify_element", STANDARD), (dt, "build_structural_tags", STANDARD),
    (dt, "iter_content_elements", STANDARD), (dt, "HierarchyContext", STANDARD), (dt, "AmendmentState", STANDARD),
    (dt, "ExplanationState", STANDARD), (dt, "AnnexState", STANDARD),
    (ec, "_classify_hierarchy_header", STANDARD), (ec, "_classify_article_header", STANDARD),
    (ec, "_classify_numeric_article_header", STANDARD), (ec, "_collect_section_title", STANDARD),
    (ec, "_classify_explanation_element", STANDARD), (ec, "_handle_amendment_item", AMENDING),
    (ec, "_classify_amendment_explanation_element", AMENDING),
    (ec, "_classify_roman_article_in_explanation", AMENDING), (ec, "stop_title_collection", STANDARD),
    (ec, "reset_paragraph", STANDARD), (ec, "reset_subparagraph", STANDARD),
    (ec, "clear_amendment_item_context", STANDARD), (ec, "is_collecting_title", STANDARD),
    (ec, "is_enactment_tail_start", STANDARD), (ec, "is_meaningful_title", STANDARD),
    (states, "reset_subparagraph", STANDARD), (pu, "is_page_boilerplate", STANDARD),
]


@pytest.mark.parametrize(("module", "name", "lines"), REPLACED, ids=[f"{m.__name__.rsplit('.', 1)[1]}.{n}"
                                                                      for m, n, _ in REPLACED])
def test_a_replaced_step_is_called_and_tags_alike(module, name, lines) -> None:
    elements = _elements(lines)
    record = _record(elements)
    expected = dt.tag_elements(elements, record)
    calls: list[str] = []
    if isinstance(getattr(module, name), type):
        original = getattr(module, name)
        host = type(name, (original,), {"__init__": lambda self: (calls.append(name), original.__init__(self))[1]})
        patch = mock.patch.object(module, name, host)
    else:
        patch = _wrapped(module, name, calls)
    with patch:
        assert dt.tag_elements(elements, record) == expected
    assert calls, name


@pytest.mark.parametrize("replaced", [None, (dt, "classify_element"), (ec, "is_meaningful_title")],
                         ids=["standard walk", "general walk", "a classifier step replaced"])
def test_document_keys_are_built_once(replaced) -> None:
    """Whichever walk tags the document, also with a replaced step of the classifier, the document keys are
    built once."""
    elements = _elements(STANDARD)
    record = _record(elements)
    expected = dt.tag_elements(elements, record)
    calls: list[str] = []
    with _wrapped(dt, "build_document_metadata", calls):
        if replaced is None:
            assert dt.tag_elements(elements, record) == expected
        else:
            with _wrapped(*replaced, []):
                assert dt.tag_elements(elements, record) == expected
    assert calls == ["build_document_metadata"]


def _records_made(lines: list, replaced) -> tuple[list, int]:
    """The tagging with one step of the classifier replaced by a host's wrapper, and the count of walk
    records (HierarchyContext) made meanwhile."""
    made = []
    init = states.HierarchyContext.__init__

    def counting(self, *args, **kwargs):
        made.append(self)
        init(self, *args, **kwargs)

    elements = _elements(lines)
    record = _record(elements)
    with mock.patch.object(states.HierarchyContext, "__init__", counting), _wrapped(*replaced, []):
        out = dt.tag_elements(elements, record)
    return out, len(made)


@pytest.mark.parametrize(("replaced", "lines", "records"), [
    ((ec, "is_meaningful_title"), STANDARD, 0), ((ec, "is_enactment_tail_start"), AMENDING, 0),
    ((ec, "stop_title_collection"), STANDARD, 1), ((ec, "_handle_amendment_item"), AMENDING, 1),
    ((dt, "classify_element"), STANDARD, 1)],
    ids=["is_meaningful_title", "is_enactment_tail_start", "stop_title_collection", "_handle_amendment_item",
         "general walk"])
def test_a_replaced_classifier_step_keeps_the_walk_on_its_state(replaced, lines, records) -> None:
    """A host's step of the classifier leaves the document on the classifier's own state: a text test that
    reads no walk state makes no records, a step that takes them gets one set for the whole walk (the general
    walk makes its own set too); the tags are those of the modules' own steps."""
    expected = dt.tag_elements(_elements(lines), _record(_elements(lines)))
    out, made = _records_made(lines, replaced)
    assert out == expected
    assert made == records


def _seen(record) -> dict:
    return copy.deepcopy(dataclasses.asdict(record))


# A host's step that changes the records it is handed, and the tag that shows the change.
def _titles_marked(original, seen):
    def host(hier):
        seen.append(_seen(hier))
        original(hier)
        if hier.chapter_title:
            hier.chapter_title = hier.chapter_title.rstrip("*") + "*"
    return host


def _targets_marked(original, seen):
    def host(amend):
        seen.append(_seen(amend))
        original(amend)
        amend.amendment_target = "host"
    return host


def _romans_marked(original, seen):
    def host(roman, expl):
        seen.append(_seen(expl))
        role = original(roman, expl)
        expl.amendment_target = f"host {roman}"
        return role
    return host


@pytest.mark.parametrize(("name", "host", "lines", "key", "mark"), [
    ("stop_title_collection", _titles_marked, STANDARD, "regulation_chapter_title", "KETENTUAN UMUM*"),
    ("clear_amendment_item_context", _targets_marked, AMENDING, "regulation_amendment_target", "host"),
    ("_classify_roman_article_in_explanation", _romans_marked, AMENDING, "regulation_amendment_target",
     "host II")], ids=["hierarchy", "amendment", "explanation"])
def test_a_host_step_sees_and_changes_the_records_mid_walk(name, host, lines, key, mark) -> None:
    """Round trip through a host's step: it is handed the records as the walk stands (the same on both walks)
    and what it writes into them is what the walk tags next."""
    elements = _elements(lines)
    record = _record(elements)
    original = getattr(ec, name)
    own_seen: list[dict] = []
    general_seen: list[dict] = []
    with mock.patch.object(ec, name, host(original, own_seen)):
        own = dt.tag_elements(elements, record)
    with mock.patch.object(ec, name, host(original, general_seen)):
        general = _general(elements, record)
    assert own_seen and own_seen == general_seen
    assert _same(own, general)
    assert mark in [e["metadata"][key] for e in own]


def test_a_step_replaced_mid_walk_is_called_from_then_on() -> None:
    """A host's helper that the classifier calls by name replaces one of its steps mid-walk (at the first
    chapter number): the replaced step is called from there on, on the classifier's own state as on the general
    walk, and the tags stay the modules' own."""
    elements = _elements(STANDARD)
    record = _record(elements)
    expected = dt.tag_elements(elements, record)
    own_stop, own_number = ec.stop_title_collection, ec.num_to_str
    seen = {}
    for walk in (dt.tag_elements, _general):
        calls = seen.setdefault(walk.__name__, [])

        def stop(hier, calls=calls):
            calls.append((hier.chapter_number, hier.previous_text))
            own_stop(hier)

        def number(value):
            ec.stop_title_collection = stop
            return own_number(value)

        with mock.patch.object(ec, "stop_title_collection", own_stop), mock.patch.object(ec, "num_to_str", number):
            assert _same(walk(elements, record), expected)
    assert seen["tag_elements"] and seen["tag_elements"] == seen["_general"]
    assert seen["tag_elements"][0] == ("1", "UJI")


def test_replaced_patterns_are_read() -> None:
    """The annex heading and the article number are read through the modules' patterns while a host holds them."""
    import re

    elements = _elements(STANDARD)
    with mock.patch.object(dt, "ANNEX_HEADING_RE", re.compile("^(?P<number>Tabel)$")):
        out = RODevizizozaVizezo().parse(elements)
    assert [e["metadata"]["regulation_structure"] for e in out][-2:] == [R.EXPLANATION_BODY, R.ANNEX_HEADER]
    assert out[-1]["metadata"]["regulation_annex_number"] == "Tabel"
    with mock.patch.object(ec, "ARTICLE_HEADER_RE", re.compile(r"^(Pasal)\s*\d+[A-Z]?$")):
        out = RODevizizozaVizezo().parse(elements)
    assert out[13]["text"] == "Pasal 1" and out[13]["metadata"]["regulation_article_number"] == "Pasal"


def test_parser_calls_a_replaced_boilerplate_test() -> None:
    """The parser asks its own boilerplate test directly; a replaced one is called, and what it calls boilerplate
    stays out of the text the metadata is read from."""
    from vorn_tavrine.parser.id_regulation import id_regulation_parser as ip

    elements = _elements(STANDARD)
    expected = RODevizizozaVizezo().parse(elements)
    seen = []

    def boilerplate(text):
        seen.append(text)
        return pu.is_page_boilerplate(text)

    with mock.patch.object(ip, "is_page_boilerplate", boilerplate):
        assert RODevizizozaVizezo().parse(elements) == expected
    assert len(seen) == len(elements)
    read = []
    with mock.patch.object(ip, "is_page_boilerplate", lambda text: text.startswith("NOMOR")), \
            mock.patch.object(ip, "extract_regulation_metadata",
                              lambda text, path: read.append(text) or extract_regulation_metadata(text, path)):
        RODevizizozaVizezo().parse(elements)
    assert "NOMOR 1 TAHUN 2020" not in read[0] and "- 2 -" in read[0]


# The opening patterns the document tagger reads by name, each replaced by a host's pattern, and the tag that
# shows it (index into STANDARD, structure).
_OPENINGS = {
    "EXPLANATION_RE": ("^Ditetapkan", 21, R.EXPLANATION),
    "ANNEX_HEADING_RE": ("^(?P<number>Tabel)$", -1, R.ANNEX_HEADER),
    "ANNEX_REFERENCE_HEADING_RE": ("^(?P<number>Isi) dua", 17, R.ANNEX_HEADER),
}


@pytest.mark.parametrize("name", list(_OPENINGS))
def test_a_host_opening_pattern_is_read_on_the_classifiers_state(name) -> None:
    """Where the explanation and the annexes begin is read through the document tagger's patterns as it holds
    them, on the classifier's own state (no records made) as on the general walk."""
    import re

    source, index, role = _OPENINGS[name]
    elements = _elements(STANDARD)
    record = _record(elements)
    plain = dt.tag_elements(elements, record)
    made = []
    init = states.HierarchyContext.__init__

    def counting(self, *args, **kwargs):
        made.append(self)
        init(self, *args, **kwargs)

    with mock.patch.object(dt, name, re.compile(source)):
        with mock.patch.object(states.HierarchyContext, "__init__", counting):
            out = dt.tag_elements(elements, record)
        assert _same(out, _general(elements, record))
    assert not made
    assert out != plain
    assert out[index]["metadata"]["regulation_structure"] == role


def test_a_host_subparagraph_reset_is_what_a_paragraph_reset_runs() -> None:
    """The paragraph reset runs states' `reset_subparagraph` as the module holds it, on the classifier's state, on
    the general walk and when called itself; what the host's reset writes is what the walk tags next."""
    own = states.reset_subparagraph

    def host(hier):
        own(hier)
        hier.subparagraph_title = "host"

    elements = _elements(STANDARD)
    record = _record(elements)
    with mock.patch.object(states, "reset_subparagraph", host):
        out = dt.tag_elements(elements, record)
        assert _same(out, _general(elements, record))
        hier = states.HierarchyContext(paragraph_number="1", subparagraph_number="2")
        states.reset_paragraph(hier)
    assert (hier.paragraph_number, hier.subparagraph_number, hier.subparagraph_title) == (None, None, "host")
    # "BAB II KETENTUAN LAIN" resets the paragraph.
    assert [e["metadata"]["regulation_subparagraph_title"] for e in out][18:21] == ["host"] * 3


def test_records_made_of_a_host_class_without_the_previous_text_get_none() -> None:
    """The records the classifier makes for a host's step are of its module's `HierarchyContext` as it stands; one
    written without `previous_text` is never given it, and the tags are the modules' own."""
    fields = [(f.name, f.type, f) for f in dataclasses.fields(states.HierarchyContext) if f.name != "previous_text"]
    part_hierarchy = dataclasses.make_dataclass("PartHierarchy", fields)
    elements = _elements(STANDARD)
    record = _record(elements)
    expected = dt.tag_elements(elements, record)
    own = ec.reset_paragraph
    seen = []

    # First called at "BAB I", the previous text "UJI".
    def host(hier):
        seen.append((type(hier), hasattr(hier, "previous_text")))
        own(hier)

    with mock.patch.object(ec, "HierarchyContext", part_hierarchy), mock.patch.object(ec, "reset_paragraph", host):
        assert _same(dt.tag_elements(elements, record), expected)
    assert seen and set(seen) == {(part_hierarchy, False)}
