"""Child of tests/test_first_use_threads.py: runs work in threads that a
barrier releases together, in a fresh interpreter, before any module of the
package is imported, and prints what each thread gave as one JSON line.

    python first_use_child.py roads N        N threads, each running one road on a corpus file
    python first_use_child.py serial         each road once, one after the other
    python first_use_child.py import M...    one thread per module path M, each importing it
    python first_use_child.py import-after M...   the same after `import vorn_tavrine`
    python first_use_child.py import-when M[@P]...   one thread per module path M, a path written M@P
                                             imported once P is in sys.modules (another thread has
                                             begun it); the threads hand the GIL on every 0.1 ms
    python first_use_child.py html N PAGE    N threads, each loading PAGE with HTMLFlatLoader
    python first_use_child.py reimport      a module imported again while another thread calls one of its
                                             functions; what the call gave

A thread's result is its road's output made independent of the run (random ids
and load times replaced by their order of appearance), or the error it raised.
"""

from __future__ import annotations

import hashlib
import json
import re
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from corpus import CORPUS  # noqa: E402

# Each road and the corpus file it runs on.
FILES = {
    "pdf": CORPUS / "pdf" / "hello_structure.pdf",
    "docx": CORPUS / "docx" / "blk-paras-and-tables.docx",
    "csv": CORPUS / "csv" / "538-state-of-the-polls-2024_2024_polls.csv",
    "html": CORPUS / "html" / "table-style-attributes.html",
    "regulation": CORPUS / "regulation" / "UU-2-1984-perhitungan-anggaran-negara.pdf",
}
ROADS = list(FILES)

# Random ids (uuid4 text, hex digests) and times that differ between runs.
_VARYING = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|\b[0-9a-f]{32,64}\b"
                      r"|\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(?:\.\d+)?")


def _stable(value) -> str:
    """The JSON of `value` with every varying id or time replaced by its order of appearance."""
    seen: dict[str, str] = {}
    text = json.dumps(value, ensure_ascii=False, sort_keys=True, default=repr)
    text = _VARYING.sub(lambda m: seen.setdefault(m.group(0), f"<{len(seen)}>"), text)
    return f"{len(value) if isinstance(value, list) else 1}:{hashlib.sha256(text.encode()).hexdigest()[:24]}"


def road(kind: str) -> str:
    """The road of `kind` on its file; each road imports its own loader first, so that the threads' first
    imports differ."""
    path = str(FILES[kind])
    if kind == "regulation":
        from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo
        from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
    if kind in ("pdf", "regulation"):
        from vorn_tavrine.loader.pdf import PyMuPDFLoader
        from vorn_tavrine.parser.document import PDFParser

        parsed = PDFParser().parse(PyMuPDFLoader().load(path))
        if kind == "regulation":
            return _stable(IDRegulationChunker().chunk(RODevizizozaVizezo().parse(parsed), file_id="regulation"))
        from vorn_tavrine.chunker.structured_element import StructuredElementChunker

        return _stable(StructuredElementChunker().chunk(parsed))
    if kind == "docx":
        from vorn_tavrine.loader.docx import PythonDOCXLoader
        from vorn_tavrine.parser.document import DOCXParser
        from vorn_tavrine.chunker.structured_element import StructuredElementChunker

        return _stable(StructuredElementChunker().chunk(DOCXParser().parse(PythonDOCXLoader().load(path))))
    if kind == "csv":
        from vorn_tavrine.loader.csv import PandasLoader
        from vorn_tavrine.chunker.structured_element import StructuredElementChunker

        return _stable(StructuredElementChunker().chunk(PandasLoader().load(path)))
    from vorn_tavrine.loader.html import HTMLFlatLoader
    from vorn_tavrine.parser.html import HTMLFlatParser
    from vorn_tavrine.chunker.structured_element import StructuredElementChunker

    return _stable(StructuredElementChunker().chunk(HTMLFlatParser().parse(HTMLFlatLoader().load(path))))


def together(tasks: list) -> list[str]:
    """Runs each task in a thread of its own, all released at once; what each gave or raised."""
    barrier = threading.Barrier(len(tasks))
    results: list = [None] * len(tasks)

    def run(i: int) -> None:
        barrier.wait()
        try:
            results[i] = tasks[i]()
        except BaseException as error:  # noqa: BLE001 - the error is the result
            results[i] = f"{type(error).__name__}: {error}"

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(tasks))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def _importer(name: str):
    def run() -> str:
        module, _, begun = name.partition("@")
        while begun and begun not in sys.modules:
            pass
        __import__(module)
        return "imported"
    return run


def reimported_module_read() -> str:
    """Imports a module of the package again after dropping it from sys.modules; the old module's last
    reference goes as the new one's initialisation starts, and what that runs (a finaliser) lets another
    thread call a function of the module, which reads the module at call time. The finaliser waits until
    that call is done or waits for the module's import."""
    import importlib
    import importlib._bootstrap as bootstrap
    import time

    name = "vorn_tavrine.utils.graph_namespace_utils"
    module = importlib.import_module(name)
    build = module.build_namespaced_id
    started, done = threading.Event(), threading.Event()
    result: list[str] = []

    class LastReference:
        def __del__(self) -> None:
            started.set()
            for _ in range(10_000):
                if done.is_set() or bootstrap._blocking_on.get(reader.ident) is not None:
                    break
                time.sleep(0.001)

    def read() -> None:
        started.wait()
        try:
            result.append(build("x", "idx"))
        except Exception as error:  # noqa: BLE001 - the error is the result
            result.append(f"{type(error).__name__}: {error}")
        done.set()

    reader = threading.Thread(target=read)
    reader.start()
    module._last_reference = LastReference()
    del sys.modules[name]
    delattr(sys.modules[name.rpartition(".")[0]], name.rpartition(".")[2])
    del module
    importlib.import_module(name)
    started.set()
    reader.join()
    return result[0]


def main(argv: list[str]) -> object:
    mode, rest = argv[0], argv[1:]
    if mode == "serial":
        return {kind: road(kind) for kind in ROADS}
    if mode == "roads":
        kinds = [ROADS[i % len(ROADS)] for i in range(int(rest[0]))]
        return [[kind, out] for kind, out in zip(kinds, together([lambda k=kind: road(k) for kind in kinds]))]
    if mode in ("import", "import-after", "import-when"):
        if mode == "import-after":
            import vorn_tavrine  # noqa: F401
        if mode == "import-when":
            sys.setswitchinterval(1e-4)
        return together([_importer(name) for name in rest])
    if mode == "html":
        def load() -> str:
            from vorn_tavrine.loader.html import HTMLFlatLoader
            return _stable(HTMLFlatLoader().load(rest[1]))
        return together([load] * int(rest[0]))
    if mode == "reimport":
        return reimported_module_read()
    raise SystemExit(f"unknown mode {mode}")


if __name__ == "__main__":
    print(json.dumps(main(sys.argv[1:])))
