"""Router contract, the router package and the converter router."""

from __future__ import annotations

import logging
import subprocess
import sys

import pytest

import vorn_tavrine.orv_router as package
from vorn_tavrine.model.converter_type import CONVERTER_TYPE_KEY, ConverterType
from vorn_tavrine.orv_router import BaseORVRouter, ConverterRouter


def test_package_exports_and_import_chain():
    assert package.__all__ == ["BaseORVRouter", "ConverterRouter", "DownloaderRouter", "LoaderRouter", "ParserRouter"]
    code = (
        "import sys; import vorn_tavrine.orv_router as p, vorn_tavrine.orv_router.converter_router; "
        "[getattr(p, n) for n in p.__all__]; "
        "print(all(m in sys.modules for m in ('vorn_tavrine.orv_router.loader_router', "
        "'vorn_tavrine.orv_router.parser_router', 'vorn_tavrine.loader.json.json_elements_loader', "
        "'vorn_tavrine.loader.video.video_loader_utils', 'vorn_multimodal.utils.audio_to_text_utils')), "
        "'vorn_tavrine.orv_router.id_regulation' in sys.modules)"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["True", "False"]


def test_contract():
    with pytest.raises(TypeError, match="abstract"):
        BaseORVRouter()

    class Incomplete(BaseORVRouter):
        pass

    class Complete(BaseORVRouter):
        def route(self, *args, **kwargs):
            return {"k": "v"}

    with pytest.raises(TypeError):
        Incomplete()
    assert Complete().route(1) == {"k": "v"} and vars(Complete()) == {}

    class Mine(ConverterRouter):
        pass

    assert Mine().logger.name == "Mine"
    assert list(vars(ConverterRouter())) == ["logger"]


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        ("report.DOC", ConverterType.DOC), ("Report.Doc", ConverterType.DOC), ("/data/archive.tar.doc", ConverterType.DOC),
        ("/missing/x.doc", ConverterType.DOC),
        ("report.docx", ConverterType.UNCATEGORIZED), ("report.dot", ConverterType.UNCATEGORIZED),
        ("report", ConverterType.UNCATEGORIZED), ("report.doc ", ConverterType.UNCATEGORIZED),
        (".doc", ConverterType.UNCATEGORIZED), ("..doc", ConverterType.UNCATEGORIZED),
        ("a.b/report", ConverterType.UNCATEGORIZED), ("folder.doc/", ConverterType.UNCATEGORIZED),
        ("report.doc.", ConverterType.UNCATEGORIZED), ("", ConverterType.UNCATEGORIZED),
    ],
)
def test_route(source, expected):
    assert ConverterRouter().route(source, 1, x=2) == {CONVERTER_TYPE_KEY: expected}


@pytest.mark.parametrize(("source", "ext"), [("a/B.DOC", ".doc"), ("x.tar.GZ", ".gz"), ("..a.b", ".b"),
                                              ("report.doc.", "."), ("/a.b/c", ""), ("...", "")])
def test_get_extension(source, ext):
    assert ConverterRouter()._get_extension(source) == ext


def test_debug_lines(caplog):
    with caplog.at_level(logging.DEBUG, logger="ConverterRouter"):
        ConverterRouter().route("https://u:p@host/a.doc?sig=1")
    assert [r.getMessage() for r in caplog.records] == [
        "Routing source: https://host/a.doc?...",
        "Successfully routed source: https://host/a.doc?... to converter type: uncategorized"]
