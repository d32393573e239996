from __future__ import annotations

import logging

import pytest
from vorn_core.utils.retry import RetryConfig

from vorn_tavrine.downloader import BaseDownloader, RetryableDownloader
from vorn_tavrine.downloader.exception import GoogleDriveDownloadError


class Flaky(RetryableDownloader):
    NETWORK_RETRY_EXCEPTIONS = (ConnectionError,)

    def download(self, source, output, **kwargs):
        return []


def fast(**extra):
    return {"max_retries": 3, "base_delay": 0.0, "max_delay": 0.0, "jitter": False, **extra}


def test_abstract_classes_cannot_be_built():
    for cls in (BaseDownloader, RetryableDownloader):
        with pytest.raises(TypeError):
            cls()


def test_default_configuration():
    config = Flaky().retry_config
    assert (config.max_retries, config.base_delay, config.max_delay, config.jitter, config.timeout) == (
        3, 1.0, 10.0, True, None)
    assert config.retry_on_exceptions == (ConnectionError,)


def test_caller_configuration_is_copied_and_keeps_the_class_errors():
    mapping = {"max_retries": 1, "retry_on_exceptions": [ValueError]}
    record = RetryConfig(max_retries=2, retry_on_exceptions=[ValueError])
    assert Flaky(mapping).retry_config.retry_on_exceptions == (ConnectionError,)
    assert Flaky(record).retry_config.max_retries == 2
    assert Flaky(record).retry_config.retry_on_exceptions == (ConnectionError,)
    assert mapping["retry_on_exceptions"] == [ValueError]
    assert record.retry_on_exceptions == (ValueError,)


def test_logger_set_before_the_base_stays():
    class Own(Flaky):
        def __init__(self):
            self.logger = logging.getLogger("mine")
            super().__init__()

    assert Own().logger.name == "mine"
    assert Flaky().logger.name == __name__


@pytest.mark.parametrize(
    ("failures", "error", "calls", "warnings"),
    [
        (0, ConnectionError, 1, 0),
        (2, ConnectionError, 3, 2),
        (9, ConnectionError, 4, 3),
        (9, ValueError, 1, 0),
    ],
)
def test_executor_retries_transient_errors_only(caplog, failures, error, calls, warnings):
    downloader = Flaky(fast())
    seen = []
    raised = error("boom")

    def attempt(x, y=0):
        seen.append((x, y))
        if len(seen) <= failures:
            raise raised
        return "ok"

    with caplog.at_level(logging.WARNING):
        if failures >= calls:
            with pytest.raises(error) as info:
                downloader._retry_executor(attempt, 1, y=2)
            assert info.value is raised
        else:
            assert downloader._retry_executor(attempt, 1, y=2) == "ok"
    assert seen == [(1, 2)] * calls
    lines = [r.getMessage() for r in caplog.records]
    assert len(lines) == warnings
    for n, line in enumerate(lines, 1):
        assert line == f"Request failed on attempt {n}/4. Retrying in 0.00s. Error: boom"


def test_no_retries_gives_one_attempt():
    downloader = Flaky(fast(max_retries=0))
    calls = []
    with pytest.raises(ConnectionError):
        downloader._retry_executor(lambda: calls.append(1) or (_ for _ in ()).throw(ConnectionError("x")))
    assert calls == [1]


def test_waits_without_jitter_double_up_to_the_cap():
    downloader = Flaky({"max_retries": 6, "base_delay": 1.0, "max_delay": 10.0, "jitter": False})
    wait = downloader._retry_executor.wait

    class State:
        def __init__(self, n):
            self.attempt_number = n

    assert [wait(State(n)) for n in range(1, 7)] == [1, 2, 4, 8, 10, 10]


def test_warning_line_leaves_out_query_strings(caplog):
    downloader = Flaky(fast(max_retries=1))
    error = ConnectionError("failed for url: http://h.example/f.pdf?sig=SECRET&x=1 and https://u:pw@h.example/a")
    with caplog.at_level(logging.WARNING), pytest.raises(ConnectionError):
        downloader._retry_executor(lambda: (_ for _ in ()).throw(error))
    (line,) = [r.getMessage() for r in caplog.records]
    assert "SECRET" not in line and "pw" not in line
    assert "http://h.example/f.pdf?... and https://h.example/a" in line


def test_base_predicate_uses_the_class_errors_only():
    class Plain(RetryableDownloader):
        def download(self, source, output, **kwargs):
            return []

    assert Flaky()._should_retry(ConnectionError()) is True
    assert Flaky()._should_retry(ValueError()) is False
    assert Plain()._should_retry(ConnectionError()) is False


def test_cleanup_file_on_error(tmp_path, caplog):
    downloader = Flaky()
    target = tmp_path / "part.tmp"
    target.write_bytes(b"x")
    with caplog.at_level(logging.DEBUG):
        downloader._cleanup_file_on_error(target)
        downloader._cleanup_file_on_error(target)
    assert not target.exists() and caplog.records == []
    folder = tmp_path / "dir.tmp"
    folder.mkdir()
    with caplog.at_level(logging.WARNING):
        downloader._cleanup_file_on_error(folder)
    assert folder.exists()
    assert caplog.records[0].getMessage().startswith(f"Failed to clean up file {folder}: ")


@pytest.mark.parametrize(
    ("file_id", "text"),
    [
        ("abc", "Google Drive download failed for file ID 'abc': quota exceeded"),
        ("it's", "Google Drive download failed for file ID \"it's\": quota exceeded"),
        ("", "Google Drive download failed for file ID '': quota exceeded"),
    ],
)
def test_google_drive_error_message(file_id, text):
    error = GoogleDriveDownloadError(file_id, "quota exceeded")
    assert error.message == text == str(error)
    assert isinstance(error, Exception)


def test_package_exports():
    import vorn_tavrine.downloader as package
    import vorn_tavrine.downloader.exception as exceptions

    assert package.__all__ == ["BaseDownloader", "RetryableDownloader", "DirectFileURLDownloader",
                               "GoogleDriveDownloader", "TrellanDownloader", "TrellanScrapeDownloader",
                               "SorviaDownloader"]
    assert exceptions.__all__ == ["GoogleDriveDownloadError"]
    assert not hasattr(package, "GoogleDriveDownloadError")
