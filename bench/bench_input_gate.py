"""The input gate: the character-count validator against Python's incremental
UTF-8 decoder over the same chunks (an ASCII and a mixed multibyte text, and
the early stop on a file far over the limit), and the virus scanner streaming
a file to a ClamAV daemon (INSTREAM) against `clamdscan --stream`.

    PYTHONPATH=build/dev:platform:tests python bench/bench_input_gate.py [ascii_mb] [scan_mb]
"""

from __future__ import annotations

import codecs
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from vorn_tavrine.validator import CharacterCountValidator
from vorn_tavrine.validator.model import ValidatorInput

OUT = Path(__file__).resolve().parent / "out"
MB = 1024 * 1024


def write_text(path: Path, megabytes: int, unit: str) -> None:
    block = (unit * (MB // len(unit.encode()) + 1)).encode()[:MB]
    # Cut at a character boundary.
    while block and (block[-1] & 0xC0) == 0x80:
        block = block[:-1]
    while block and block[-1] >= 0xC0:
        block = block[:-1]
    with open(path, "wb") as f:
        for _ in range(megabytes):
            f.write(block)


def python_count(path: Path, chunk: int) -> int:
    decoder = codecs.getincrementaldecoder("utf-8")("strict")
    total = 0
    with open(path, "rb") as f:
        while data := f.read(chunk):
            total += len(decoder.decode(data))
    return total + len(decoder.decode(b"", final=True))


def timed(fn, repeats=1):
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        value = fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return value, best


def bench_characters(megabytes: int) -> None:
    OUT.mkdir(exist_ok=True)
    chunk = CharacterCountValidator.CHUNK_SIZE_BYTES
    for label, unit in (("ascii", "plain ascii text, "), ("mixed", "ascii é ß € 한 😀 ")):
        path = OUT / f"characters-{label}.txt"
        if not path.exists() or path.stat().st_size < megabytes * MB * 0.99:
            write_text(path, megabytes, unit)
        size = path.stat().st_size / MB
        validator = CharacterCountValidator(max_character_length=10**15)
        with ValidatorInput.from_path(path) as record:
            # Best of three, the first also bringing the file into the page cache.
            ours, t_ours = timed(lambda: validator.validate(record), 3)
        theirs, t_theirs = timed(lambda: python_count(path, chunk), 3)
        assert ours.params["character_count_input_character_count"] == theirs
        print(f"{label}: {size:.0f} MB, validator {size / t_ours:.0f} MB/s, Python's decoder {size / t_theirs:.0f} "
              f"MB/s ({t_theirs / t_ours:.1f}x)")
    path = OUT / "characters-ascii.txt"
    with ValidatorInput.from_path(path) as record:
        result, t = timed(lambda: CharacterCountValidator().validate(record))
    print(f"early stop: {path.stat().st_size / MB:.0f} MB file, default limit: failed={not result.is_valid}, "
          f"counted {result.params['character_count_input_character_count']} characters in {t * 1000:.2f} ms")


def bench_scanner(megabytes: int) -> None:
    from servers.clamav_daemon import ClamAVDaemon
    from vorn_tavrine.virus_scanner import ClamAVVirusScanner

    home = Path(tempfile.mkdtemp(prefix="bench-clamd-"))
    daemon = ClamAVDaemon(home, stream_max_length=(megabytes + 16) * MB).start()
    try:
        path = home / "scan.bin"
        with open(path, "wb") as f:
            block = bytes(range(256)) * 4096
            for _ in range(megabytes):
                f.write(block)
        scanner = ClamAVVirusScanner(daemon.host, daemon.port, timeout=600)
        _, t_ours = timed(lambda: scanner.scan(str(path)))
        clamdscan = shutil.which("clamdscan")
        if clamdscan:
            cmd = [clamdscan, f"--config-file={daemon.config}", "--stream", "--no-summary", str(path)]
            run, t_theirs = timed(lambda: subprocess.run(cmd, capture_output=True))
            print(f"scan: {megabytes} MB, scanner {megabytes / t_ours:.0f} MB/s, clamdscan --stream "
                  f"{megabytes / t_theirs:.0f} MB/s ({t_ours / t_theirs:.2f}x the time; exit {run.returncode})")
        else:
            print(f"scan: {megabytes} MB, scanner {megabytes / t_ours:.0f} MB/s (no clamdscan)")
    finally:
        daemon.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    bench_characters(int(sys.argv[1]) if len(sys.argv) > 1 else 1024)
    bench_scanner(int(sys.argv[2]) if len(sys.argv) > 2 else 100)
