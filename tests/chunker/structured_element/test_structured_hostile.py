"""Deeply nested values through the C++ walks: RecursionError, never a crash."""

from __future__ import annotations

import textwrap

import pytest
from capped import assert_survives, run_capped

CHILD = """
import sys
sys.setrecursionlimit({limit})
SOURCE = {{"source": "r.pdf", "source_type": "txt", "loaded_datetime": "2024-01-02 03:04:05"}}
deep = []
for _ in range({depth}):
    deep = [deep]
{setup}
try:
    {call}
except (RecursionError, MemoryError) as exc:
    print(type(exc).__name__, exc)
else:
    print("done")
"""

HOST_TABLE_CHUNKER = """
    from vorn_tavrine.chunker.structured_element import StructuredElementChunker
    class HostTableChunker:
        chunk_size, chunk_overlap, table_format = 10, 0, "markdown"
        def chunk(self, elements):
            return [{"text": "x", "structure": "table", "metadata": {**SOURCE, "file_id": "f"}}]
    item = {"text": "t", "structure": "table", "metadata": {**SOURCE, "raw_table": deep}}
"""
PIPELINE = """
    from vorn_tavrine.loader import PipelineLoader
    from vorn_tavrine.loader.txt.txt_loader import TXTLoader
    from vorn_datastore.cache.hybrid_cache import InMemoryHybridCache
    loader = TXTLoader()
    loader.options = deep
    pipeline = PipelineLoader(InMemoryHybridCache())
    pipeline.add_loader(loader)
"""


@pytest.mark.parametrize("limit", [1000, 10**8])  # a host may raise the limit beyond the C stack
@pytest.mark.parametrize(("setup", "call", "where"), [
    (HOST_TABLE_CHUNKER, "StructuredElementChunker(table_chunker=HostTableChunker()).chunk([item])",
     "while copying a value"),
    ("from vorn_tavrine.utils.file_utils import save_to_json", "save_to_json(deep, 'out', 'deep')",
     "while encoding a JSON object"),
    (PIPELINE, "pipeline._get_pipeline_loader_cache_key_prefix()", "while rendering a cache key"),
], ids=["structured-chunker-table-copy", "save-to-json", "pipeline-cache-key"])
def test_deep_nesting_raises_recursion_error(setup, call, where, limit, tmp_path):
    code = CHILD.format(limit=limit, depth=100_000, setup=textwrap.dedent(setup), call=call)
    result = run_capped(f"import os\nos.chdir({str(tmp_path)!r})\n" + code)
    assert_survives(result)
    out = result.stdout.strip()
    if limit > 1000 and "JSON" in where:
        # the indented text of so deep a value is larger than memory: either
        # error is Python's own
        assert out in (f"RecursionError maximum recursion depth exceeded {where}", "MemoryError"), result.stderr
    else:
        assert out == f"RecursionError maximum recursion depth exceeded {where}", result.stderr[-2000:]
