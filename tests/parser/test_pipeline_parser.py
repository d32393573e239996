"""PipelineParser: parsers run in the order added, each on the previous result."""

from __future__ import annotations

import pytest

from vorn_tavrine.parser.base_parser import BaseParser
from vorn_tavrine.parser.document.txt_parser import TXTParser
from vorn_tavrine.parser.pipeline_parser import PipelineParser


class Recorder(BaseParser):
    """Records what it is given and returns a fixed or derived value."""

    def __init__(self, name, result=None, derive=True):
        self.name = name
        self.result = result
        self.derive = derive
        self.calls = []

    def parse(self, loaded_elements, **kwargs):
        self.calls.append((loaded_elements, kwargs))
        if self.derive:
            return [*loaded_elements, self.name]
        return self.result


def test_plain_class_with_its_parser_list():
    pipeline = PipelineParser()
    assert not isinstance(pipeline, BaseParser)
    assert PipelineParser.__mro__ == (PipelineParser, object)
    assert vars(pipeline) == {"parsers": []}
    assert PipelineParser().parsers is not pipeline.parsers


@pytest.mark.parametrize("elements", [None, [], [{"text": "x"}], "anything", 42])
def test_without_parsers_returns_the_given_object(elements):
    assert PipelineParser().parse(elements) is elements
    assert PipelineParser().parse(elements, option=1) is elements


def test_single_parser_result_is_returned():
    sentinel = object()
    pipeline = PipelineParser()
    parser = Recorder("a", result=sentinel, derive=False)
    assert pipeline.add_parser(parser) is None
    assert pipeline.parse(["x"]) is sentinel
    assert parser.calls == [(["x"], {})]


@pytest.mark.parametrize(("order", "expected"), [("ab", ["x", "a", "b"]), ("ba", ["x", "b", "a"])])
def test_each_parser_gets_the_previous_result_and_the_same_options(order, expected):
    parsers = {"a": Recorder("a"), "b": Recorder("b")}
    pipeline = PipelineParser()
    for name in order:
        pipeline.add_parser(parsers[name])
    assert pipeline.parse(["x"], source_type="pdf", flag=True) == expected
    first, second = (parsers[name] for name in order)
    assert first.calls == [(["x"], {"source_type": "pdf", "flag": True})]
    assert second.calls == [(["x", order[0]], {"source_type": "pdf", "flag": True})]


def test_null_result_is_handed_on_and_returned():
    nothing = Recorder("none", result=None, derive=False)
    after = Recorder("after", result="done", derive=False)
    pipeline = PipelineParser()
    pipeline.add_parser(nothing)
    pipeline.add_parser(after)
    assert pipeline.parse(["x"]) == "done"
    assert after.calls == [(None, {})]
    pipeline.parsers.remove(after)
    assert pipeline.parse(["x"]) is None


def test_same_parser_twice_and_later_additions():
    parser = Recorder("a")
    pipeline = PipelineParser()
    pipeline.add_parser(parser)
    pipeline.add_parser(parser)
    assert pipeline.parsers == [parser, parser]
    assert pipeline.parse([]) == ["a", "a"]
    pipeline.add_parser(Recorder("b"))
    assert pipeline.parse([]) == ["a", "a", "b"]


def test_any_object_is_accepted_and_fails_when_reached():
    first = Recorder("a")
    pipeline = PipelineParser()
    pipeline.add_parser(first)
    pipeline.add_parser(object())
    with pytest.raises(AttributeError):
        pipeline.parse([])
    assert first.calls == [([], {})]


def test_parser_errors_reach_the_caller_unchanged():
    class Boom(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            raise LookupError("boom")

    pipeline = PipelineParser()
    pipeline.add_parser(Recorder("a"))
    pipeline.add_parser(Boom())
    with pytest.raises(LookupError, match="boom"):
        pipeline.parse([])


def test_parsers_must_take_loaded_elements():
    class Positional(BaseParser):
        def parse(self, elements, **kwargs):  # noqa: ARG002
            return elements

    pipeline = PipelineParser()
    pipeline.add_parser(Positional())
    with pytest.raises(TypeError):
        pipeline.parse([])

    nested = PipelineParser()
    nested.add_parser(PipelineParser())
    with pytest.raises(TypeError):
        nested.parse([])


def test_loaded_elements_option_fails_at_the_first_parser():
    parser = Recorder("a")
    pipeline = PipelineParser()
    pipeline.add_parser(parser)
    with pytest.raises(TypeError) as pipeline_error:
        pipeline.parse([], loaded_elements=[])
    assert parser.calls == []
    assert "multiple values for keyword argument 'loaded_elements'" in str(pipeline_error.value)
    assert PipelineParser().parse("elements", loaded_elements=[]) == "elements"


@pytest.mark.parametrize("make_parser", [lambda: Recorder("a"), TXTParser])
def test_loaded_elements_option_fails_as_a_direct_call_would(make_parser):
    parser = make_parser()
    pipeline = PipelineParser()
    pipeline.add_parser(parser)
    with pytest.raises(TypeError) as pipeline_error:
        pipeline.parse([], loaded_elements=[])
    with pytest.raises(TypeError) as direct_error:
        parser.parse(loaded_elements=[], **{"loaded_elements": []})
    assert str(pipeline_error.value) == str(direct_error.value)


def test_document_parsers_chain():
    from vorn_tavrine.parser.document.docx_parser import DOCXParser
    from vorn_tavrine.parser.document.txt_parser import TXTParser

    metadata = {"source": "a.docx", "source_type": "docx", "loaded_datetime": "2024-01-01 00:00:00"}
    elements = [
        {"text": "Title", "structure": "uncategorized", "metadata": {**metadata, "style_name": "Title"}},
        {"text": " ", "structure": "uncategorized", "metadata": metadata},
        {"text": "Body", "structure": "uncategorized", "metadata": {**metadata, "style_name": "Normal"}},
    ]
    pipeline = PipelineParser()
    pipeline.add_parser(DOCXParser())
    pipeline.add_parser(TXTParser())
    parsed = pipeline.parse(elements, unused=True)
    assert [(e["text"], e["structure"]) for e in parsed] == [("Title", "title"), ("Body", "paragraph")]
