"""File helpers: paths, folders, JSON/CSV/text writers and the JSON reader."""

from __future__ import annotations

import collections
import errno
import enum
import json
import math
import os
import stat
import subprocess
import sys
import textwrap
import threading
from pathlib import Path
from unittest import mock

import pandas as pd
import pytest

from vorn_tavrine.model import LoaderType
from vorn_tavrine.utils import file_utils
from vorn_tavrine.utils.file_utils import (
    create_folder, create_full_path, read_json_file, save_file, save_to_csv, save_to_json)


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def leftovers(folder) -> list[str]:
    """Files other than the expected ones: temporary files must never stay."""
    return sorted(p.name for p in Path(folder).iterdir() if p.name.startswith(".") or p.suffix == ".tmp")


# --------------------------------------------------------- create_full_path --

@pytest.mark.parametrize(
    ("dir_path", "filename", "extension", "expected"),
    [
        ("out", "page", "json", "out/page.json"),
        ("out/", "page", "json", "out/page.json"),
        ("", "page", "json", "page.json"),
        ("out", "page", ".json", "out/page..json"),
        ("out", "page", "", "out/page."),
        ("out", "/tmp/page", "json", "/tmp/page.json"),
        ("/abs//", "p", "txt", "/abs//p.txt"),
        ("a/../b", "", "", "a/../b/."),
        ("out", "dé\udcff", "json", "out/dé\udcff.json"),
    ],
)
def test_create_full_path(dir_path, filename, extension, expected):
    assert create_full_path(dir_path, filename, extension) == expected
    assert create_full_path(dir_path=dir_path, filename=filename, file_extension=extension) == expected
    assert expected == os.path.join(dir_path, f"{filename}.{extension}")


def test_create_full_path_accepts_path_like_folders():
    assert create_full_path(Path("out"), "page", "json") == "out/page.json"
    assert create_full_path("out", "page", LoaderType.TXT_LOADER) == "out/page.txt_loader"


# ------------------------------------------------------------ create_folder --

def test_create_folder(in_tmp):
    create_folder("a/b/c")
    assert (in_tmp / "a/b/c").is_dir()
    create_folder("a/b/c")  # exists: nothing happens
    (in_tmp / "file").write_text("x")
    create_folder("file")  # anything existing passes
    assert (in_tmp / "file").read_text() == "x"
    with pytest.raises(FileNotFoundError):
        create_folder("")


def test_folder_that_is_a_file_fails_at_the_open(in_tmp):
    (in_tmp / "file").write_text("x")
    with pytest.raises(NotADirectoryError):
        save_to_json([], "file", "x")
    with pytest.raises(FileNotFoundError):
        save_to_json([], "", "x")
    with pytest.raises(FileNotFoundError):
        save_to_csv([{"a": 1}], "", "x")
    assert sorted(p.name for p in in_tmp.iterdir()) == ["file"]


# ------------------------------------------------------------- save_to_json --

def test_save_to_json_empty_list_creates_folders(in_tmp):
    path = save_to_json([], "out/deeper", "x")
    assert path == "out/deeper/x.json"
    assert (in_tmp / path).read_bytes() == b"[]"
    assert save_to_json([], "out/deeper", "x") == path  # folder exists already


def test_save_to_json_layout_and_escaping(in_tmp):
    path = save_to_json([{"a": "é"}], "out", "x")
    assert (in_tmp / path).read_bytes() == b'[\n    {\n        "a": "\\u00e9"\n    }\n]'


def test_save_to_json_replaces_existing_content(in_tmp):
    save_to_json({"long": "x" * 1000}, "out", "x")
    save_to_json([1], "out", "x")
    assert (in_tmp / "out/x.json").read_text() == "[\n    1\n]"
    assert leftovers(in_tmp / "out") == []


class Colour(enum.StrEnum):
    RED = "red"


class Count(int):
    pass


class Level(enum.IntEnum):
    HIGH = 3


CIRCLE_FREE = collections.OrderedDict([("b", 1), ("a", 2)])
CIRCLE_FREE.move_to_end("b")

JSON_VALUES = [
    [],
    {},
    [[], {}, [[]], {"a": {}}],
    {"nested": {"list": [1, [2, [3, {"deep": None}]]], "t": (1, 2)}},
    "plain",
    "quote \" backslash \\ slash / tab \t nl \n cr \r bs \b ff \f",
    "".join(chr(c) for c in range(0x20)) + "\x7f\x80\xa0",
    "é ß 中文 \u2028 \ufeff \uffff",
    "astral 😀 𝄞 \U0010ffff",
    "lone \ud800 surrogate \udfff",
    [1e16, 1e-5, 0.1, -0.0, 0.0, 1.5, 123456789.123, 1e308, 5e-324, -1e-7, 1e22],
    [math.nan, math.inf, -math.inf],
    [0, -1, 2**63, -(2**100), Count(5), Level.HIGH, True, False, None],
    {1: "int", 2.5: "float", True: "bool", None: "none", -0.0: "neg", math.inf: "inf", Count(7): "sub"},
    {Colour.RED: Colour.RED, "list": [Colour.RED], "key\n": "v"},
    (1, ("nested", ()), [()]),
    CIRCLE_FREE,
    [{"text": "t", "structure": "page", "metadata": {"source": "a.pdf", "page_number": 1, "media": []}}] * 3,
    12,
    None,
]


@pytest.mark.parametrize("value", JSON_VALUES, ids=range(len(JSON_VALUES)))
def test_save_to_json_matches_json_dumps(value, in_tmp):
    path = save_to_json(value, "out", "v")
    raw = (in_tmp / path).read_bytes()
    assert raw.decode("ascii") == json.dumps(value, indent=4)


def test_save_to_json_shared_not_circular_values(in_tmp):
    shared = [1, 2]
    value = {"a": shared, "b": shared, "c": [shared, shared]}
    path = save_to_json(value, "out", "shared")
    assert (in_tmp / path).read_text() == json.dumps(value, indent=4)


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        ([1, object()], TypeError, "Object of type object is not JSON serializable"),
        ({"a": {1, 2}}, TypeError, "Object of type set is not JSON serializable"),
        ([b"bytes"], TypeError, "Object of type bytes is not JSON serializable"),
        ({(1, 2): "tuple key"}, TypeError, "keys must be str, int, float, bool or None, not tuple"),
        ({Path("p"): 1}, TypeError, "keys must be str, int, float, bool or None, not PosixPath"),
    ],
)
def test_save_to_json_unserialisable_values(value, error, message, in_tmp):
    with pytest.raises(error) as ours:
        save_to_json(value, "out", "bad")
    with pytest.raises(error) as reference:
        json.dumps(value, indent=4)
    assert str(ours.value) == str(reference.value) == message
    assert (in_tmp / "out").is_dir()  # the folder comes first
    assert list((in_tmp / "out").iterdir()) == []


@pytest.mark.parametrize("kind", ["list", "dict"])
def test_save_to_json_circular_values(kind, in_tmp):
    value = [] if kind == "list" else {}
    if kind == "list":
        value.append([value])
    else:
        value["self"] = {"again": value}
    with pytest.raises(ValueError, match="Circular reference detected"):
        save_to_json(value, "out", "circle")
    assert list((in_tmp / "out").iterdir()) == []


def test_save_to_json_deep_nesting_raises_recursion_error(in_tmp):
    value = current = []
    for _ in range(200_000):
        current.append([])
        current = current[0]
    with pytest.raises(RecursionError):
        save_to_json(value, "out", "deep")
    with pytest.raises(RecursionError):
        json.dumps(value, indent=4)


class PairsAsLists(dict):
    """A mapping whose items come as lists, and one whose items are not pairs."""

    def items(self):
        return ([k, v] for k, v in super().items())


class BadPairs(dict):
    def __init__(self, pairs):
        super().__init__(a=1)
        self.pairs = pairs

    def items(self):
        return iter(self.pairs)


@pytest.mark.parametrize("value", [
    PairsAsLists(a=1, b=[PairsAsLists(c="é")]),
    collections.OrderedDict([("z", 1), ("a", PairsAsLists())]),
    BadPairs(["kv"]),  # a two-letter text unpacks into a key and a value
])
def test_save_to_json_of_mapping_subclasses_matches_json_dumps(value, in_tmp):
    path = save_to_json(value, "out", "m")
    assert Path(path).read_text() == json.dumps(value, indent=4)


@pytest.mark.parametrize(("pairs", "error"), [
    ([1], TypeError), ([("a",)], ValueError), ([("a", 1, 2)], ValueError), (["abc"], ValueError)])
def test_save_to_json_of_mapping_items_that_are_not_pairs_fails_as_json_dumps(pairs, error, in_tmp):
    with pytest.raises(error) as expected:
        json.dumps(BadPairs(pairs), indent=4)
    with pytest.raises(error) as info:
        save_to_json(BadPairs(pairs), "out", "m")
    assert str(info.value) == str(expected.value)
    assert not (in_tmp / "out/m.json").exists()


def test_save_to_json_calls_the_module_helpers_by_name(in_tmp):
    with mock.patch.object(file_utils, "create_full_path", return_value=str(in_tmp / "elsewhere.json")) as joined, \
            mock.patch.object(file_utils, "create_folder") as folder:
        assert save_to_json([], "out", "x") == str(in_tmp / "elsewhere.json")
    folder.assert_called_once_with("out")
    joined.assert_called_once_with("out", "x", "json")
    assert (in_tmp / "elsewhere.json").read_text() == "[]"


# ---------------------------------------------------------------- all-or-nothing --

def test_failed_write_keeps_the_old_file(in_tmp):
    """A write that fails half-way leaves the previous content and no temporary file."""
    save_to_json({"old": True}, "out", "x")
    save_file("old text", "out/t.txt")
    save_to_csv([{"a": 1}], "out", "c")
    before = {p.name: p.read_bytes() for p in (in_tmp / "out").iterdir()}

    with pytest.raises(TypeError):
        save_to_json({"new": object()}, "out", "x")
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
        save_file("new text \udc80 cut here", "out/t.txt")
    with pytest.raises(TypeError, match="write\\(\\) argument must be str, not bytes"):
        save_file(b"bytes", "out/t.txt")
    # pandas fails while it writes the rows, after the header is out
    with pytest.raises(UnicodeEncodeError):
        save_to_csv([{"a": "fine"}] * 1000 + [{"a": "\ud800"}], "out", "c")

    assert {p.name: p.read_bytes() for p in (in_tmp / "out").iterdir()} == before


def test_failed_write_keeps_the_old_file_when_the_disk_fills(in_tmp):
    """A write that the file system refuses part-way (here: the file-size limit)."""
    script = textwrap.dedent("""
        import resource, signal, sys
        from vorn_tavrine.utils.file_utils import save_to_csv, save_to_json, save_file
        save_to_json({"old": True}, "out", "x")
        save_file("old", "out/t.txt")
        save_to_csv([{"old": 1}], "out", "c")
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        for call in (lambda: save_to_json(["x" * 100] * 1000, "out", "x"),
                     lambda: save_file("y" * 100_000, "out/t.txt"),
                     lambda: save_to_csv([{"a": "z" * 100}] * 1000, "out", "c")):
            try:
                call()
            except OSError as exc:
                print(type(exc).__name__, exc.errno)
            else:
                print("no error")
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", script], cwd=in_tmp, capture_output=True, text=True, env=env,
                            check=False)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["OSError 27"] * 3
    assert (in_tmp / "out/x.json").read_text() == '{\n    "old": true\n}'
    assert (in_tmp / "out/t.txt").read_text() == "old"
    assert (in_tmp / "out/c.csv").read_text() == "old\n1\n"
    assert leftovers(in_tmp / "out") == []


@pytest.mark.parametrize("umask", [0o022, 0o077, 0o002])
def test_new_files_get_the_default_mode_and_replaced_ones_keep_theirs(umask, in_tmp):
    (in_tmp / "out").mkdir()
    (in_tmp / "out/old.txt").write_text("x")
    os.chmod(in_tmp / "out/old.txt", 0o604)
    previous = os.umask(umask)
    try:
        save_to_json([], "out", "j")
        save_file("t", "out/t.txt")
        save_file("t", "out/old.txt")
        save_to_csv([{"a": 1}], "out", "c")
        with open(in_tmp / "reference", "w"):
            pass
    finally:
        os.umask(previous)
    expected = stat.S_IMODE(os.stat(in_tmp / "reference").st_mode)
    assert expected == 0o666 & ~umask
    for name in ("j.json", "t.txt", "c.csv"):
        assert stat.S_IMODE(os.stat(in_tmp / "out" / name).st_mode) == expected, name
    assert stat.S_IMODE(os.stat(in_tmp / "out/old.txt").st_mode) == 0o604
    assert (in_tmp / "out/old.txt").read_text() == "t"


def test_writing_through_a_symbolic_link_replaces_its_target(in_tmp):
    (in_tmp / "real").mkdir()
    (in_tmp / "real/data.txt").write_text("old")
    (in_tmp / "link.txt").symlink_to(in_tmp / "real/data.txt")
    save_file("new", "link.txt")
    assert (in_tmp / "link.txt").is_symlink()
    assert (in_tmp / "real/data.txt").read_text() == "new"
    assert leftovers(in_tmp) == [] and leftovers(in_tmp / "real") == []


def test_special_files_are_written_in_place(in_tmp):
    fifo = in_tmp / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    save_file("through the pipe é", str(fifo))
    reader.join(timeout=10)
    assert received == ["through the pipe é".encode()]
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert leftovers(in_tmp) == []


def test_write_errors_name_the_destination(in_tmp):
    (in_tmp / "adir").mkdir()
    cases = [
        (lambda: save_file("x", "missing/t.txt"), FileNotFoundError, "missing/t.txt"),
        (lambda: save_file("x", "adir"), IsADirectoryError, "adir"),
        (lambda: save_file("x", "adir/"), IsADirectoryError, "adir/"),
    ]
    for call, error, name in cases:
        with pytest.raises(error) as info:
            call()
        assert info.value.filename == name
    assert not (in_tmp / "missing").exists()
    assert leftovers(in_tmp / "adir") == []


def test_very_long_file_names(in_tmp):
    name = "n" * 250
    path = save_to_json([1], "out", name)
    assert Path(path).name == name + ".json"
    assert leftovers(in_tmp / "out") == []


# -------------------------------------------------------------- save_to_csv --

def test_save_to_csv_union_of_columns(in_tmp):
    assert save_to_csv([{"a": "1", "b": "2"}, {"b": "3", "c": "4"}], "out", "t") is None
    assert (in_tmp / "out/t.csv").read_text() == "a,b,c\n1,2,\n,3,4\n"


CSV_ROWS = [
    [{"a": 1, "b": 2}, {"b": 3.5, "c": None}],
    [{"text": 'say "hi", then\nleave', "path": "C:\\dir\\file", "tab": "a\tb"}],
    [{"é": "ü 中文 😀", "bool": True, "list": [1, 2], "dict": {"k": "v"}}],
    [{"x": ""}, {"x": None}, {"x": "\r\n"}],
    [],
]


@pytest.mark.parametrize("rows", CSV_ROWS, ids=range(len(CSV_ROWS)))
def test_save_to_csv_matches_pandas(rows, in_tmp):
    save_to_csv(rows, "out", "t")
    pd.DataFrame(rows).to_csv(in_tmp / "reference.csv", index=False, sep=",", escapechar="\\")
    assert (in_tmp / "out/t.csv").read_bytes() == (in_tmp / "reference.csv").read_bytes()


def test_save_to_csv_table_failure_comes_before_the_file(in_tmp):
    with pytest.raises(Exception):
        save_to_csv(42, "out", "t")
    assert (in_tmp / "out").is_dir() and list((in_tmp / "out").iterdir()) == []


# ---------------------------------------------------------------- save_file --

def test_save_file_writes_utf8_unchanged(in_tmp):
    text = "line 1\r\nline 2\n\tÿ 中 😀 no newline"
    assert save_file(text, "t.txt") is None
    assert (in_tmp / "t.txt").read_bytes() == text.encode("utf-8")
    save_file("", "t.txt")
    assert (in_tmp / "t.txt").read_bytes() == b""
    save_file(content="named", filename=Path("t.txt"))
    assert (in_tmp / "t.txt").read_text() == "named"


# ----------------------------------------------------------- read_json_file --

@pytest.mark.parametrize(
    ("content", "expected"),
    [
        (b"12", 12),
        (b'"text"', "text"),
        (b'  [1, 2]\n\n', [1, 2]),
        (b'{"b": 1, "a": 2, "b": 3}', {"b": 3, "a": 2}),
        ('{"é": "\\u00e9 ü"}'.encode(), {"é": "é ü"}),
        (b"[NaN, Infinity, -Infinity]", [math.nan, math.inf, -math.inf]),
        (b"null", None),
    ],
)
def test_read_json_file(content, expected, in_tmp):
    (in_tmp / "f.json").write_bytes(content)
    value = read_json_file("f.json")
    if isinstance(expected, list) and expected and isinstance(expected[0], float):
        assert math.isnan(value[0]) and value[1:] == expected[1:]
    else:
        assert value == expected
        assert json.dumps(value) == json.dumps(expected)  # member order too


@pytest.mark.parametrize(
    ("content", "error", "message"),
    [
        (b'\xef\xbb\xbf{"a": 1}', json.JSONDecodeError, "Unexpected UTF-8 BOM"),
        (b'[1] [2]', json.JSONDecodeError, "Extra data"),
        (b'', json.JSONDecodeError, "Expecting value"),
        (b'{"a": "\xff"}', UnicodeDecodeError, "invalid start byte"),
    ],
)
def test_read_json_file_failures(content, error, message, in_tmp):
    (in_tmp / "f.json").write_bytes(content)
    with pytest.raises(error, match=message):
        read_json_file("f.json")


def test_read_json_file_closes_the_file(in_tmp):
    """After a read and after a failed one; the reader's own error is what the caller sees."""
    (in_tmp / "f.json").write_bytes(b"[1]")
    seen = []

    def load(file, fail):
        seen.append(file)
        if fail:
            raise ValueError("bad")
        return [1]

    with mock.patch.object(file_utils, "json") as reader:
        reader.load.side_effect = lambda file: load(file, False)
        assert read_json_file("f.json") == [1]
        reader.load.side_effect = lambda file: load(file, True)
        with pytest.raises(ValueError, match="bad"):
            read_json_file("f.json")
    assert len(seen) == 2 and all(file.closed for file in seen)


def test_read_json_file_missing_and_round_trip(in_tmp):
    with pytest.raises(FileNotFoundError):
        read_json_file("absent.json")
    value = [{"text": "é", "metadata": {"z": 1, "a": [1.5, None, True]}}]
    assert read_json_file(save_to_json(value, "out", "v")) == value


# ---------------------------------------------------------- what a write keeps --

def run_unprivileged(call):
    """Runs `call()` in a forked child that drops root (when the tests run as
    root, which ignores file permissions); returns what it returned, or the
    (class name, errno) of what it raised."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # pragma: no cover - the child
        try:
            os.close(read_end)
            if os.geteuid() == 0:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
            try:
                outcome = repr(("ok", call()))
            except OSError as exc:
                outcome = repr((type(exc).__name__, exc.errno))
            os.write(write_end, outcome.encode())
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        text = pipe.read()
    os.waitpid(pid, 0)
    return eval(text)


NOBODY = 65534


@pytest.fixture
def shared_dir():
    """A folder outside the test's private tree, so an unprivileged child reaches it."""
    import shutil
    import tempfile
    path = Path(tempfile.mkdtemp(prefix="vt-files-", dir="/tmp"))
    os.chmod(path, 0o777)
    yield path
    shutil.rmtree(path, ignore_errors=True)


def _mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def case_mode_kept(d):
    (d / "f.txt").write_text("old")
    os.chmod(d / "f.txt", 0o600)
    before = os.stat(d / "f.txt").st_ino
    save_file("new", str(d / "f.txt"))
    assert _mode(d / "f.txt") == 0o600
    assert os.stat(d / "f.txt").st_ino != before  # replaced in one step


def case_owner_and_group_kept(d):
    (d / "f.txt").write_text("old")
    os.chmod(d / "f.txt", 0o640)
    os.chown(d / "f.txt", NOBODY, NOBODY)
    save_to_json({"a": 1}, str(d), "f")  # writes f.json beside it: a new file is the writer's
    save_file("new", str(d / "f.txt"))
    st = os.stat(d / "f.txt")
    assert (st.st_uid, st.st_gid, _mode(d / "f.txt")) == (NOBODY, NOBODY, 0o640)
    assert os.stat(d / "f.json").st_uid == os.geteuid()


def case_hard_links_kept(d):
    (d / "f.txt").write_text("old")
    os.link(d / "f.txt", d / "other.txt")
    save_file("new", str(d / "f.txt"))
    assert (d / "other.txt").read_text() == "new"
    assert os.stat(d / "f.txt").st_ino == os.stat(d / "other.txt").st_ino


def case_dangling_symlink_target_created(d):
    (d / "real").mkdir()
    (d / "link.txt").symlink_to("real/made.txt")
    save_file("new", str(d / "link.txt"))
    assert (d / "link.txt").is_symlink()
    assert (d / "real/made.txt").read_text() == "new"


def case_symlink_chain_target_written(d):
    (d / "real.txt").write_text("old")
    os.chmod(d / "real.txt", 0o640)
    (d / "b.txt").symlink_to(d / "real.txt")
    (d / "a.txt").symlink_to("b.txt")
    save_to_csv([{"x": 1}], str(d), "a")  # a.csv: a new plain file
    save_file("new", str(d / "a.txt"))
    assert (d / "a.txt").is_symlink() and (d / "b.txt").is_symlink()
    assert (d / "real.txt").read_text() == "new" and _mode(d / "real.txt") == 0o640


def case_symlink_loop_fails(d):
    (d / "a.txt").symlink_to("b.txt")
    (d / "b.txt").symlink_to("a.txt")
    with pytest.raises(OSError) as info:
        save_file("new", str(d / "a.txt"))
    assert info.value.errno == errno.ELOOP and info.value.filename == str(d / "a.txt")
    assert (d / "a.txt").is_symlink() and (d / "b.txt").is_symlink()


def case_read_only_file_refused(d):
    (d / "f.txt").write_text("old")
    os.chmod(d / "f.txt", 0o444)
    assert run_unprivileged(lambda: save_file("new", str(d / "f.txt"))) == ("PermissionError", errno.EACCES)
    assert (d / "f.txt").read_text() == "old"


def case_read_only_folder_written_in_place(d):
    (d / "f.txt").write_text("old")
    os.chmod(d / "f.txt", 0o666)
    os.chmod(d, 0o555)
    try:
        assert run_unprivileged(lambda: save_file("new", str(d / "f.txt"))) == ("ok", None)
        assert run_unprivileged(lambda: save_to_csv([{"x": 1}], str(d), "f")) == ("PermissionError", errno.EACCES)
    finally:
        os.chmod(d, 0o777)
    assert (d / "f.txt").read_text() == "new"


def case_owner_that_cannot_be_kept_written_in_place(d):
    (d / "f.txt").write_text("old, longer")
    os.chmod(d / "f.txt", 0o666)  # another user's file that this one may write
    assert run_unprivileged(lambda: save_file("new", str(d / "f.txt"))) == ("ok", None)
    assert (d / "f.txt").read_text() == "new"
    assert os.stat(d / "f.txt").st_uid == os.geteuid()


@pytest.mark.parametrize("case", [
    case_mode_kept, case_owner_and_group_kept, case_hard_links_kept, case_dangling_symlink_target_created,
    case_symlink_chain_target_written, case_symlink_loop_fails, case_read_only_file_refused,
    case_read_only_folder_written_in_place, case_owner_that_cannot_be_kept_written_in_place,
], ids=lambda case: case.__name__[5:])
def test_a_write_keeps_what_a_plain_write_keeps(case, shared_dir):
    if os.geteuid() != 0 and case in (case_owner_and_group_kept, case_owner_that_cannot_be_kept_written_in_place):
        pytest.skip("setting up a file of another owner needs root")
    case(shared_dir)
    assert not [p.name for p in shared_dir.rglob("*.tmp")]


def test_content_is_synced_before_the_rename(in_tmp):
    script = textwrap.dedent("""
        from vorn_tavrine.utils.file_utils import save_file, save_to_csv
        save_file("old", "t.txt")
        save_file("new", "t.txt")
        save_to_csv([{"a": 1}], ".", "c")
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run(["strace", "-f", "-e", "trace=fsync,rename,renameat,renameat2", sys.executable, "-c", script],
                            cwd=in_tmp, capture_output=True, text=True, env=env, check=False)
    assert result.returncode == 0, result.stderr[-2000:]
    events = [line for line in result.stderr.splitlines() if "fsync(" in line or "rename" in line]
    renames = [i for i, line in enumerate(events) if "rename" in line]
    assert len(renames) == 3
    for i in renames:
        assert "fsync(" in events[i - 1]
