import codecs
import random
import wave
from unittest import mock

import pymupdf
import pytest

from vorn_tavrine.validator import (
    CharacterCountValidator,
    FileSizeValidator,
    MediaDurationValidator,
    PageCountValidator,
)
from vorn_tavrine.validator.model import ValidatorInput


def open_input(path, content):
    path.write_bytes(content)
    return ValidatorInput.from_path(str(path))


@pytest.mark.parametrize(
    ("cls", "name", "bad"),
    [
        (FileSizeValidator, "max_file_size", (0, -1)),
        (PageCountValidator, "max_pages", (0, -1)),
        (CharacterCountValidator, "max_character_length", (0, -1)),
        (MediaDurationValidator, "max_duration_seconds", (0, -1.0)),
    ],
)
def test_limits_are_checked_before_any_field_is_set(cls, name, bad):
    for value in bad:
        with pytest.raises(ValueError, match=f"^{name} must be greater than 0$"):
            cls(value)
    with pytest.raises(TypeError):
        cls(None)
    validator = cls(1)
    assert list(vars(validator)) == ["stop_on_failure", "applicable_extensions", "logger", name]
    assert getattr(validator, name) == 1


def test_default_stop_on_failure():
    assert FileSizeValidator().stop_on_failure and MediaDurationValidator().stop_on_failure
    assert not PageCountValidator().stop_on_failure and not CharacterCountValidator().stop_on_failure


@pytest.mark.parametrize(("size", "valid"), [(0, True), (10485760, True), (10485761, False)])
def test_file_size_limit(tmp_path, size, valid):
    record = ValidatorInput.model_construct(name="a", extension="bin", size=size, file=open(__file__, "rb"))
    record.file.seek(7)
    with record:
        result = FileSizeValidator().validate(record)
        assert record.file.tell() == 7
    assert result.is_valid is valid
    assert result.params == {"file_size_input_file_size": size, "file_size_max_file_size": 10485760}
    assert result.message == ("" if valid else "File size exceeded. Maximum allowed file size is "
                              "{file_size_max_file_size} bytes.")


def pdf_bytes(pages):
    document = pymupdf.open()
    for _ in range(pages):
        document.new_page()
    data = document.tobytes()
    document.close()
    return data


@pytest.mark.parametrize(("pages", "limit", "valid"), [(100, 100, True), (101, 100, False), (1, 1, True)])
def test_page_count(tmp_path, pages, limit, valid):
    with open_input(tmp_path / "doc.pdf", pdf_bytes(pages)) as record:
        record.file.seek(0, 2)
        result = PageCountValidator(limit).validate(record)
        assert record.file.tell() == 0
    assert result.is_valid is valid
    assert list(result.params.items()) == [("page_count_input_page_count", pages), ("page_count_max_pages", limit)]
    assert bool(result.message) is not valid


def test_page_count_refuses_other_types_and_bad_pdfs(tmp_path):
    with open_input(tmp_path / "a.docx", b"PK") as record:
        record.file.seek(1)
        with pytest.raises(NotImplementedError, match="^Page count validation is not supported for file type: docx$"):
            PageCountValidator().validate(record)
        assert record.file.tell() == 0
        record.file.seek(1)
        assert PageCountValidator(applicable_extensions=["pdf"]).validate(record).params == {}
        assert record.file.tell() == 1
    with open_input(tmp_path / "upper.PDF", pdf_bytes(1)) as record:
        record.extension = "PDF"
        with pytest.raises(NotImplementedError, match="file type: PDF$"):
            PageCountValidator().validate(record)
    with open_input(tmp_path / "fake.pdf", b"this is no pdf at all") as record:
        with pytest.raises(pymupdf.FileDataError):
            PageCountValidator().validate(record)


def test_page_count_of_an_encrypted_pdf(tmp_path):
    document = pymupdf.open()
    for _ in range(3):
        document.new_page()
    data = document.tobytes(encryption=pymupdf.PDF_ENCRYPT_AES_256, owner_pw="o", user_pw="u")
    with open_input(tmp_path / "locked.pdf", data) as record:
        result = PageCountValidator(2).validate(record)
    # The page tree of an encrypted file is counted without its password.
    assert not result.is_valid and result.params["page_count_input_page_count"] == 3


def test_page_count_without_pymupdf(tmp_path):
    with open_input(tmp_path / "a.pdf", pdf_bytes(1)) as record, mock.patch.dict("sys.modules", {"pymupdf": None}):
        with pytest.raises(ImportError):
            PageCountValidator().validate(record)
        assert record.file.tell() == 0


def count(tmp_path, content, limit=500000, extension="txt", chunk=None):
    validator = CharacterCountValidator(limit)
    if chunk is not None:
        validator.CHUNK_SIZE_BYTES = chunk
    with open_input(tmp_path / f"text.{extension}", content) as record:
        record.file.seek(0, 2)
        result = validator.validate(record)
        assert record.file.tell() == 0
    return result.is_valid, result.params["character_count_input_character_count"]


@pytest.mark.parametrize(
    ("content", "limit", "expected"),
    [
        (b"", 10, (True, 0)),
        (b"a" * 10, 10, (True, 10)),
        (b"a" * 11, 10, (False, 11)),
        ("é".encode() * 10, 10, (True, 10)),
        (b"a" + "é".encode() * 65536, 500000, (True, 65537)),
        ("\ufeffa\r\nb".encode(), 10, (True, 5)),
        ("😀".encode() * 3 + "한".encode(), 10, (True, 4)),
        (b"a" * (2 * 500000), 500000, (False, 4 * 131072)),
        (b"a" * (4 * 131072) + b"\xff", 500000, (False, 4 * 131072)),
    ],
)
def test_character_count(tmp_path, content, limit, expected):
    assert count(tmp_path, content, limit) == expected


@pytest.mark.parametrize(
    "content",
    [b"abc\xc3", b"\xff", b"a\xed\xa0\x80", b"\xe0\x80\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf", b"ok\xe2\x82"],
)
def test_character_count_rejects_malformed_utf8(tmp_path, content):
    with pytest.raises(UnicodeDecodeError) as python_error:
        python_count(content, CharacterCountValidator.CHUNK_SIZE_BYTES)
    expected = python_error.value
    with pytest.raises(UnicodeDecodeError) as caught:
        count(tmp_path, content, 100)
    assert (caught.value.reason, caught.value.start, caught.value.end) == (expected.reason, expected.start, expected.end)
    assert isinstance(caught.value, ValueError)


def test_a_cut_sequence_is_a_failure_when_the_limit_was_passed_first(tmp_path):
    assert count(tmp_path, b"abcdef\xc3", limit=3) == (False, 6)
    with pytest.raises(UnicodeDecodeError, match="unexpected end of data"):
        count(tmp_path, b"abcdef\xc3", limit=10)


def python_count(data, chunk):
    decoder = codecs.getincrementaldecoder("utf-8")("strict")
    total = 0
    for start in range(0, len(data), chunk):
        total += len(decoder.decode(data[start:start + chunk]))
    return total + len(decoder.decode(b"", final=True))


def test_character_count_agrees_with_pythons_decoder_across_chunk_cuts(tmp_path):
    rng = random.Random(7)
    alphabet = ["a", "\n", "é", "ß", "€", "한", "😀", "\U0010ffff", "\u0300"]
    for round_ in range(40):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 60)))
        data = bytearray(text.encode())
        if round_ % 3 == 0 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        chunk = rng.randrange(1, 9)
        try:
            expected = (True, python_count(bytes(data), chunk))
        except UnicodeDecodeError as error:
            expected = (error.reason, error.start, error.end)
        try:
            got = count(tmp_path, bytes(data), limit=10**9, chunk=chunk)
        except UnicodeDecodeError as error:
            got = (error.reason, error.start, error.end)
        assert got == expected, (bytes(data), chunk)


def test_character_count_refuses_other_types(tmp_path):
    for extension in ("pdf", "TXT"):
        with open_input(tmp_path / f"a.{extension}", b"x") as record:
            record.extension = extension
            with pytest.raises(NotImplementedError,
                               match=f"^Character length validation is not supported for file type: {extension}$"):
                CharacterCountValidator().validate(record)
            assert record.file.tell() == 0
    with open_input(tmp_path / "b.pdf", b"x") as record:
        record.file.seek(1)
        assert CharacterCountValidator(applicable_extensions=["csv", "txt"]).validate(record).is_valid
        assert record.file.tell() == 1
    for extension in ("csv", "tsv", "psv", "ssv"):
        assert count(tmp_path, b"a,b", extension=extension) == (True, 3)


def test_subclass_chunk_size_and_name(tmp_path):
    class Small(CharacterCountValidator):
        CHUNK_SIZE_BYTES = 4

    with open_input(tmp_path / "a.txt", b"abcdefghij") as record:
        reads = []
        original = record.file.read
        record.file = mock.Mock(wraps=record.file, read=lambda n: reads.append(n) or original(n))
        result = Small(5).validate(record)
    assert result.source_validator == "Small" and not result.is_valid
    assert reads == [4, 4] and result.params["character_count_input_character_count"] == 8


def write_wav(path, frames):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(1000)
        w.writeframes(b"\x80" * frames)
    return ValidatorInput.from_path(str(path))


@pytest.mark.parametrize(("frames", "valid", "seconds"), [(1800000, True, 1800.0), (1800001, False, 1800.001)])
def test_media_duration(tmp_path, frames, valid, seconds):
    with write_wav(tmp_path / "clip.wav", frames) as record:
        record.file.seek(3)
        result = MediaDurationValidator().validate(record)
        assert record.file.tell() == 3 and not record.file.closed
    assert result.is_valid is valid
    assert list(result.params.items()) == [
        ("duration_input_duration_seconds", seconds),
        ("duration_max_duration_seconds", 1800.0),
    ]
    assert bool(result.message) is not valid


def test_media_without_duration(tmp_path):
    (tmp_path / "sub").mkdir()
    with write_wav(tmp_path / "sub" / "empty.wav", 0) as record:
        with pytest.raises(ValueError, match="^No duration info found in file: empty.wav$"):
            MediaDurationValidator().validate(record)
    with open_input(tmp_path / "sub" / "notes.txt", b"no media here") as record:
        with pytest.raises(ValueError, match="notes.txt$"):
            MediaDurationValidator().validate(record)
    with open_input(tmp_path / "a.pdf", b"x") as record:
        with mock.patch("pymediainfo.MediaInfo.parse") as parse:
            assert MediaDurationValidator(applicable_extensions=["mp4", "ogg"]).validate(record).params == {}
        parse.assert_not_called()


def test_media_duration_without_pymediainfo(tmp_path):
    validator = MediaDurationValidator(0.5)
    with write_wav(tmp_path / "clip.wav", 10) as record, mock.patch.dict("sys.modules", {"pymediainfo": None}):
        with pytest.raises(ImportError, match=r"requires pymediainfo\. Install the extra") as caught:
            validator.validate(record)
    assert isinstance(caught.value.__cause__, ImportError)


def test_a_subclass_may_replace_the_limit_check(tmp_path):
    class Lenient(FileSizeValidator):
        def _validate_input(self, max_file_size):
            if max_file_size < -1:
                raise ValueError("too small")

    validator = Lenient(-1)
    assert validator.max_file_size == -1
    with pytest.raises(ValueError, match="too small"):
        Lenient(-2)
    with open_input(tmp_path / "a.bin", b"") as record:
        assert not validator.validate(record).is_valid


@pytest.mark.parametrize(
    ("blocked", "code"),
    [
        ("pymupdf", "import vorn_tavrine.validator as v; v.PageCountValidator()"),
        ("pymediainfo", "import vorn_tavrine.validator as v; v.MediaDurationValidator()"),
        ("clamd", "import vorn_tavrine.virus_scanner"),
        ("unoserver", "import vorn_tavrine.converter"),
    ],
)
def test_optional_libraries_are_needed_only_at_use(blocked, code):
    import subprocess
    import sys

    script = f"import sys; sys.modules[{blocked!r}] = None; {code}"
    subprocess.run([sys.executable, "-c", script], check=True)


@pytest.mark.parametrize(("duration", "outcome"), [("1800000", 1800.0), ("0", ValueError), (0.0, ValueError),
                                                   (None, ValueError), ("n/a", ValueError)])
def test_duration_values_as_pymediainfo_gives_them(tmp_path, duration, outcome):
    info = mock.Mock(general_tracks=[mock.Mock(duration=duration)])
    with write_wav(tmp_path / "clip.wav", 10) as record, mock.patch("pymediainfo.MediaInfo.parse", return_value=info):
        if outcome is ValueError:
            with pytest.raises(ValueError):
                MediaDurationValidator().validate(record)
        else:
            assert MediaDurationValidator().validate(record).params["duration_input_duration_seconds"] == outcome
