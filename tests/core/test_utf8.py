"""The strict UTF-8 check of raw bytes (what a checked regex subject and the direct CSV read take) against
Python's decoder: every lead byte with every second byte, and the further bytes of three- and four-byte
sequences at the edges of the continuation range, alone (cut short at the end) and inside ASCII."""
from __future__ import annotations

import itertools

import vorn_tavrine  # noqa: F401  (registers the private module)
from vorn_tavrine import _core

EDGES = (0x7F, 0x80, 0xBF, 0xC0)


def _sequences():
    for lead, second in itertools.product(range(0x80, 0x100), range(0x100)):
        yield bytes([lead, second])
    for lead, second, third in itertools.product(range(0xE0, 0xF0), range(0x100), EDGES):
        yield bytes([lead, second, third])
    for lead, second, third, fourth in itertools.product(range(0xF0, 0xF8), range(0x100), EDGES, EDGES):
        yield bytes([lead, second, third, fourth])


def _checked(data: bytes) -> bool:
    try:
        _core._regex_subject_bytes(data, 0)
    except ValueError as error:
        assert "not valid UTF-8" in str(error)
        return False
    return True


def _decodes(data: bytes) -> bool:
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def test_utf8_check_takes_what_the_decoder_takes():
    wrong = []
    for sequence in _sequences():
        for data in (sequence, b"abcdefgh" + sequence + b"ijklmnop"):
            if _checked(data) != _decodes(data):
                wrong.append(data)
    assert wrong == []
