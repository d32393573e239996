"""Paging of `get_file_chunks` in both indexers, against a store that answers what a test tells it to."""

from __future__ import annotations

import json

import pytest
from capped import assert_survives, run_capped

# A store whose retrieve gives nothing and whose count is `ANSWER`; page 1 is
# asked, so both indexers make the count query.
_CHILD = """
import json
from unittest import mock
from vorn_tavrine.indexer.fulltext import FulltextDBIndexer
from vorn_tavrine.indexer.vector import VectorDBIndexer

class Capability:
    async def retrieve(self, filters=None, options=None):
        return []
    async def get_size(self, filters=None):
        return ANSWER

class Store:
    fulltext = Capability()
    async def get_size(self, filters=None):
        return ANSWER

out = {}
for name, ix, opts in [
    ("fulltext", FulltextDBIndexer(), {"db_engine": "x", "db_config": {"a": 1}}),
    ("vector", VectorDBIndexer(), {"em_invoker_kwargs": {}, "db_engine": "x", "db_config": {"a": 1}}),
]:
    with mock.patch.object(type(ix), "_get_or_create_datastore_instance", lambda *a: Store()):
        try:
            out[name] = ix.get_file_chunks("f", page=PAGE, size=SIZE, **opts)["pagination"]
        except Exception as e:
            out[name] = [type(e).__name__, str(e)]
print(json.dumps(out))
"""


def _page(answer: str, page: str = "1", size: str = "20") -> dict:
    code = _CHILD.replace("ANSWER", answer).replace("PAGE", page).replace("SIZE", size)
    result = run_capped(code, timeout=120)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    out = json.loads(result.stdout.splitlines()[-1])
    assert out["fulltext"] == out["vector"]
    return out["fulltext"]


@pytest.mark.parametrize("answer", ['"many"', "None", "3.5", "[41]"])
def test_a_count_that_is_no_number_is_a_type_error(answer):
    kind, message = _page(answer)
    assert kind == "TypeError" and "get_size" in message


@pytest.mark.parametrize(("answer", "page", "pages", "has_next"), [
    ("41", "1", 3, True), ("40", "1", 2, False), ("0", "1", 0, False), ("True", "1", 1, False),
])
def test_page_figures(answer, page, pages, has_next):
    assert _page(answer, page) == {"page": int(page), "size": 20, "total_chunks": json.loads(answer.lower()),
                                   "total_pages": pages, "has_next": has_next, "has_previous": True}


@pytest.mark.parametrize(("page", "size", "kind", "message"), [
    ("None", "20", "TypeError", "page must be an integer, not NoneType"),
    ("1", "None", "TypeError", "size must be an integer, not NoneType"),
    ("1.0", "20", "TypeError", "page must be an integer, not float"),
    ("None", "0", "ValueError", "size must be greater than 0"),
    ("2**62", "4", "OverflowError", "page * size is too large for a query offset"),
])
def test_arguments_are_checked_at_the_edge(page, size, kind, message):
    assert _page("41", page, size) == [kind, message]
