"""The parser contract and the parser package exports."""

from __future__ import annotations

import importlib

import pytest

from vorn_tavrine.parser import BaseParser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParserFromModule


def test_package_reexports_the_contract():
    assert BaseParser is BaseParserFromModule
    package = importlib.import_module("vorn_tavrine.parser")
    assert package.__all__ == ["BaseParser", "PipelineParser"]
    for name in package.__all__:
        assert getattr(package, name).__name__ == name


def test_contract_is_abstract():
    with pytest.raises(TypeError, match="abstract"):
        BaseParser()


def test_subclass_without_parse_cannot_be_built():
    class Incomplete(BaseParser):
        pass

    with pytest.raises(TypeError, match="parse"):
        Incomplete()


def test_subclass_takes_loaded_elements_and_unused_options():
    class Echo(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            return [dict(element, structure="paragraph") for element in loaded_elements]

    elements = [{"text": "a", "metadata": {}}]
    assert Echo().parse(loaded_elements=elements, unused=1) == [
        {"text": "a", "metadata": {}, "structure": "paragraph"}
    ]
    assert isinstance(Echo(), BaseParser)


def test_base_operation_can_be_called_from_an_override():
    class Delegating(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            return super().parse(loaded_elements=loaded_elements, **kwargs)

    assert Delegating().parse(loaded_elements=[], option=True) is None


def test_document_package_exports_only_document_parsers():
    document = importlib.import_module("vorn_tavrine.parser.document")
    assert document.__all__ == ["DOCXParser", "GoogleDocsJSONParser", "PDFParser", "PPTXParser", "TXTParser",
                                "XLSXParser"]
    assert "BaseParser" not in document.__all__
    for name in document.__all__:
        assert issubclass(getattr(document, name), BaseParser)


def test_parser_package_loads_only_contract_and_pipeline():
    import subprocess
    import sys

    code = (
        "import sys, vorn_tavrine.parser as p\n"
        "print(sorted(m for m in sys.modules if m.startswith('vorn_tavrine.parser')))\n"
        "[getattr(p, n) for n in p.__all__]\n"
        "print(sorted(m for m in sys.modules if m.startswith('vorn_tavrine.parser')))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={"PYTHONPATH": ":".join(p for p in sys.path if p)})
    # The package imports nothing; its names are the contract's and the pipeline's.
    assert out.stdout.splitlines() == [str(["vorn_tavrine.parser"]), str(
        ["vorn_tavrine.parser", "vorn_tavrine.parser.base_parser", "vorn_tavrine.parser.pipeline_parser"]
    )]
