"""A ClamAV daemon (Debian's clamd) on 127.0.0.1 for the tests, and a scripted
peer that speaks the daemon's protocol for the answers a real daemon rarely
gives.

The daemon runs with a configuration of its own and a database folder that
holds only the test signatures below (no official databases, no freshclam):
``PATTERN_MARKER`` anywhere in a file matches the ``.ndb`` signature, and a
file holding exactly ``HASHED_FIXTURE`` matches the ``.hdb`` one.
"""

from __future__ import annotations

import hashlib
import shutil
import socket
import subprocess
import threading
from dataclasses import dataclass, field
from pathlib import Path

from servers.launching import answers_ping, free_port, stop_process, wait_until_answers

PATTERN_MARKER = b"VORN-TEST-SIGNATURE-7f3a9c"
PATTERN_SIGNATURE = "Vorn.Test.Pattern.UNOFFICIAL"
HASHED_FIXTURE = b"a fixture listed in the hash database\n"
HASH_SIGNATURE = "Vorn.Test.Hash.UNOFFICIAL"
STREAM_MAX_LENGTH = 1024 * 1024
_START_TIMEOUT = 30.0


class DaemonUnavailable(RuntimeError):
    pass


@dataclass
class ClamAVDaemon:
    home: Path
    port: int = 0
    stream_max_length: int = STREAM_MAX_LENGTH
    config: Path = field(init=False)
    process: subprocess.Popen[bytes] | None = None

    def __post_init__(self) -> None:
        self.config = self.home / "clamd.conf"

    @property
    def host(self) -> str:
        return "127.0.0.1"

    def start(self) -> "ClamAVDaemon":
        binary = shutil.which("clamd") or ("/usr/sbin/clamd" if Path("/usr/sbin/clamd").exists() else None)
        if binary is None:
            raise DaemonUnavailable("clamd is not installed (Debian package clamav-daemon, see scripts/setup.sh)")
        database = self.home / "db"
        database.mkdir(parents=True, exist_ok=True)
        (database / "vorn-test.ndb").write_text(f"Vorn.Test.Pattern:0:*:{PATTERN_MARKER.hex()}\n")
        digest = hashlib.md5(HASHED_FIXTURE).hexdigest()
        (database / "vorn-test.hdb").write_text(f"{digest}:{len(HASHED_FIXTURE)}:Vorn.Test.Hash\n")
        log_path = self.home / "clamd.out"
        for _attempt in range(3):
            self.port = free_port()
            self.config.write_text(
                "Foreground yes\n"
                f"TCPSocket {self.port}\n"
                "TCPAddr 127.0.0.1\n"
                f"DatabaseDirectory {database}\n"
                f"StreamMaxLength {self.stream_max_length}\n"
                f"PidFile {self.home / 'clamd.pid'}\n"
                "SelfCheck 0\n"
            )
            with open(log_path, "wb") as log:
                self.process = subprocess.Popen([binary, "-c", str(self.config)], stdout=log,
                                                stderr=subprocess.STDOUT)
            if wait_until_answers(self.process, lambda: answers_ping(self.port, b"zPING\0", b"PONG", 16),
                                  _START_TIMEOUT, 0.05):
                return self
            self.stop()
        raise DaemonUnavailable("clamd did not start:\n" + log_path.read_text(errors="replace"))

    def stop(self) -> None:
        if self.process is not None:
            stop_process(self.process, 10)


class ScriptedPeer:
    """Answers every request (after reading the command and, for INSTREAM,
    the chunks up to the zero-length one) with ``answer``; ``None`` means
    silence until the client gives up, ``b""`` a closed connection."""

    def __init__(self, answer: bytes | None) -> None:
        self.answer = answer
        self.commands: list[bytes] = []
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(8)
        self.port = self._sock.getsockname()[1]
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        while not self._stopped.is_set():
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with conn:
                try:
                    self._answer(conn)
                except OSError:
                    pass

    def _answer(self, conn: socket.socket) -> None:
        reader = conn.makefile("rb")
        command = b""
        while not command.endswith((b"\n", b"\0")):
            byte = reader.read(1)
            if not byte:
                return
            command += byte
        self.commands.append(command)
        if b"INSTREAM" in command:
            while True:
                size = int.from_bytes(reader.read(4), "big")
                if size == 0:
                    break
                reader.read(size)
        if self.answer is None:
            self._stopped.wait(30)
            return
        conn.sendall(self.answer)

    def close(self) -> None:
        self._stopped.set()
        self._sock.close()
