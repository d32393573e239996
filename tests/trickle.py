"""A loopback HTTP peer that never lets a per-read time-out expire.

``Trickle(head)`` listens on 127.0.0.1; for every request it reads the request
head, sends ``head`` at once (a status line and headers, whole or cut short),
then one byte every ``interval`` seconds until the client goes away or the
peer is closed. A client bounded only by its time-out per read waits for ever.
With an empty ``byte`` the peer sends ``head`` (a whole answer) and closes.
"""

from __future__ import annotations

import socket
import threading


class Trickle:
    def __init__(self, head: bytes, *, byte: bytes = b"a", interval: float = 0.2) -> None:
        self.head, self.byte, self.interval = head, byte, interval
        self.connections = 0
        self._closed = threading.Event()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path: str = "/") -> str:
        return f"http://127.0.0.1:{self.port}{path}"

    def _accept(self) -> None:
        while not self._closed.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn: socket.socket) -> None:
        with conn:
            try:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    request += chunk
                conn.sendall(self.head)
                while self.byte and not self._closed.wait(self.interval):
                    conn.sendall(self.byte)
            except OSError:
                return

    def close(self) -> None:
        self._closed.set()
        self._listener.close()

    def __enter__(self) -> Trickle:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

