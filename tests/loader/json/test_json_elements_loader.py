"""Element-list loader: reloading stored elements, re-keyed to a new file id."""

from __future__ import annotations

import json
import os

import pytest
from pydantic import ValidationError

from vorn_tavrine.loader import BaseLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.json import JSONElementsLoader
from vorn_tavrine.loader.json.json_elements_loader import JSON



def meta(**extra):
    return {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-02 03:04:05", **extra}


def element(**md):
    return {"text": "t", "structure": "paragraph", "metadata": meta(**md)}


def test_contract():
    assert JSON == "json"
    loader = JSONElementsLoader()
    assert isinstance(loader, BaseLoader) and vars(loader) == {}


def test_round_trip_normalises_items(write_json):
    items = [
        {"text": "a", "metadata": meta(page=1), "junk": 1},
        {"text": "b", "structure": "table", "metadata": meta(raw_table=[["x"]])},
    ]
    out = JSONElementsLoader().load(write_json(items), loaded_elements=[element()])
    assert out == [
        {"text": "a", "structure": "uncategorized", "metadata": meta(page=1)},
        {"text": "b", "structure": "table", "metadata": meta(raw_table=[["x"]])},
    ]
    assert [list(e) for e in out] == [["text", "structure", "metadata"]] * 2


@pytest.mark.parametrize("file_id", [None, "", "B"])
def test_empty_list(write_json, file_id):
    assert JSONElementsLoader().load(write_json([]), file_id=file_id) == []


@pytest.mark.parametrize("file_id", [None, ""])
def test_no_file_id_changes_nothing(write_json, file_id):
    items = [element(file_id="A", chunk_id="A-1")]
    assert JSONElementsLoader().load(write_json(items), file_id=file_id)[0]["metadata"] == items[0]["metadata"]


@pytest.mark.parametrize(
    ("before", "after"),
    [
        # the worked example: prefix swapped, null left, foreign value prefixed whole
        (dict(file_id="A", chunk_id="A-3", previous_chunk="A-2", next_chunk=None, parent_chunk="C-9"),
         dict(file_id="B", chunk_id="B-3", previous_chunk="B-2", next_chunk=None, parent_chunk="BC-9")),
        # no old id: gains file_id last, links untouched
        (dict(chunk_id="A-1", next_chunk="A-2"), dict(chunk_id="A-1", next_chunk="A-2", file_id="B")),
        (dict(file_id="", chunk_id="A-1"), dict(file_id="B", chunk_id="A-1")),
        # empty link stays; a chunk id equal to the old id becomes exactly the new one
        (dict(file_id="A", chunk_id="A", children_chunk=""), dict(file_id="B", chunk_id="B", children_chunk="")),
        # only one leading occurrence is removed
        (dict(file_id="A", chunk_id="AA-1"), dict(file_id="B", chunk_id="BA-1")),
        # order and other keys kept
        (dict(order=4, file_id="A", children_chunk="A-7", note="A-x"),
         dict(order=4, file_id="B", children_chunk="B-7", note="A-x")),
    ],
)
def test_rekeying(write_json, before, after):
    out = JSONElementsLoader().load(write_json([element(**before)]), file_id="B")
    assert out[0]["metadata"] == meta(**after)
    assert list(out[0]["metadata"]) == list(meta(**after))


def test_rekeying_with_the_same_id(write_json):
    out = JSONElementsLoader().load(write_json([element(file_id="A", chunk_id="A-1", parent_chunk="X")]), file_id="A")
    assert out[0]["metadata"] == meta(file_id="A", chunk_id="A-1", parent_chunk="AX")


@pytest.mark.parametrize(
    ("md", "error"),
    [(dict(file_id="A", children_chunk=["A-1"]), AttributeError), (dict(file_id="A", chunk_id=5), AttributeError),
     (dict(file_id=7, chunk_id="7-1"), TypeError)],
)
def test_rekeying_non_string_values(write_json, md, error):
    with pytest.raises(error):
        JSONElementsLoader().load(write_json([element(**md)]), file_id="B")


def test_update_step_is_used(write_json):
    calls = []

    class Mine(JSONElementsLoader):
        def _update_elements_file_id(self, elements, new_file_id):
            calls.append((len(elements), new_file_id))
            return elements

    Mine().load(write_json([element(file_id="A")]), file_id="N")
    assert calls == [(1, "N")]


@pytest.mark.parametrize(
    ("name", "ext"), [("data.JSON", None), ("data.json.bak", "bak"), ("datajson", None)]
)
def test_extension(tmp_path, name, ext):
    path = tmp_path / name
    path.write_text("[]")
    if ext is None and "." in name:
        assert JSONElementsLoader().load(str(path)) == []
        return
    with pytest.raises(UnsupportedFileExtensionError) as info:
        JSONElementsLoader().load(str(path))
    expected = ext if ext else str(path)
    assert str(info.value) == f"File extension {expected!r} is not supported for 'JSON Elements Loader'"


@pytest.mark.parametrize(
    ("content", "error"),
    [
        (b"[", json.JSONDecodeError),
        (b"\xef\xbb\xbf[]", json.JSONDecodeError),  # a byte-order mark is not skipped
        (b'[{"text": "\xff"}]', UnicodeDecodeError),
        (b"[1]", TypeError),
        (b'[{"metadata": {}}]', KeyError),
        (json.dumps([{"text": 1, "metadata": meta()}]).encode(), ValidationError),
        (json.dumps([{"text": "x", "metadata": {"source": "s"}}]).encode(), ValidationError),
        (b"5", TypeError),
    ],
)
def test_bad_files(write_json, content, error):
    with pytest.raises(error):
        JSONElementsLoader().load(write_json(content))


@pytest.mark.parametrize(("content", "message"), [
    (b"[null]", "'NoneType' object is not subscriptable"),
    (b"[1]", "'int' object is not subscriptable"),
    (b'[[1]]', "list indices must be integers or slices, not str"),
])
def test_an_item_that_is_no_mapping_fails_as_its_lookup_does(write_json, content, message):
    """Null is an item like any other: the lookup's own error, not a complaint about the call."""
    with pytest.raises(TypeError) as info:
        JSONElementsLoader().load(write_json(content))
    assert str(info.value) == message


@pytest.mark.parametrize("content", [b"{}", b'""'])
def test_empty_top_level_values_walk_as_empty(write_json, content):
    assert JSONElementsLoader().load(write_json(content)) == []


def test_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        JSONElementsLoader().load(str(tmp_path / "nope.json"))


def test_fifo_and_device_are_refused(tmp_path):
    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="FIFO"):
        JSONElementsLoader().load(str(fifo))
    os.symlink("/dev/zero", tmp_path / "zero.json")
    with pytest.raises(OSError, match="character device"):
        JSONElementsLoader().load(str(tmp_path / "zero.json"))


def test_size_limit(write_json, monkeypatch):
    import vorn_tavrine.loader.loader_utils as utils

    path = write_json([element()] * 20)
    monkeypatch.setattr(utils, "MAX_JSON_FILE_SIZE", 100)
    with pytest.raises(ValueError, match=r"more than the limit of 100 bytes \(loader_utils.MAX_JSON_FILE_SIZE\)"):
        JSONElementsLoader().load(path)


def test_huge_element_list_is_refused_in_bounded_memory(tmp_path):
    """A 1 GB element list is refused before it is read, in a child capped well below its size."""
    from capped import GIB, run_capped

    path = tmp_path / "huge.json"
    with open(path, "wb") as f:
        f.truncate(GIB)
    result = run_capped(
        f"""
        from vorn_tavrine.loader.json import JSONElementsLoader
        try:
            JSONElementsLoader().load({str(path)!r})
        except ValueError as e:
            print("refused:", e)
        """,
        memory=2 * GIB,
    )
    assert not result.crashed and not result.timed_out, result.stderr
    assert "refused:" in result.stdout and "MAX_JSON_FILE_SIZE" in result.stdout
