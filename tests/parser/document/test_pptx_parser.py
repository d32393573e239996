"""PPTXParser: structures from slide placeholder types, blank elements dropped, logging."""

from __future__ import annotations

import copy
from unittest import mock

import pydantic
import pytest

from vorn_tavrine.parser.base_parser import BaseParser
from vorn_tavrine.parser.document.pptx_parser import PPTXParser

_ABSENT = object()
_MODULE = "vorn_tavrine.parser.document.pptx_parser"


def _element(text="Slide text", structure=_ABSENT, placeholder=_ABSENT, **extra):
    metadata = {"source": "deck.pptx", "source_type": "pptx", "loaded_datetime": "2024-01-01 00:00:00"}
    if placeholder is not _ABSENT:
        metadata["placeholder"] = placeholder
    metadata.update(extra)
    mapping = {"text": text, "metadata": metadata}
    if structure is not _ABSENT:
        mapping["structure"] = structure
    return mapping


@pytest.fixture
def logger():
    with mock.patch(f"{_MODULE}.LoggerManager") as manager:
        yield manager.return_value.get_logger.return_value


def test_is_a_parser_with_its_class_logger():
    assert issubclass(PPTXParser, BaseParser)

    class DeckParser(PPTXParser):
        pass

    with mock.patch(f"{_MODULE}.LoggerManager") as manager:
        parser = DeckParser()
    manager.return_value.get_logger.assert_called_once_with("DeckParser")
    assert vars(parser) == {"logger": manager.return_value.get_logger.return_value}
    assert PPTXParser().logger.name == "PPTXParser"


@pytest.mark.parametrize(
    ("placeholder", "expected"),
    [
        ("TITLE", "title"),
        ("CENTER_TITLE", "title"),
        ("VERTICAL_TITLE", "title"),
        ("SUBTITLE", "paragraph"),
        ("BODY", "paragraph"),
        ("VERTICAL_BODY", "paragraph"),
        ("FOOTER", "footer"),
        ("DATE", "footer"),
        ("SLIDE_NUMBER", "footer"),
        ("title", "title"),
        ("Slide_Number", "footer"),
        ("OBJECT", "paragraph"),
        ("BITMAP", "paragraph"),
        ("MIXED", "paragraph"),
        ("CUSTOM_TYPE", "paragraph"),
        (" TITLE", "paragraph"),
        ("", "paragraph"),
        (None, "paragraph"),
        (0, "paragraph"),
        (False, "paragraph"),
        (_ABSENT, "paragraph"),
    ],
)
def test_structure_from_placeholder(placeholder, expected):
    [parsed] = PPTXParser().parse([_element(structure="uncategorized", placeholder=placeholder)])
    assert parsed["structure"] == expected


def test_mapping_without_structure_is_relabelled():
    [parsed] = PPTXParser().parse([_element(placeholder="CENTER_TITLE")])
    assert parsed["structure"] == "title"


@pytest.mark.parametrize("structure", ["table", "image", "title", "paragraph", "Uncategorized"])
def test_other_structures_are_kept(structure):
    [parsed] = PPTXParser().parse([_element(structure=structure, placeholder="FOOTER")])
    assert parsed["structure"] == structure


def test_blank_elements_are_dropped_with_a_debug_line_each(logger):
    elements = [
        _element(text="  Agenda  ", structure="uncategorized", placeholder="TITLE"),
        _element(text="", structure="uncategorized", placeholder="BODY"),
        _element(text="   ", structure="table"),
        _element(text="\n\t\r\n", structure="image"),
        _element(text="Point one", structure="uncategorized", placeholder="BODY"),
        _element(text="3", structure="uncategorized", placeholder="SLIDE_NUMBER"),
    ]
    before = copy.deepcopy(elements)
    parsed = PPTXParser().parse(loaded_elements=elements, unused_option="x")
    assert [(e["text"], e["structure"]) for e in parsed] == [
        ("  Agenda  ", "title"),
        ("Point one", "paragraph"),
        ("3", "footer"),
    ]
    assert [e["metadata"] for e in parsed] == [before[i]["metadata"] for i in (0, 4, 5)]
    assert elements == before
    assert logger.method_calls == [
        mock.call.debug("Parsing 6 loaded elements"),
        *[mock.call.debug("Skipping empty or unsupported chart element")] * 3,
        mock.call.info("Finished parsing. 3 elements retained after filtering."),
    ]


def test_empty_input_logs_both_lines(logger):
    assert PPTXParser().parse([]) == []
    assert logger.method_calls == [
        mock.call.debug("Parsing 0 loaded elements"),
        mock.call.info("Finished parsing. 0 elements retained after filtering."),
    ]


def test_non_text_placeholder_fails_the_call():
    with pytest.raises(AttributeError):
        PPTXParser().parse([_element(structure="uncategorized", placeholder=7)])


def test_invalid_mapping_fails_before_relabelling(logger):
    with pytest.raises(pydantic.ValidationError):
        PPTXParser().parse([_element(placeholder="TITLE"), {"text": "x", "metadata": {"source": "a"}}])
    assert logger.method_calls == [mock.call.debug("Parsing 2 loaded elements")]
    with pytest.raises(KeyError):
        PPTXParser().parse([{"metadata": _element()["metadata"]}])


def _pptx_file(path):
    pptx = pytest.importorskip("pptx")
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[1])  # title and content
    slide.shapes.title.text = "Quarterly review"
    slide.placeholders[1].text = "Revenue grew"
    presentation.save(path)
    return path


def test_end_to_end_through_the_pptx_loader(tmp_path):
    loader_module = pytest.importorskip("vorn_tavrine.loader.pptx")
    loader_cls = getattr(loader_module, "PythonPPTXLoader", None)
    if loader_cls is None:
        pytest.skip("PythonPPTXLoader is not available")
    elements = loader_cls().load(str(_pptx_file(tmp_path / "deck.pptx")))
    parsed = PPTXParser().parse(elements)
    by_text = {e["text"].strip(): e["structure"] for e in parsed}
    assert by_text["Quarterly review"] == "title"
    assert by_text["Revenue grew"] == "paragraph"
    assert all(e["text"].strip() for e in parsed)
