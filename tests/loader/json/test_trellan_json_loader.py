"""Trellan data-file loader and the record-value rule the service loaders share."""

from __future__ import annotations

import json
import logging
import math

import pytest

from vorn_tavrine.loader import BaseLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.json import SorviaJSONLoader, TrellanJSONLoader, TrellanScrapeJSONLoader


def data_file(records, **extra):
    return {"data": records, "metadata": {"page": 1, "page_size": 10, "total_pages": 1, "total_items": 2,
                                          "source_integrity": []}, **extra}


def test_contract():
    loader = TrellanJSONLoader()
    assert isinstance(loader, BaseLoader)
    assert list(vars(loader)) == ["logger"] and loader.logger.name == "TrellanJSONLoader"

    class Mine(TrellanJSONLoader):
        pass

    assert Mine().logger.name == "Mine"


@pytest.mark.parametrize(
    "value",
    [None, "plain \"text\"\nline", "", True, False, 0, -17, 10**40, 1.5, 100.0, 0.0001, 1e-05, 1.5e-07, 1e16,
     1.2345678901234568e17, 0.0, -0.0, math.nan, math.inf, -math.inf,
     [1, "x"], [], {}, {"k": "é", "n": None, "z": [True, 1.0, {"q": "\"\\\b\f\n\r\t\x01\x1f"}]},
     [math.nan, math.inf, -math.inf, -0.0, 2.5], "\ud800"],
)
def test_record_value_rule(value):
    """Differential against what Python itself writes: str for atoms, one-line json.dumps for containers."""
    if value is None:
        expected = ""
    elif isinstance(value, (list, dict)):
        expected = json.dumps(value, ensure_ascii=False)
    else:
        expected = str(value)
    for cls in (TrellanJSONLoader, TrellanScrapeJSONLoader, SorviaJSONLoader):
        assert cls()._normalize_value(value) == expected


def test_numbers_come_from_the_parsed_value(write_json):
    path = write_json('{"data": [{"a": 1.50, "b": 1E2, "c": -0, "d": 3.0, "e": NaN, "f": -Infinity, "g": 2.50}]}')
    (out,) = TrellanJSONLoader().load(path)
    assert out["metadata"]["raw_table"][1] == ["1.5", "100.0", "0", "3.0", "nan", "-inf", "2.5"]


def test_columns_in_first_seen_order(write_json, caplog):
    path = write_json(data_file([{"a": 1, "b": "x"}, 5, "s", None, [1], {"c": 3, "a": 4}]))
    with caplog.at_level(logging.INFO):
        out = TrellanJSONLoader().load(path)
    assert len(out) == 2
    second = out[1]
    assert second["text"] == "a: 4\nb: \nc: 3"
    assert second["structure"] == "table"
    md = second["metadata"]
    assert list(md) == ["source", "source_type", "loaded_datetime", "source_url", "raw_table"]
    assert md["source"] == "data.json" and md["source_type"] == "trellan" and md["source_url"] is None
    assert md["raw_table"] == [["a", "b", "c"], ["4", "", "3"]]
    assert out[0]["metadata"]["loaded_datetime"] == md["loaded_datetime"]
    messages = [r.getMessage() for r in caplog.records if r.name == "TrellanJSONLoader"]
    assert messages == [f"Loading Trellan JSON from source: {path}", f"Loaded 2 elements from source: {path}"]


@pytest.mark.parametrize(
    ("schema", "text", "header"),
    [(["b", "x"], "b: y\nx: ", ["b", "x"]), (["a", "a"], "a: 1\na: 1", ["a", "a"]), ([" "], " : ", [" "])],
)
def test_schema(write_json, schema, text, header):
    (out,) = TrellanJSONLoader().load(write_json(data_file([{"a": 1, "b": "y"}])), schema=schema)
    assert out["text"] == text and out["metadata"]["raw_table"][0] == header


@pytest.mark.parametrize(
    ("schema", "message"),
    [([], "must be a non-empty list of strings"), ("a", "must be a non-empty list of strings"),
     ([""], "all keys must be non-empty strings"), (["a", 3], "all keys must be non-empty strings")],
)
def test_invalid_schema(write_json, schema, message):
    with pytest.raises(ValueError, match=f"^Invalid schema: {message}$"):
        TrellanJSONLoader().load(write_json(data_file([{"a": 1}])), schema=schema)
    # without records the schema is never looked at
    assert TrellanJSONLoader().load(write_json(data_file([])), schema=schema) == []


@pytest.mark.parametrize("doc", [{}, {"data": []}, {"data": [1, "x", None]}, {"data": "abc"}, {"data": {"k": 1}}])
def test_no_records(write_json, doc, caplog):
    path = write_json(doc)
    with caplog.at_level(logging.INFO):
        assert TrellanJSONLoader().load(path) == []
    assert caplog.records[-1].getMessage() == f"No valid rows found in source: {path}"


def test_empty_record_and_source_url(write_json):
    (empty,) = TrellanJSONLoader().load(write_json(data_file([{}])))
    assert empty["text"] == "" and empty["metadata"]["raw_table"] == [[], []]
    assert empty["metadata"]["source_url"] is None
    (out,) = TrellanJSONLoader().load(write_json(data_file([{"source_url": "https://x/1", "v": "l1\nl2"}])))
    assert out["metadata"]["source_url"] == "https://x/1"
    assert out["text"] == "source_url: https://x/1\nv: l1\nl2"


@pytest.mark.parametrize(("original", "source"), [("https://trellan.example/q", "https://trellan.example/q"),
                                                  ("", "data.json"), (None, "data.json")])
def test_original_source(write_json, original, source):
    (out,) = TrellanJSONLoader().load(write_json(data_file([{"a": 1}])), original_source=original)
    assert out["metadata"]["source"] == source


@pytest.mark.parametrize(
    ("content", "error"),
    [(b"[]", AttributeError), (b"5", AttributeError), (b'{"data": null}', TypeError), (b'{"data": 3}', TypeError),
     (b"{", json.JSONDecodeError), (b"\xef\xbb\xbf{}", json.JSONDecodeError), (b'{"data": "\xe9"}', UnicodeDecodeError)],
)
def test_bad_files(write_json, content, error):
    with pytest.raises(error):
        TrellanJSONLoader().load(write_json(content))


def test_extension_checked_before_anything(tmp_path, caplog):
    path = tmp_path / "data.JSON"
    path.write_text(json.dumps(data_file([{"a": 1}])))
    assert len(TrellanJSONLoader().load(str(path))) == 1
    with caplog.at_level(logging.INFO), pytest.raises(UnsupportedFileExtensionError, match="'txt'"):
        TrellanJSONLoader().load(str(tmp_path / "missing.txt"))
    assert caplog.records == []


def test_integer_beyond_the_digit_limit(write_json):
    """Python refuses to turn such an integer into text: the loader says which field holds it."""
    digits = "7" * 5000
    path = write_json('{"data": [{"ok": 1, "count": %s}]}' % digits)
    with pytest.raises(ValueError, match=r"^The field 'count' holds an integer of more than 4300 digits"):
        TrellanJSONLoader().load(path)
    nested = write_json('{"data": [{"deep": {"x": [%s]}}]}' % digits)
    with pytest.raises(ValueError, match="'deep'"):
        TrellanJSONLoader().load(nested)
    url = write_json('{"data": [{"source_url": %s}]}' % digits, name="u.json")
    with pytest.raises(ValueError, match="'source_url'"):
        TrellanJSONLoader().load(url, schema=["a"])
    # an over-long integer in a part the loader does not read is no error
    ignored = write_json('{"metadata": {"n": %s}, "data": [{"a": 1}]}' % digits, name="i.json")
    assert TrellanJSONLoader().load(ignored)[0]["text"] == "a: 1"


def test_digit_limit_told_by_kind_not_wording(write_json, monkeypatch):
    """The digit-limit error is known by its kind and the limit, so another wording of it still counts."""
    real_loads = json.loads

    def loads(text, **kwargs):
        try:
            return real_loads(text, **kwargs)
        except json.JSONDecodeError:
            raise
        except ValueError:
            raise ValueError("integer too long") from None

    monkeypatch.setattr(json, "loads", loads)
    path = write_json('{"data": [{"count": %s}]}' % ("7" * 5000))
    with pytest.raises(ValueError, match=r"^The field 'count' holds an integer of more than 4300 digits"):
        TrellanJSONLoader().load(path)

    def failing(text, **kwargs):
        raise ValueError("something else")

    # a ValueError where no integer passes the limit stays the reader's own
    monkeypatch.setattr(json, "loads", failing)
    with pytest.raises(ValueError, match="^something else$"):
        TrellanJSONLoader().load(write_json('{"data": [{"count": %s}]}' % ("7" * 4300), name="short.json"))


def test_value_step_is_used(write_json):
    class Mine(TrellanJSONLoader):
        def _normalize_value(self, value):
            return f"<{value}>"

    (out,) = Mine().load(write_json(data_file([{"a": 1}])))
    assert out["text"] == "a: <1>"
