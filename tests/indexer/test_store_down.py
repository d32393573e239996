"""A store that goes down mid-test: its own OpenSearch node, stopped between calls
and started again on its data, and the Elasticsearch fake stopped likewise."""

from __future__ import annotations

import logging
from pathlib import Path

import pytest
from indexer_stores import chain, messages
from opensearchpy.exceptions import ConnectionError as OSConnectionError

from vorn_tavrine.indexer.fulltext import FulltextDBIndexer
from vorn_tavrine.indexer.vector import VectorDBIndexer

MODEL = {"model_id": "local/hash-8", "config": {"dimension": 8}}


@pytest.fixture
def node(spare_opensearch_node):
    return spare_opensearch_node


def test_opensearch_node_going_down_loses_nothing(node, caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.INFO)
    ft, vec = FulltextDBIndexer(), VectorDBIndexer()
    ft_opts = {"db_engine": "opensearch", "db_config": {"index_name": "ft", "url": node.url, "timeout": 5}}
    vec_opts = {"em_invoker_kwargs": MODEL, "db_engine": "opensearch",
                "db_config": {"index_name": "vec", "url": node.url, "timeout": 5}}
    assert ft.index_file_chunks(chain("f", 30), "f", **ft_opts)["total"] == 30
    assert vec.index_file_chunks(chain("f", 30), "f", **vec_opts)["total"] == 30

    node.stop()
    # Full-text writes retry connection failures, then raise; nothing was deleted first.
    with pytest.raises(OSConnectionError):
        ft.index_chunks(chain("f", 3), max_retries=1, **ft_opts)
    assert [m.split(":")[0] for m in messages(caplog, logging.WARNING)] == [
        "Attempt 1 for batch #1 failed", "Attempt 2 for batch #1 failed"]
    with pytest.raises(OSConnectionError):
        ft.index_file_chunks(chain("f", 2, start=50), "f", **ft_opts)
    with pytest.raises(OSConnectionError):
        ft.update_chunk(chain("f", 1)[0], **ft_opts)
    with pytest.raises(OSConnectionError):
        ft.delete_file_chunks("f", **ft_opts)
    # The vector indexer reports them.
    for result in (vec.index_file_chunks(chain("f", 2, start=50), "f", **vec_opts),
                   vec.index_chunks(chain("f", 2, start=50), **vec_opts),
                   vec.update_chunk(chain("f", 1)[0], **vec_opts),
                   vec.delete_file_chunks("f", **vec_opts),
                   vec.delete_chunk("f-1", "f", **vec_opts)):
        assert result["success"] is False and "Connection" in result["error_message"]
    with pytest.raises(OSConnectionError):
        vec.get_file_chunks("f", **vec_opts)

    node.launch(port=node.port).wait_ready()
    assert ft.get_file_chunks("f", size=100, **ft_opts)["pagination"]["total_chunks"] == 30
    assert vec.get_file_chunks("f", size=100, **vec_opts)["pagination"]["total_chunks"] == 30
    assert vec.get_chunk("f-1", "f", **vec_opts)["text"] == "text of f-1"


def test_elasticsearch_going_down(tmp_path: Path) -> None:
    from elasticsearch.exceptions import ConnectionError as ESConnectionError
    from servers.es_fake import FakeElasticsearch

    fake = FakeElasticsearch().start()
    opts = {"db_engine": "elasticsearch", "db_config": {"index_name": "ft", "url": fake.url, "timeout": 2}}
    ft, vec = FulltextDBIndexer(), VectorDBIndexer()
    ft.index_chunks(chain("f", 3), **opts)
    vec.index_chunks(chain("f", 3), em_invoker_kwargs=MODEL, **opts)
    fake.stop()
    with pytest.raises(ESConnectionError):
        ft.index_chunks(chain("f", 3), max_retries=0, **opts)
    result = vec.delete_file_chunks("f", em_invoker_kwargs=MODEL, **opts)
    assert result["success"] is False and "Connection error" in result["error_message"]
    with pytest.raises(ESConnectionError):
        VectorDBIndexer().index_chunks(chain("f", 1), em_invoker_kwargs=MODEL, **opts)  # building the store fails
