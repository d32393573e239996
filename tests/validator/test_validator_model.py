import io
import os

import pydantic
import pytest

from capped import assert_survives, run_capped
from vorn_tavrine.validator.model import ValidatorInput, ValidatorResult


@pytest.mark.parametrize(
    ("file_name", "extension", "content_type"),
    [
        ("Report.PDF", "pdf", "application/pdf"),
        ("archive.tar.gz", "gz", "application/x-tar"),
        ("README", "", None),
        (".profile", "", None),
        ("notes.", "", None),
        ("data.CSV", "csv", "text/csv"),
    ],
)
def test_from_path_fields(tmp_path, file_name, extension, content_type):
    path = tmp_path / file_name
    path.write_bytes(b"12345")
    record = ValidatorInput.from_path(str(path))
    try:
        assert (record.name, record.extension, record.size) == (file_name, extension, 5)
        if content_type is None or file_name != "archive.tar.gz":
            assert record.content_type == content_type
        assert record.file.tell() == 0 and not record.file.closed
        assert record.file.name == str(path)
        assert list(vars(record)) == ["name", "extension", "size", "file", "content_type"]
    finally:
        record.close()


def test_from_path_of_a_missing_path_opens_nothing(tmp_path):
    with pytest.raises(FileNotFoundError):
        ValidatorInput.from_path(str(tmp_path / "missing.txt"))
    with pytest.raises(IsADirectoryError):
        ValidatorInput.from_path(str(tmp_path))


@pytest.mark.parametrize(("name", "kind"), [("fifo.csv", "a FIFO"), ("/dev/zero", "a character device")])
def test_from_path_refuses_what_is_not_a_regular_file(tmp_path, name, kind):
    """Opening a FIFO waits for a writer for ever, and a device's size (0 for /dev/zero) says nothing of what
    reading it gives: both are refused before they are opened, so no validator judges them."""
    path = os.path.join(tmp_path, name)
    if name == "fifo.csv":
        os.mkfifo(path)
    result = run_capped(f"""
        from vorn_tavrine.validator import FileSizeValidator
        from vorn_tavrine.validator.model import ValidatorInput
        try:
            record = ValidatorInput.from_path({path!r})
        except OSError as error:
            print(type(error).__name__, error)
        else:
            print("opened", FileSizeValidator(max_file_size=1).validate(record).is_valid)
    """, timeout=30)
    assert_survives(result)
    assert result.stdout.strip() == f"OSError Not a regular file: {path!r} is {kind}.", result.stderr[-2000:]


def test_close_is_idempotent_and_never_fails(tmp_path):
    path = tmp_path / "a.txt"
    path.write_text("x")
    record = ValidatorInput.from_path(path)
    record.file.close()
    record.close()
    record.close()
    broken = ValidatorInput.model_construct(name="a", extension="", size=0, file=None)
    broken.close()


def test_scope_closes_the_handle_and_lets_the_error_through(tmp_path):
    path = tmp_path / "a.txt"
    path.write_text("x")
    with pytest.raises(KeyError, match="inside"):
        with ValidatorInput.from_path(str(path)) as record:
            assert record.file.read() == b"x"
            raise KeyError("inside")
    assert record.file.closed and record.name == "a.txt"


def test_records_validate_their_fields():
    stream = io.BytesIO(b"")
    record = ValidatorInput(name="a.txt", extension="txt", size=0, file=stream)
    assert record.content_type is None and record.file is stream
    with pytest.raises(pydantic.ValidationError):
        ValidatorInput(name="a.txt", extension="txt", size=0, file="not a stream")
    result = ValidatorResult(is_valid=True, source_validator="X")
    assert (result.message, result.params) == ("", {})
    assert ValidatorResult(is_valid=True, source_validator="Y").params is not result.params
    with pytest.raises(pydantic.ValidationError):
        ValidatorResult(is_valid=True, source_validator=None)
