import logging
import os
import socket
from unittest import mock

import pytest

import vorn_tavrine.virus_scanner as package
from servers.clamav_daemon import (
    HASH_SIGNATURE,
    HASHED_FIXTURE,
    PATTERN_MARKER,
    PATTERN_SIGNATURE,
    STREAM_MAX_LENGTH,
    ScriptedPeer,
)
from capped import assert_survives, run_capped
from vorn_tavrine.virus_scanner import BaseVirusScanner, ClamAVMode, ClamAVVirusScanner, MaliciousSourceError

LOGGER = "ClamAVVirusScanner"


@pytest.fixture
def files(tmp_path):
    paths = {
        "clean": tmp_path / "clean.txt",
        "pattern": tmp_path / "pattern.bin",
        "hashed": tmp_path / "hashed.bin",
    }
    paths["clean"].write_bytes(b"nothing to see here\n")
    paths["pattern"].write_bytes(b"header " + PATTERN_MARKER + b" trailer")
    paths["hashed"].write_bytes(HASHED_FIXTURE)
    return {name: str(path) for name, path in paths.items()}


def records(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]


def test_package_exports_and_contract():
    assert package.__all__ == ["BaseVirusScanner", "ClamAVMode", "ClamAVVirusScanner", "MaliciousSourceError"]
    with pytest.raises(TypeError, match="abstract"):
        BaseVirusScanner()
    error = MaliciousSourceError("bad")
    assert (error.message, str(error)) == ("bad", "bad")
    assert ClamAVMode("scan") is ClamAVMode.SCAN and ClamAVMode.SCAN == "scan"


@pytest.mark.parametrize("mode", [ClamAVMode.INSTREAM, "scan"])
def test_real_daemon_clean_and_infected(clamav_daemon, files, caplog, mode):
    scanner = ClamAVVirusScanner(clamav_daemon.host, clamav_daemon.port, timeout=10, scan_mode=mode)
    assert list(vars(scanner)) == ["clamd_client", "scan_mode", "logger"]
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert scanner.scan(files["clean"], ignored="option") is None
    assert [level for level, _ in records(caplog)] == ["INFO", "DEBUG"]
    assert records(caplog)[0][1] == f"Scanning source for viruses with ClamAV: {files['clean']}"
    for name, signature in (("pattern", PATTERN_SIGNATURE), ("hashed", HASH_SIGNATURE)):
        caplog.clear()
        with caplog.at_level(logging.DEBUG, logger=LOGGER):
            with pytest.raises(MaliciousSourceError) as caught:
                scanner.scan(files[name])
        assert caught.value.message == str(caught.value) == f"Malicious source detected: {signature}"
        assert "ERROR" not in [level for level, _ in records(caplog)]


def test_construction_checks(clamav_daemon):
    for bad in ("SCAN", "Scan", "path"):
        with pytest.raises(ValueError):
            ClamAVVirusScanner("127.0.0.1", clamav_daemon.port, scan_mode=bad)
    with mock.patch.dict("sys.modules", {"clamd": None}):
        with pytest.raises(ImportError, match=r"^ClamAV virus scanning requires clamd\. Install the extra "
                                              r"vorn-tavrine\[clamav\]\.$") as caught:
            ClamAVVirusScanner("127.0.0.1", clamav_daemon.port)
    assert isinstance(caught.value.__cause__, ImportError)


def assert_not_scanned(scanner, source, caplog, level):
    caplog.clear()
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(MaliciousSourceError, match="^Virus scan could not be completed for ") as caught:
            scanner.scan(source)
    assert level in [lvl for lvl, _ in records(caplog)]
    return caught.value


def test_unscanned_files_are_never_reported_clean(clamav_daemon, files, tmp_path, caplog):
    stream = ClamAVVirusScanner(clamav_daemon.host, clamav_daemon.port, timeout=10)
    by_path = ClamAVVirusScanner(clamav_daemon.host, clamav_daemon.port, timeout=10, scan_mode="scan")
    missing = str(tmp_path / "missing.txt")
    error = assert_not_scanned(stream, missing, caplog, "ERROR")
    assert isinstance(error.__cause__, FileNotFoundError)
    assert f"Failed to scan {missing} due to unexpected error:" in records(caplog)[-1][1]
    assert caplog.records[-1].exc_info is not None
    # A path that does not resolve is not sent.
    error = assert_not_scanned(by_path, missing, caplog, "ERROR")
    assert isinstance(error.__cause__, FileNotFoundError)
    big = tmp_path / "big.bin"
    big.write_bytes(b"\0" * (STREAM_MAX_LENGTH + 4096))
    assert_not_scanned(stream, str(big), caplog, "ERROR")


def test_scan_mode_sends_resolved_regular_files_only(clamav_daemon, files, tmp_path, caplog):
    by_path = ClamAVVirusScanner(clamav_daemon.host, clamav_daemon.port, timeout=10, scan_mode="scan")
    link, chain, clean_link = tmp_path / "link.bin", tmp_path / "chain.bin", tmp_path / "clean-link.txt"
    link.symlink_to(files["pattern"])
    chain.symlink_to(link)
    clean_link.symlink_to(files["clean"])
    for path in (link, chain):
        with pytest.raises(MaliciousSourceError, match=f"^Malicious source detected: {PATTERN_SIGNATURE}$"):
            by_path.scan(str(path))
    assert list(by_path._scan_source(str(clean_link))) == [files["clean"]]  # the daemon is given the target
    assert by_path.scan(str(clean_link)) is None
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    (tmp_path / "folder").mkdir()
    dangling = tmp_path / "dangling"
    dangling.symlink_to(tmp_path / "nowhere")
    fifo_link = tmp_path / "fifo-link"
    fifo_link.symlink_to(fifo)
    for source, what in ((fifo, "a FIFO"), (fifo_link, "a FIFO"), ("/dev/zero", "a character device"),
                         (tmp_path / "folder", "a directory")):
        caplog.clear()
        with caplog.at_level(logging.DEBUG, logger=LOGGER):
            with pytest.raises(MaliciousSourceError, match=f"^Virus scan refused for {source}: .* is {what}, not a "
                                                           f"regular file\\.$"):
                by_path.scan(str(source))
        assert [level for level, _ in records(caplog)] == ["INFO"]
    error = assert_not_scanned(by_path, str(dangling), caplog, "ERROR")
    assert isinstance(error.__cause__, FileNotFoundError)


def test_a_daemon_stopped_mid_test(spare_clamav_daemon, files, caplog):
    daemon = spare_clamav_daemon
    scanner = ClamAVVirusScanner(daemon.host, daemon.port, timeout=5)
    scanner.scan(files["clean"])
    daemon.stop()
    error = assert_not_scanned(scanner, files["clean"], caplog, "ERROR")
    assert error.__cause__ is not None
    assert records(caplog)[-1][1].startswith(f"Failed to scan {files['clean']} due to unexpected error: ")


@pytest.mark.parametrize(
    ("answer", "outcome", "level"),
    [
        (b"stream: OK\n", None, None),
        (b"stream: Eicar-Test FOUND\n", "Malicious source detected: Eicar-Test", None),
        (b"stream: Can't allocate memory ERROR\n", "not scanned", "WARNING"),
        (b"INSTREAM size limit exceeded. ERROR\n", "not scanned", "ERROR"),
        (b"", "not scanned", "WARNING"),
        (b"garbage without a status\n", "not scanned", "ERROR"),
        (None, "not scanned", "ERROR"),
    ],
)
def test_scripted_daemon_answers(files, caplog, answer, outcome, level):
    peer = ScriptedPeer(answer)
    try:
        scanner = ClamAVVirusScanner("127.0.0.1", peer.port, timeout=1)
        if outcome is None:
            scanner.scan(files["clean"])
        elif outcome == "not scanned":
            assert_not_scanned(scanner, files["clean"], caplog, level)
        else:
            with pytest.raises(MaliciousSourceError, match=f"^{outcome}$"):
                scanner.scan(files["clean"])
        assert peer.commands and b"INSTREAM" in peer.commands[0]
    finally:
        peer.close()


def test_empty_answer_logs_no_result(files, caplog):
    scanner = ClamAVVirusScanner("127.0.0.1", 1)
    with mock.patch.object(ClamAVVirusScanner, "_scan_source", return_value={}):
        assert_not_scanned(scanner, files["clean"], caplog, "WARNING")
    assert records(caplog)[-1][1] == f"ClamAV scan returned ERROR for {files['clean']}. Reason: No result"


@pytest.mark.parametrize(
    ("answer", "message"),
    [
        ({"a": ("OK", None), "b": ("FOUND", "Second.Sig")}, "Malicious source detected: Second.Sig"),
        ({"a": ("FOUND", "First"), "b": ("FOUND", "Second")}, "Malicious source detected: First"),
        ({"a": ("OK", None), "b": ("ERROR", "broken")}, "Virus scan could not be completed for .*: broken"),
        ({"a": ("OK", None, "extra")}, "Virus scan could not be completed for "),
        ({"a": ("MAYBE", None)}, "Virus scan could not be completed for "),
        (None, "Virus scan could not be completed for .*: No result"),
    ],
)
def test_every_entry_of_the_answer_counts(files, answer, message):
    scanner = ClamAVVirusScanner("127.0.0.1", 1)
    with mock.patch.object(ClamAVVirusScanner, "_scan_source", return_value=answer):
        with pytest.raises(MaliciousSourceError, match=message):
            scanner.scan(files["clean"])


def test_a_fifo_is_refused_before_it_is_streamed(tmp_path):
    """Opening a FIFO to stream it waits for a writer for ever: the scanner refuses it unopened, and the
    refusal fails closed (no daemon is reached: the port is closed)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed_port = s.getsockname()[1]
    fifo = str(tmp_path / "pipe")
    os.mkfifo(fifo)
    result = run_capped(f"""
        from vorn_tavrine.virus_scanner import ClamAVVirusScanner, MaliciousSourceError
        try:
            ClamAVVirusScanner("127.0.0.1", {closed_port}, timeout=5).scan({fifo!r})
        except MaliciousSourceError as error:
            print(type(error.__cause__).__name__, error)
    """, timeout=30)
    assert_survives(result)
    assert result.stdout.strip() == (f"OSError Virus scan could not be completed for {fifo}: Not a regular file: "
                                     f"{fifo!r} is a FIFO."), result.stderr[-2000:]
