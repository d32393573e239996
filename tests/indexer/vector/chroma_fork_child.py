"""Child of test_vector_db_indexer.py: a fresh process that first writes three
chunks through VectorDBIndexer into a Chroma folder, into the in-memory store
or nowhere, then has workers index three chunks each, and prints one JSON line
{worker: what its index_chunks gave, or the error it raised as "Type: text"}.

    python chroma_fork_child.py folder|memory|nothing

Workers: "fork:<target>" is a child made by os.fork (reported "hung" when it
gives nothing within 60 s, then killed); "spawn:<target>" and
"forkserver:<target>" are multiprocessing workers of those start methods.
Targets: "parent" (the parent's folder), "other" (a new folder), "memory".
"""

from __future__ import annotations

import json
import multiprocessing
import os
import select
import signal
import sys
import tempfile

MODEL = {"model_id": "local/hash-8", "config": {"dimension": 8}}


def index_three(folder: str | None, name: str) -> str:
    from indexer_stores import chain

    from vorn_tavrine.indexer.vector import VectorDBIndexer

    config = {"collection_name": name, **({"persist_directory": folder} if folder else {})}
    try:
        result = VectorDBIndexer().index_chunks(chain(name, 3), em_invoker_kwargs=MODEL, db_engine="chroma",
                                                db_config=config)
        return json.dumps(result)
    except Exception as exc:  # noqa: BLE001 - reported to the parent
        return f"{type(exc).__name__}: {exc}"


def in_forked_child(folder: str | None, name: str) -> str:
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        os.write(write_end, index_three(folder, name).encode())
        os._exit(0)
    os.close(write_end)
    try:
        if not select.select([read_end], [], [], 60)[0]:
            os.kill(pid, signal.SIGKILL)
            return "hung"
        with os.fdopen(read_end, "rb", closefd=False) as answer:
            return answer.read().decode()
    finally:
        os.close(read_end)
        os.waitpid(pid, 0)


def main(first: str) -> None:
    root = tempfile.mkdtemp()
    folders = {"parent": os.path.join(root, "parent"), "memory": None}
    if first != "nothing":
        print(index_three(folders["parent"] if first == "folder" else None, "parent-chunks"), file=sys.stderr)
    out = {}
    for n, target in enumerate(["parent", "other", "memory"]):
        folder = folders.get(target, os.path.join(root, f"fork-{n}"))
        out[f"fork:{target}"] = in_forked_child(folder, f"fork-{n}")
    for method in ("spawn", "forkserver"):
        with multiprocessing.get_context(method).Pool(1) as pool:
            out[f"{method}:other"] = pool.apply(index_three, (os.path.join(root, method), method))
    print(json.dumps(out))


if __name__ == "__main__":
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    main(sys.argv[1])
