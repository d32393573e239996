"""Text loader on sources that are not regular files, and the interpreter lock."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import time

import pytest
from capped import assert_survives, run_capped

from vorn_tavrine.loader.txt.txt_loader import TXTLoader

F_SETLEASE = 1024  # Linux fcntl command, not exposed by the fcntl module


@pytest.mark.parametrize(("make", "kind"), [
    (lambda d: os.mkfifo(d / "pipe") or d / "pipe", "a FIFO"),  # no writer: opening it would block forever
    (lambda d: "/dev/zero", "a character device"),  # never ends
    (lambda d: "/dev/null", "a character device"),
], ids=["fifo-without-writer", "dev-zero", "dev-null"])
def test_a_source_that_is_not_a_regular_file_is_refused_before_it_is_opened(make, kind, tmp_path):
    source = str(make(tmp_path))
    result = run_capped(f"""
        import logging
        logging.basicConfig(level=logging.INFO, format="%(message)s")
        from vorn_tavrine.loader.txt.txt_loader import TXTLoader
        print(TXTLoader().is_text_file({source!r}))
        try:
            TXTLoader().load({source!r})
        except ValueError as exc:
            print("ValueError", exc)
    """, timeout=30)
    assert_survives(result)
    assert result.stdout.splitlines() == ["False", "ValueError File is not a text file."]
    assert f"is not readable as text: Not a regular file: {source!r} is {kind}." in result.stderr


def test_the_probe_and_the_load_release_the_interpreter_lock_while_they_wait(tmp_path):
    """A write lease held by another process makes our open wait until the
    lease is given up; meanwhile other threads must run."""
    path = tmp_path / "leased.txt"
    path.write_text("one\ntwo\n")
    holder = subprocess.Popen([sys.executable, "-c", f"""
import fcntl, os, signal, sys
signal.signal(signal.SIGIO, signal.SIG_IGN)
for line in sys.stdin:
    fd = os.open({str(path)!r}, os.O_WRONLY)
    fcntl.fcntl(fd, {F_SETLEASE}, fcntl.F_WRLCK)
    print("held", flush=True)
    sys.stdin.readline()
    fcntl.fcntl(fd, {F_SETLEASE}, fcntl.F_UNLCK)
    os.close(fd)
    print("released", flush=True)
"""], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def tell(line: str) -> str:
        holder.stdin.write("\n")
        holder.stdin.flush()
        return holder.stdout.readline().strip()

    try:
        for call, expected in ((lambda: TXTLoader().is_text_file(str(path)), True),
                               (lambda: len(TXTLoader().load(str(path))), 2)):
            assert tell("take") == "held"
            results = []
            worker = threading.Thread(target=lambda: results.append(call()))
            worker.start()
            # These steps need the interpreter lock while the worker waits in open.
            ran = 0
            for _ in range(20):
                time.sleep(0.01)
                ran += 1
            waiting = worker.is_alive()
            assert tell("give up") == "released"
            worker.join(timeout=60)
            assert ran == 20 and waiting, "the worker finished before the lease was given up"
            assert results == [expected]
    finally:
        holder.kill()
        holder.wait()
