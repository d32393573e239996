"""The indexer contract and the indexer package."""

from __future__ import annotations

import subprocess
import sys

import pytest

import vorn_tavrine.indexer as package
from vorn_tavrine.indexer import BaseIndexer
from vorn_tavrine.indexer.base_indexer import BaseIndexer as FromModule

OPERATIONS = ["index_file_chunks", "get_file_chunks", "delete_file_chunks", "index_chunks", "index_chunk",
              "get_chunk", "update_chunk", "update_chunk_metadata", "delete_chunk"]


def test_package_exports_the_contract_only() -> None:
    assert package.__all__ == ["BaseIndexer"] and BaseIndexer is FromModule
    assert sorted(BaseIndexer.__abstractmethods__) == sorted(OPERATIONS)
    assert [n for n in vars(BaseIndexer) if n in OPERATIONS] == OPERATIONS


def test_importing_the_package_loads_no_store_client() -> None:
    code = ("import sys, vorn_tavrine.indexer; "
            "print(any(m.split('.')[0] in {'chromadb', 'elasticsearch', 'opensearchpy'} for m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


@pytest.mark.parametrize("missing", OPERATIONS)
def test_every_operation_must_be_defined(missing: str) -> None:
    body = {name: (lambda self, *a, **k: None) for name in OPERATIONS if name != missing}
    partial = type("Partial", (BaseIndexer,), body)
    with pytest.raises(TypeError, match=missing):
        partial()
    complete = type("Complete", (BaseIndexer,), {**body, missing: lambda self, *a, **k: None})
    assert isinstance(complete(), BaseIndexer)
    with pytest.raises(TypeError):
        BaseIndexer()
