import logging
import os
import re
import threading
import time
import types
from unittest import mock

import docx
import pytest

import vorn_tavrine.converter as package
from servers.unoserver_server import ScriptedUnoServer
from vorn_tavrine.converter import BaseConverter, ConversionError, UnoserverDocToDocxConverter

LOGGER = "UnoserverDocToDocxConverter"


def hidden_files(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith(".tmp."))


@pytest.fixture
def scripted(request):
    servers = []

    def start(behaviour, delay=0.0):
        server = ScriptedUnoServer(behaviour, delay)
        servers.append(server)
        return server, UnoserverDocToDocxConverter("127.0.0.1", server.port)

    yield start
    for server in servers:
        server.close()


def test_package_and_contract():
    assert package.__all__ == ["BaseConverter", "ConversionError", "UnoserverDocToDocxConverter"]
    with pytest.raises(TypeError, match="abstract"):
        BaseConverter()
    error = ConversionError("broken")
    assert (error.message, str(error)) == ("broken", "broken")


def test_construction():
    converter = UnoserverDocToDocxConverter("127.0.0.1", 2003)
    assert list(vars(converter)) == ["host", "port", "_uno_client", "logger", "conversion_timeout"]
    assert (converter._uno_client.server, converter._uno_client.port) == ("127.0.0.1", "2003")
    assert converter.logger.name == LOGGER
    for bad in (0, -1):
        with pytest.raises(ValueError, match="conversion_timeout must be greater than 0"):
            UnoserverDocToDocxConverter("127.0.0.1", 2003, conversion_timeout=bad)
    with mock.patch.dict("sys.modules", {"unoserver.client": None, "unoserver": None}):
        with pytest.raises(ImportError, match=r"^DOC conversion requires unoserver\. Install the extra "
                                              r"vorn-tavrine\[unoserver\]\.$") as caught:
            UnoserverDocToDocxConverter("127.0.0.1", 2003)
    assert isinstance(caught.value.__cause__, ImportError)


@pytest.mark.parametrize("name", ["report.doc", "REPORT.DOC", "a.b.doc", "noextension"])
def test_real_conversion(unoserver, doc_fixture, tmp_path, caplog, name):
    source = tmp_path / name
    source.write_bytes(doc_fixture.read_bytes())
    output = tmp_path / "out" / "nested"
    converter = UnoserverDocToDocxConverter(unoserver.host, unoserver.port)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        result = converter.convert(str(source), str(output), ignored=True)
    stem = name.rsplit(".", 1)[0] if "." in name else name
    assert result == os.path.join(str(output), f"{stem}.docx")
    assert [p.text for p in docx.Document(result).paragraphs] == ["Quarterly report", "Revenue grew by 7 percent."]
    assert hidden_files(output) == []
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        f"Converting {source} to {result} via unoserver"
    ]


def test_a_doc_libreoffice_cannot_open(unoserver, doc_fixture, tmp_path):
    source = tmp_path / "broken.doc"
    source.write_bytes(doc_fixture.read_bytes()[:600])
    earlier = tmp_path / "broken.docx"
    earlier.write_bytes(b"earlier result")
    converter = UnoserverDocToDocxConverter(unoserver.host, unoserver.port)
    with pytest.raises(ConversionError, match=f"^Failed to convert {re.escape(str(source))}: ") as caught:
        converter.convert(str(source), str(tmp_path))
    assert caught.value.__cause__ is not None
    assert earlier.read_bytes() == b"earlier result" and hidden_files(tmp_path) == []


def test_source_must_be_a_regular_file(tmp_path):
    converter = UnoserverDocToDocxConverter("127.0.0.1", 1)
    for source in (tmp_path / "missing.doc", tmp_path):
        output = tmp_path / "never"
        with pytest.raises(ConversionError, match=f"^Source file does not exist or is not readable: "
                                                  f"{re.escape(str(source))}$"):
            converter.convert(str(source), str(output))
        assert not output.exists()


def test_output_directory_errors_pass_unchanged(tmp_path):
    source = tmp_path / "a.doc"
    source.write_bytes(b"x")
    blocker = tmp_path / "file"
    blocker.write_text("in the way")
    with pytest.raises(FileExistsError):
        UnoserverDocToDocxConverter("127.0.0.1", 1).convert(str(source), str(blocker))


@pytest.mark.parametrize(("behaviour", "message"), [
    ("nothing", "Conversion produced no output for "),
    ("empty", "Conversion produced no output for "),
    ("fault", "Failed to convert "),
])
def test_failing_server(scripted, tmp_path, caplog, behaviour, message):
    server, converter = scripted(behaviour)
    source = tmp_path / "a.doc"
    source.write_bytes(b"x")
    output = tmp_path / "out"
    (output).mkdir()
    (output / "a.docx").write_bytes(b"earlier")
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(ConversionError, match=f"^{message}{re.escape(str(source))}") as caught:
            converter.convert(str(source), str(output))
    [(inpath, outpath, convert_to)] = server.calls
    assert (inpath, convert_to) == (str(source), "docx")
    assert re.fullmatch(r"\.tmp\.a\.[0-9a-f]{32}\.docx", os.path.basename(outpath))
    assert os.path.dirname(outpath) == str(output)
    if message.startswith("Conversion"):
        assert str(caught.value).endswith(f": {outpath}") and caught.value.__cause__ is None
    else:
        assert "Could not load document" in str(caught.value)
    assert hidden_files(output) == [] and (output / "a.docx").read_bytes() == b"earlier"
    deleted = [r.getMessage() for r in caplog.records if r.getMessage().startswith("Deleted")]
    assert deleted == ([f"Deleted temporary conversion output: {outpath}"] if behaviour == "empty" else [])


def test_unreachable_server(tmp_path):
    import unoserver.client

    source = tmp_path / "a.doc"
    source.write_bytes(b"x")
    converter = UnoserverDocToDocxConverter("127.0.0.1", 1)
    # The client retries a refused connection with pauses of its own; they are cut short here.
    with mock.patch.object(unoserver.client, "time", types.SimpleNamespace(sleep=lambda seconds: None)):
        with pytest.raises(ConversionError, match="Failed to convert .*Connection refused") as caught:
            converter.convert(str(source), str(tmp_path / "out"))
    assert isinstance(caught.value.__cause__, ConnectionRefusedError)
    assert (tmp_path / "out").is_dir() and hidden_files(tmp_path / "out") == []


def test_a_server_that_never_answers(scripted, tmp_path):
    server, _ = scripted("late", delay=1.5)
    converter = UnoserverDocToDocxConverter("127.0.0.1", server.port, conversion_timeout=0.3)
    source = tmp_path / "a.doc"
    source.write_bytes(b"x")
    started = time.monotonic()
    with pytest.raises(ConversionError, match="did not answer within 0.3 seconds") as caught:
        converter.convert(str(source), str(tmp_path))
    assert time.monotonic() - started < 1.4
    assert isinstance(caught.value.__cause__, TimeoutError)
    # The abandoned request removes what the server writes afterwards.
    deadline = time.monotonic() + 10
    while not server.calls or any(t.name == "unoserver-conversion" for t in threading.enumerate()):
        assert time.monotonic() < deadline
        time.sleep(0.05)
    assert hidden_files(tmp_path) == [] and not (tmp_path / "a.docx").exists()


def test_cleanup_failure_is_logged_and_the_conversion_error_raised(scripted, tmp_path, caplog):
    server, converter = scripted("empty")
    source = tmp_path / "a.doc"
    source.write_bytes(b"x")
    with mock.patch("os.remove", side_effect=PermissionError("denied")), caplog.at_level(logging.DEBUG, LOGGER):
        with pytest.raises(ConversionError, match="Conversion produced no output"):
            converter.convert(str(source), str(tmp_path))
    assert [r.levelname for r in caplog.records if r.getMessage().startswith("Failed to delete")] == ["WARNING"]


def test_concurrent_conversions_use_their_own_temporary_files(unoserver, doc_fixture, tmp_path):
    converter = UnoserverDocToDocxConverter(unoserver.host, unoserver.port)
    results, errors = [], []

    def run():
        try:
            results.append(converter.convert(str(doc_fixture), str(tmp_path)))
        except Exception as error:  # noqa: BLE001
            errors.append(error)

    threads = [threading.Thread(target=run) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == [] and results == [str(tmp_path / "report.docx")] * 2
    assert hidden_files(tmp_path) == []
    assert docx.Document(results[0]).paragraphs[0].text == "Quarterly report"
