"""The five component-kind enumerations and their key constants."""

from __future__ import annotations

import enum
import importlib
import json

import pytest

from vorn_tavrine.model import ChunkerType, ConverterType, DownloaderType, LoaderType, ParserType

TABLE = [
    (ChunkerType, "chunker_type", "CHUNKER_TYPE_KEY",
     ["ID_REGULATION_CHUNKER", "STRUCTURED_ELEMENT_CHUNKER", "UNCATEGORIZED"]),
    (ConverterType, "converter_type", "CONVERTER_TYPE_KEY", ["DOC", "UNCATEGORIZED"]),
    (DownloaderType, "downloader_type", "DOWNLOADER_TYPE_KEY",
     ["LOCAL_FILE", "YOUTUBE_URL", "GOOGLE_DRIVE_URL", "DIRECT_FILE_URL", "WEB_PAGE_URL", "TRELLAN",
      "UNCATEGORIZED"]),
    (LoaderType, "loader_type", "LOADER_TYPE_KEY",
     ["AUDIO_LOADER", "CSV_LOADER", "DOCX_LOADER", "GOOGLE_DOCS_LOADER", "HTML_LOADER", "IMAGE_LOADER",
      "JSON_ELEMENTS_LOADER", "PDF_LOADER", "PPTX_LOADER", "TRELLAN_JSON_LOADER", "TRELLAN_SCRAPE_JSON_LOADER",
      "SORVIA_JSON_LOADER", "TXT_LOADER", "VIDEO_LOADER", "XLSX_LOADER", "UNCATEGORIZED"]),
    (ParserType, "parser_type", "PARSER_TYPE_KEY",
     ["AUDIO_PARSER", "CSV_PARSER", "DOCX_PARSER", "GOOGLE_DOCS_PARSER", "HTML_PARSER", "IMAGE_PARSER",
      "PDF_PARSER", "PPTX_PARSER", "TXT_PARSER", "VIDEO_PARSER", "XLSX_PARSER", "UNCATEGORIZED"]),
]


@pytest.mark.parametrize(("enum_cls", "module_name", "key_name", "names"), TABLE,
                         ids=[row[0].__name__ for row in TABLE])
def test_members_values_and_module(enum_cls, module_name, key_name, names):
    module = importlib.import_module(f"vorn_tavrine.model.{module_name}")
    assert getattr(module, key_name) == module_name
    assert getattr(module, enum_cls.__name__) is enum_cls
    assert enum_cls.__module__ == module.__name__
    assert issubclass(enum_cls, enum.StrEnum) and enum_cls.__bases__ == (enum.StrEnum,)
    assert [m.name for m in enum_cls] == names
    assert len(enum_cls) == len(names)
    for member in enum_cls:
        assert member.value == member.name.lower()
        assert str(member) == member.value == f"{member}"
        assert enum_cls(member.value) is member
        assert enum_cls[member.name] is member
    assert list(enum_cls)[-1].name == "UNCATEGORIZED" and list(enum_cls)[-1] == "uncategorized"
    # The module defines exactly its key constant and its enumeration, in that order.
    assert [n for n in vars(module) if not n.startswith("_")] == [key_name, enum_cls.__name__]


def test_lookup_by_value_and_by_name():
    assert ConverterType("doc") is ConverterType.DOC
    assert ConverterType["DOC"] is ConverterType.DOC
    with pytest.raises(ValueError, match=r"'DOC' is not a valid ConverterType"):
        ConverterType("DOC")
    with pytest.raises(ValueError, match="ConverterType"):
        ConverterType("docx")
    with pytest.raises(KeyError):
        ConverterType["doc"]
    assert LoaderType("pdf_loader") is LoaderType["PDF_LOADER"] is LoaderType.PDF_LOADER
    with pytest.raises(ValueError):
        LoaderType("PDF_LOADER")


def test_string_behaviour():
    assert str(DownloaderType.TRELLAN) == "trellan"
    assert f"routed to {DownloaderType.WEB_PAGE_URL}" == "routed to web_page_url"
    assert LoaderType.SORVIA_JSON_LOADER == "sorvia_json_loader"
    assert ChunkerType.UNCATEGORIZED == ParserType.UNCATEGORIZED == "uncategorized"
    table = {"docx_loader": "docx"}
    assert table[LoaderType.DOCX_LOADER] == "docx"
    assert hash(LoaderType.DOCX_LOADER) == hash("docx_loader")
    assert {LoaderType.DOCX_LOADER: 1, "docx_loader": 2} == {"docx_loader": 2}


def test_json_serialisation_and_back():
    from vorn_tavrine.model.loader_type import LOADER_TYPE_KEY

    text = json.dumps({LOADER_TYPE_KEY: LoaderType.UNCATEGORIZED})
    assert text == '{"loader_type": "uncategorized"}'
    back = json.loads(json.dumps({"downloader_type": DownloaderType.WEB_PAGE_URL}))
    assert type(back["downloader_type"]) is str
    assert DownloaderType(back["downloader_type"]) is DownloaderType.WEB_PAGE_URL


def test_members_are_fixed():
    with pytest.raises(AttributeError):
        LoaderType.PDF_LOADER = "x"
    with pytest.raises(TypeError):
        class More(ParserType):  # noqa: F841 - extending an enumeration fails
            EXTRA = "extra"
