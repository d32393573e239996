"""Plain-text loader and its UTF-8 probe."""

from __future__ import annotations

import logging
import os
from unittest import mock

import pytest

from vorn_tavrine.loader import BaseLoader
from vorn_tavrine.loader.txt import TXTLoader
from vorn_tavrine.model import Element, ElementMetadata


@pytest.fixture
def write(tmp_path):
    def _write(data: bytes, name="notes.txt"):
        path = tmp_path / name
        path.write_bytes(data)
        return str(path)

    return _write


def test_contract():
    loader = TXTLoader()
    assert isinstance(loader, BaseLoader)
    assert TXTLoader._TEXT_SAMPLE_SIZE == 8192
    assert list(vars(loader)) == ["logger"] and loader.logger.name == "TXTLoader"


@pytest.mark.parametrize(
    ("data", "texts"),
    [
        (b"", []),
        (b"a\r\nb\rc\n", ["a\n", "b\n", "c\n"]),
        (b"a\n\nb", ["a\n", "\n", "b"]),
        (b"  x \t\n", ["  x \t\n"]),
        (b"\xef\xbb\xbfhi", ["\ufeffhi"]),
        (b"a\x0cb\x0bc\xc2\x85d\xe2\x80\xa8e", ["a\x0cb\x0bc\x85d\u2028e"]),
        (b"nul\x00byte\r", ["nul\x00byte\n"]),
    ],
)
def test_lines(write, data, texts):
    path = write(data)
    elements = TXTLoader().load(path)
    assert [e["text"] for e in elements] == texts
    assert all(e["structure"] == "uncategorized" for e in elements)
    assert all(list(e["metadata"]) == ["source", "source_type", "loaded_datetime"] for e in elements)
    assert all(e["metadata"]["source"] == "notes.txt" and e["metadata"]["source_type"] == "txt" for e in elements)


def test_mappings_match_the_element_model(write):
    path = write("one\ntwo\r\nthree".encode())
    loader = TXTLoader()
    got = loader.load(path, loaded_elements=[{"text": "earlier"}], original_source="report.txt", other=1)
    meta = ElementMetadata(**got[0]["metadata"])
    expected = Element.to_list_dict(
        [Element(text=t, structure="uncategorized", metadata=meta) for t in ("one\n", "two\n", "three")])
    assert got == expected
    assert meta.source == "report.txt"
    assert len({e["metadata"]["loaded_datetime"] for e in got}) == 1
    got[0]["metadata"]["x"] = 1
    assert "x" not in got[1]["metadata"]  # independent mappings


@pytest.mark.parametrize("original", ["", None])
def test_empty_original_source_falls_back_to_the_path(write, original):
    path = write(b"x")
    assert TXTLoader().load(path, original_source=original)[0]["metadata"]["source"] == "notes.txt"


def test_not_text(write, tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="TXTLoader")
    loader = TXTLoader()
    utf16 = write(b"\xff\xfeh\x00i\x00", "u16.txt")
    cut = write(b"ab\xe2\x82", "cut.txt")
    cases = [utf16, cut, str(tmp_path / "missing.txt"), str(tmp_path), "just some content\nnot a path"]
    for source in cases:
        caplog.clear()
        assert loader.is_text_file(source) is False
        with pytest.raises(ValueError, match=r"^File is not a text file\.$"):
            loader.load(source)
        messages = [(r.levelno, r.getMessage()) for r in caplog.records]
        assert messages[0][0] == logging.INFO
        assert messages[0][1].startswith(f"File {source} is not readable as text: ")
        assert messages[-1] == (logging.ERROR, f"File {source} is not a text file.")
    # the logger is called with the message alone
    loader.logger = mock.Mock()
    with pytest.raises(ValueError):
        loader.load(utf16)
    loader.logger.info.assert_called_once()
    loader.logger.error.assert_called_once_with(f"File {utf16} is not a text file.")


def test_unreadable_file(write):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = write(b"secret")
    os.chmod(path, 0)
    assert TXTLoader().is_text_file(path) is False


def test_probe_judges_only_the_sample(write):
    path = write(b"a" * 100_000 + b"\xff")
    loader = TXTLoader()
    assert loader.is_text_file(path) is True
    with pytest.raises(UnicodeDecodeError):
        loader.load(path)
    # an invalid byte inside the first 8192 characters is found
    assert loader.is_text_file(write(b"a" * 8000 + b"\xff" + b"a" * 1000, "early.txt")) is False
    # carriage-return pairs count as one character each
    assert loader.is_text_file(write(b"\r\n" * 8191 + b"\xff", "crlf.txt")) is False
    # a lone carriage return is a character of its own: the sample ends long before the bad byte
    lone_cr = write(b"\r" * 20_000 + b"\xff", "cr.txt")
    assert loader.is_text_file(lone_cr) is _reference_probe(lone_cr) is True


def test_probe_passes_other_failures():
    with pytest.raises(TypeError):
        TXTLoader().is_text_file(None)
    with pytest.raises(ValueError):
        TXTLoader().is_text_file("bad\x00path")


def test_host_override_of_the_probe_is_used(write):
    class Trusting(TXTLoader):
        def is_text_file(self, source):
            return False

    with pytest.raises(ValueError):
        Trusting().load(write(b"fine"))

    class Answering(TXTLoader):  # any true or false answer will do, not only a boolean
        answer = 1

        def is_text_file(self, source):
            return self.answer

    loader = Answering()
    assert [e["text"] for e in loader.load(write(b"fine"))] == ["fine"]
    loader.answer = 0
    with pytest.raises(ValueError, match="^File is not a text file.$"):
        loader.load(write(b"fine"))


def _reference_probe(path):
    try:
        with open(path, encoding="utf-8") as fh:
            fh.read(8192)
        return True
    except (UnicodeDecodeError, OSError):
        return False


@pytest.mark.parametrize("seed", range(40))
def test_lines_and_probe_match_the_standard_text_reader(tmp_path, seed):
    import random

    rng = random.Random(seed)
    pieces = ["a", "é", "\u20ac", "\U0001f600", "\r", "\n", "\r\n", " ", "\x0c", "\u2028", "\x85", "\ufeff"]
    text = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 3000)))
    data = text.encode("utf-8")
    if seed % 4 == 1:  # an invalid byte early on
        cut = rng.randrange(0, len(data) + 1) if data else 0
        data = data[:cut] + b"\xff" + data[cut:]
    elif seed % 4 == 2:  # a sequence cut short at the end
        data += "\u20ac".encode()[:2]
    path = tmp_path / "r.txt"
    path.write_bytes(data)
    loader = TXTLoader()
    assert loader.is_text_file(str(path)) == _reference_probe(path)
    if _reference_probe(path):
        with open(path, encoding="utf-8") as fh:
            assert [e["text"] for e in loader.load(str(path))] == fh.readlines()
