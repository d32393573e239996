"""A unoserver conversion server (LibreOffice behind XML-RPC) on 127.0.0.1,
and a scripted XML-RPC peer for the answers a real server rarely gives.

The real server must run on an interpreter that can ``import uno``: Debian's
system ``python3`` with ``python3-uno``, not the project's virtual
environment. The unoserver package installed in the virtual environment is
copied, with its metadata, into a folder of its own that the system Python
gets on its path.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import threading
import xmlrpc.client
from pathlib import Path
from xmlrpc.server import SimpleXMLRPCServer

from servers.launching import free_port, wait_until_answers

SYSTEM_PYTHON = "/usr/bin/python3"
_START_TIMEOUT = 120.0


class ServerUnavailable(RuntimeError):
    pass


def _unoserver_on_path(home: Path) -> Path:
    import importlib.metadata

    import unoserver

    lib = home / "lib"
    lib.mkdir(parents=True, exist_ok=True)
    shutil.copytree(Path(unoserver.__file__).parent, lib / "unoserver", dirs_exist_ok=True)
    dist = importlib.metadata.distribution("unoserver")
    shutil.copytree(Path(dist._path), lib / Path(dist._path).name, dirs_exist_ok=True)  # type: ignore[attr-defined]
    return lib


class UnoServer:
    def __init__(self, home: Path) -> None:
        self.home = home
        self.host = "127.0.0.1"
        self.port = 0
        self.process: subprocess.Popen[bytes] | None = None

    def start(self) -> "UnoServer":
        if not Path(SYSTEM_PYTHON).exists() or shutil.which("soffice") is None:
            raise ServerUnavailable("LibreOffice or the system python3 is missing (see scripts/setup.sh)")
        check = subprocess.run([SYSTEM_PYTHON, "-c", "import uno"], capture_output=True)
        if check.returncode != 0:
            raise ServerUnavailable("the system python3 cannot import uno (Debian package python3-uno)")
        lib = _unoserver_on_path(self.home)
        self.port = free_port()
        uno_port = free_port()
        env = dict(os.environ, PYTHONPATH=str(lib), HOME=str(self.home))
        env.pop("VIRTUAL_ENV", None)
        log_path = self.home / "unoserver.log"
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(
                [SYSTEM_PYTHON, "-m", "unoserver.server", "--interface", self.host, "--port", str(self.port),
                 "--uno-interface", self.host, "--uno-port", str(uno_port),
                 "--user-installation", str(self.home / "profile")],
                stdout=log, stderr=subprocess.STDOUT, env=env, cwd=self.home, start_new_session=True,
            )
        proxy = xmlrpc.client.ServerProxy(f"http://{self.host}:{self.port}")

        def answers() -> bool:
            try:
                proxy.info()
                return True
            except (OSError, xmlrpc.client.Error):
                return False

        if wait_until_answers(self.process, answers, _START_TIMEOUT, 0.2):
            return self
        self.stop()
        raise ServerUnavailable("unoserver did not start:\n" + log_path.read_text(errors="replace"))

    def make_doc(self, text: str, path: Path) -> Path:
        """A DOC file written by the server's "MS Word 97" filter from a text."""
        from unoserver.client import UnoClient

        source = path.with_suffix(".source.txt")
        source.write_text(text)
        UnoClient(server=self.host, port=str(self.port)).convert(
            inpath=str(source), outpath=str(path), convert_to="doc", filtername="MS Word 97")
        source.unlink()
        return path

    def stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


class ScriptedUnoServer:
    """Speaks unoserver's XML-RPC API; ``behaviour`` decides what ``convert``
    does: "nothing" (returns without writing), "empty" (writes an empty
    file), "fault" (a server-side error), "hang" (never answers until
    closed), "late" (writes the file after ``delay`` seconds)."""

    def __init__(self, behaviour: str, delay: float = 0.0) -> None:
        from unoserver.client import API_VERSION

        self.behaviour, self.delay = behaviour, delay
        self.calls: list[tuple] = []
        self._release = threading.Event()
        self._server = SimpleXMLRPCServer(("127.0.0.1", 0), allow_none=True, logRequests=False)
        self._server.register_function(
            lambda: {"unoserver": "3.7", "api": API_VERSION, "import_filters": {}, "export_filters": {}}, "info")
        self._server.register_function(self._convert, "convert")
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def _convert(self, inpath, indata, outpath, convert_to, *rest):
        self.calls.append((inpath, outpath, convert_to))
        if self.behaviour == "empty":
            Path(outpath).write_bytes(b"")
        elif self.behaviour == "fault":
            raise RuntimeError(f"Could not load document {inpath}")
        elif self.behaviour in ("hang", "late"):
            self._release.wait(self.delay or 60)
            if self.behaviour == "late":
                Path(outpath).write_bytes(b"late output")
        return None

    def close(self) -> None:
        self._release.set()
        self._server.shutdown()
        self._server.server_close()
