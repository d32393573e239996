"""The graph RAG indexers: the contract, the schema check, the LightRAG
indexer on a real LightRAG engine, the LlamaIndex indexer on a real
PropertyGraphIndex with the mock models, and the Graphiti indexer."""

from __future__ import annotations

import asyncio
import copy
import logging
import pickle

import cloudpickle
import numpy as np
import pytest

from vorn_tavrine.indexer import BaseIndexer
from vorn_tavrine.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
from vorn_tavrine.indexer.graph.utils.schema_validator import validate_kg_schema

OPS = ["index_file_chunks", "get_file_chunks", "delete_file_chunks", "index_chunks", "index_chunk", "get_chunk",
       "update_chunk", "update_chunk_metadata", "delete_chunk"]


def element(cid, text="Alice works at Acme in Jakarta.", fid="f1", **extra):
    meta = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2025-01-01T00:00:00", "chunk_id": cid,
            "file_id": fid, **extra}
    return {"text": text, "structure": "paragraph", "metadata": meta}


# --------------------------------------------------------------- contract --


def test_the_contract_adds_resolve_entities():
    body = {name: (lambda self, *a, **k: None) for name in OPS}
    with pytest.raises(TypeError, match="resolve_entities"):
        type("Partial", (BaseGraphRAGIndexer,), body)()

    class Full(BaseGraphRAGIndexer):
        locals().update(body)

        def resolve_entities(self):
            return super().resolve_entities()

    with pytest.raises(NotImplementedError) as err:
        Full().resolve_entities()
    assert str(err.value) == "" and isinstance(Full(), BaseIndexer)
    assert BaseGraphRAGIndexer.__doc__.startswith("Abstract base class for Graph RAG Indexer.")


# ----------------------------------------------------------- schema check --

SCHEMA = {"PERSON": ["WORKS_AT", "FOUNDED"], "ORGANIZATION": ["LOCATED_IN"]}


@pytest.mark.parametrize("schema,entities,relations,error,message", [
    ([], None, None, TypeError, "kg_validation_schema must be a dictionary"),
    (None, None, None, TypeError, "kg_validation_schema must be a dictionary"),
    ({}, None, None, ValueError, "kg_validation_schema cannot be empty"),
    ({1: []}, None, None, TypeError, "Entity type keys must be strings"),
    ({"PERSON": "WORKS_AT"}, None, None, TypeError, "Relationship values must be lists, got str for entity 'PERSON'"),
    ({"PERSON": {}}, None, None, TypeError, "Relationship values must be lists, got dict for entity 'PERSON'"),
    ({"PERSON": [{}]}, None, None, TypeError, "Relationship types must be strings, got dict in entity 'PERSON'"),
    ({"person": [], "LOCATION": ["X"]}, ["PERSON"], [], ValueError,
     "kg_validation_schema contains entity types not in allowed_entity_types: ['LOCATION', 'person']"),
    ({"A": ["R"], "B": ["R", "S"]}, None, ["S"], ValueError,
     "kg_validation_schema contains relation types not in allowed_relation_types: ['R']"),
    # The structural check covers the whole schema before any type comparison.
    ({"BAD": [], "PERSON": [1]}, [], None, TypeError, "Relationship types must be strings, got int in entity 'PERSON'"),
])
def test_schema_errors(schema, entities, relations, error, message):
    with pytest.raises(error) as err:
        validate_kg_schema(schema, allowed_entity_types=entities, allowed_relation_types=relations)
    assert str(err.value) == message


def test_valid_schemas_pass():
    validate_kg_schema(SCHEMA, ["PERSON", "ORGANIZATION", "LOCATION"], ["WORKS_AT", "FOUNDED", "LOCATED_IN"])
    validate_kg_schema(SCHEMA)
    validate_kg_schema({"PERSON": []}, ["PERSON"], [])


# --------------------------------------------------------------- LightRAG --


class _Bytes:
    def encode(self, text):
        return list(text.encode())

    def decode(self, tokens):
        return bytes(tokens).decode(errors="ignore")


@pytest.fixture
def light_rag_store(tmp_path):
    from lightrag.utils import EmbeddingFunc, Tokenizer

    from vorn_datastore.graph_data_store.light_rag_data_store import LightRAGDataStore

    prompts = []

    async def model(prompt, system_prompt=None, history_messages=(), **kwargs):
        prompts.append(prompt)
        return "<|COMPLETE|>"

    async def embed(texts):
        return np.array([[len(t) % 7 + 1.0, sum(map(ord, t)) % 13 + 1.0, 1.0] for t in texts])

    store = LightRAGDataStore(str(tmp_path), model, EmbeddingFunc(embedding_dim=3, max_token_size=8192, func=embed),
                              tokenizer=Tokenizer("bytes", _Bytes()))
    store.prompts = prompts
    return store


def _docs(store, ids):
    from lightrag.lightrag import always_get_an_event_loop

    return always_get_an_event_loop().run_until_complete(store.instance.doc_status.get_by_ids(ids))


def test_light_rag_indexes_replaces_and_deletes_files(light_rag_store):
    from vorn_tavrine.indexer.graph import LightRAGGraphRAGIndexer

    from lightrag.lightrag import always_get_an_event_loop

    ix = LightRAGGraphRAGIndexer(light_rag_store)
    result = ix.index_file_chunks([element("c1"), element("c2", text="Bob founded Beta.")], "f1", ignored=1)
    assert result == {"success": True, "error_message": "", "total": 2}
    assert [d["content_summary"] for d in _docs(light_rag_store, ["c1", "c2"])] == [
        "Alice works at Acme in Jakarta.", "Bob founded Beta."]
    recorded = always_get_an_event_loop().run_until_complete(light_rag_store.file_chunk_ids("f1"))
    assert recorded == ["c1", "c2"]

    # Indexing the file again replaces it: c2 is gone.
    assert ix.index_file_chunks([element("c1", text="Alice moved.")], "f1")["total"] == 1
    docs = _docs(light_rag_store, ["c1", "c2"])
    assert docs[1] is None and docs[0]["content_summary"] == "Alice moved."

    assert ix.delete_chunk("c1", "any") == {"success": True, "error_message": ""}
    assert _docs(light_rag_store, ["c1"]) == [None]
    ix.index_file_chunks([element("c3")], "f2")
    assert ix.delete_file_chunks("f2")["success"] and _docs(light_rag_store, ["c3"]) == [None]
    assert ix.resolve_entities() is None


def test_light_rag_bad_input_reaches_nothing(light_rag_store):
    from vorn_tavrine.indexer.graph import LightRAGGraphRAGIndexer

    ix = LightRAGGraphRAGIndexer(light_rag_store)
    assert ix.index_file_chunks([], "f1") == {"success": True, "error_message": "", "total": 0}
    no_id = element("c1")
    del no_id["metadata"]["chunk_id"]
    for bad in ([element("c0"), no_id], [{"text": "t"}], [{"text": "t", "metadata": {"chunk_id": "c"}}]):
        result = ix.index_file_chunks(bad, "f1")
        assert not result["success"] and result["total"] == 0
    assert _docs(light_rag_store, ["c0"]) == [None] and light_rag_store.prompts == []
    for name, args in [("get_file_chunks", ("f",)), ("index_chunks", ([],)), ("index_chunk", ({},)),
                       ("get_chunk", ("c", "f")), ("update_chunk", ({},)), ("update_chunk_metadata", ("c", "f", {}))]:
        with pytest.raises(NotImplementedError, match=rf"^{name}\(\) is not yet implemented for LightRAGGraphRAGIndexer\.$"):
            getattr(ix, name)(*args)


def test_light_rag_store_failures_are_results(light_rag_store):
    from vorn_tavrine.indexer.graph import LightRAGGraphRAGIndexer

    ix = LightRAGGraphRAGIndexer(light_rag_store)

    async def broken(*args):
        raise RuntimeError("graph down")

    light_rag_store.map_file_id_to_chunk_ids_using_graph = broken
    result = ix.index_file_chunks([element("c1")], "f1")
    assert not result["success"] and result["error_message"].startswith("graph down")
    assert "already deleted" in result["error_message"]
    light_rag_store.delete = broken
    assert ix.delete_chunk("c1", "f1") == {"success": False, "error_message": "graph down"}


@pytest.mark.parametrize("dumps", [pickle.dumps, cloudpickle.dumps], ids=["pickle", "cloudpickle"])
def test_light_rag_indexer_on_an_engine_that_does_not_pickle_says_so(light_rag_store, dumps):
    from vorn_tavrine.indexer.graph import LightRAGGraphRAGIndexer

    ix = LightRAGGraphRAGIndexer(light_rag_store)
    with pytest.raises(TypeError) as raised:
        dumps(ix)
    assert str(raised.value) == (
        "LightRAGGraphRAGIndexer cannot be pickled: its graph store, a LightRAGDataStore, holds a LightRAG engine, "
        "which does not pickle (its storages hold locks). Build the store and the indexer in each worker, or give "
        "the store's class a __reduce__ that rebuilds it from its settings.")
    # A shallow copy pickles nothing: it shares the store.
    assert vars(copy.copy(ix)) == vars(ix) and copy.copy(ix)._graph_store is light_rag_store


# ------------------------------------------------------------- LlamaIndex --


@pytest.fixture
def mock_models():
    from llama_index.core.embeddings import MockEmbedding
    from llama_index.core.llms import MockLLM

    return MockLLM(), MockEmbedding(embed_dim=8)


def test_llama_index_extractor_choice(mock_models, caplog):
    from llama_index.core.indices.property_graph import DynamicLLMPathExtractor, SchemaLLMPathExtractor

    from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexSimpleGraphRAGDataStore
    from vorn_tavrine.indexer.graph import LlamaIndexGraphRAGIndexer

    store = LlamaIndexSimpleGraphRAGDataStore(*mock_models)
    with caplog.at_level(logging.WARNING):
        ix = LlamaIndexGraphRAGIndexer(store, allowed_relation_types=["R"], strict_mode=True, num_workers=1)
    assert ix._strict_mode is False and "Falling back to non-strict mode." in caplog.text
    kinds = [type(e) for e in ix._index._kg_extractors]
    assert kinds[1] is DynamicLLMPathExtractor
    strict = LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["PERSON"], strict_mode=True, num_workers=1)
    assert strict._strict_mode and type(strict._index._kg_extractors[1]) is SchemaLLMPathExtractor
    with pytest.raises(ValueError, match="cannot be empty"):
        LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["PERSON"], kg_validation_schema={}, strict_mode=True)
    with pytest.raises(ValueError, match=r"\['ORG'\]"):
        LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["PERSON"], kg_validation_schema={"ORG": []},
                                  strict_mode=True)
    # Outside strict mode a malformed schema is neither checked nor used.
    LlamaIndexGraphRAGIndexer(store, kg_validation_schema={"X": "not a list"}, num_workers=1)


def test_llama_index_indexer_travels_with_its_store_and_options(mock_models):
    from llama_index.core.indices.property_graph import ImplicitPathExtractor, SchemaLLMPathExtractor

    from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexSimpleGraphRAGDataStore
    from vorn_tavrine.indexer.graph import LlamaIndexGraphRAGIndexer

    store = LlamaIndexSimpleGraphRAGDataStore(*mock_models)
    ix = LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["PERSON"], strict_mode=True, num_workers=1,
                                   show_progress=False)
    ix.index_file_chunks([element("c1")], "f1")
    for dumps in (pickle.dumps, cloudpickle.dumps):
        other = pickle.loads(dumps(ix))
        # The index is opened again over the store that travelled, not over a copy of its own.
        assert other._index.property_graph_store is other._graph_store is not store
        assert other._strict_mode and [type(e) for e in other._index._kg_extractors] == [
            ImplicitPathExtractor, SchemaLLMPathExtractor]
        assert other._index._llm is other._graph_store.llm
        assert other.index_file_chunks([element("c2", text="Bob founded Beta.")], "f2")["success"]
        assert sorted(n.text for n in other._graph_store.graph.nodes.values() if getattr(n, "text", None)) == [
            "Alice works at Acme in Jakarta.", "Bob founded Beta."]
    assert len([n for n in store.graph.nodes.values() if getattr(n, "text", None)]) == 1
    assert copy.copy(ix)._index is ix._index  # a shallow copy shares the open index


def test_llama_index_inserts_into_a_real_property_graph(mock_models):
    from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexSimpleGraphRAGDataStore
    from vorn_tavrine.indexer.graph import LlamaIndexGraphRAGIndexer

    store = LlamaIndexSimpleGraphRAGDataStore(*mock_models)
    ix = LlamaIndexGraphRAGIndexer(store, num_workers=1)
    result = ix.index_file_chunks([element("c1"), element("c2", text="Bob founded Beta.")], "f1")
    assert result == {"success": True, "error_message": "", "total": 2}
    chunks = [n for n in store.graph.nodes.values() if getattr(n, "text", None)]
    assert sorted(n.text for n in chunks) == ["Alice works at Acme in Jakarta.", "Bob founded Beta."]
    assert all("chunk_id" not in n.properties for n in chunks)
    assert len(store.graph.nodes) > 2  # what the extractors found beside the chunks
    # The plain store keeps no file id on its nodes: a second call adds a second set.
    ix.index_file_chunks([element("c1")], "f1")
    assert len([n for n in store.graph.nodes.values() if getattr(n, "text", None)]) == 3
    assert ix.index_file_chunks([], "f1") == {"success": True, "error_message": "", "total": 0}
    bad = ix.index_file_chunks([{"text": "t"}], "f1")
    assert not bad["success"] and bad["total"] == 0
    with pytest.raises(NotImplementedError, match=r"^get_file_chunks\(\) is not yet implemented for "
                                                 r"LlamaIndexGraphRAGIndexer\.$"):
        ix.get_file_chunks("f1")


def test_llama_index_neo4j_kind_keeps_flat_metadata_and_replaces_files(mock_models, spare_neo4j_node):
    from llama_index.core.indices.property_graph import ImplicitPathExtractor
    from servers.neo4j_node import has_apoc

    from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexNeo4jGraphRAGDataStore
    from vorn_tavrine.indexer.graph import LlamaIndexGraphRAGIndexer
    from vorn_tavrine.model.element import Element

    if not has_apoc():
        pytest.skip("APOC Core could not be fetched for the Neo4j test server")
    llm, embed = mock_models
    store = LlamaIndexNeo4jGraphRAGDataStore(llm, spare_neo4j_node.url, embed_model=embed)
    # The mock model's free extraction names entities without labels, which Neo4j refuses.
    ix = LlamaIndexGraphRAGIndexer(store, kg_extractors=[ImplicitPathExtractor()])
    nodes = ix._create_text_nodes(
        [Element.from_dict(element("c1", media=[1], nested={"a": 1}, parent_chunk=None, order=3))], document_id="f1")
    meta = nodes[0].metadata
    assert list(meta)[:2] == ["structure", "document_id"] and meta["document_id"] == "f1"
    assert meta["chunk_id"] == "c1" and meta["order"] == 3 and meta["parent_chunk"] is None
    assert "media" not in meta and "nested" not in meta
    assert ix._create_text_nodes([Element.from_dict(element("c1"))], include_metadata=False)[0].metadata == {}

    def chunks():
        rows = store.structured_query("MATCH (c:Chunk) RETURN c.chunk_id AS c, c.text AS t ORDER BY c")
        return [(r["c"], r["t"]) for r in rows]

    assert ix.index_file_chunks([element("c1"), element("c2", text="Bob.")], "f1") == {
        "success": True, "error_message": "", "total": 2}
    ix.index_file_chunks([element("c9", text="Other file.")], "f2")
    # Indexing f1 again replaces its chunks and leaves f2's.
    ix.index_file_chunks([element("c3", text="Only this.")], "f1")
    assert chunks() == [("c3", "Only this."), ("c9", "Other file.")]
    assert ix.delete_file_chunks("f1") == {"success": True, "error_message": ""}
    assert chunks() == [("c9", "Other file.")]
    # The driver does not pickle: the indexer says so rather than failing deep in the store.
    for dumps in (pickle.dumps, cloudpickle.dumps):
        with pytest.raises(TypeError) as raised:
            dumps(ix)
        assert str(raised.value) == (
            "LlamaIndexGraphRAGIndexer cannot be pickled: its graph store, a LlamaIndexNeo4jGraphRAGDataStore, holds "
            "a live Neo4j driver, which does not pickle. Build the store and the indexer in each worker.")
    assert copy.copy(ix)._graph_store is store


def test_llama_index_delete_on_the_plain_store_says_it_could_not(mock_models):
    from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexSimpleGraphRAGDataStore
    from vorn_tavrine.indexer.graph import LlamaIndexGraphRAGIndexer

    def texts(store):
        return sorted(n.text for n in store.graph.nodes.values() if getattr(n, "text", None))

    store = LlamaIndexSimpleGraphRAGDataStore(*mock_models)
    ix = LlamaIndexGraphRAGIndexer(store, num_workers=1)
    ix.index_file_chunks([element("c1"), element("c2", text="Bob founded Beta.")], "f1")
    before = len(store.graph.nodes)
    result = ix.delete_file_chunks("f1")
    assert result["success"] is False
    assert result["error_message"] == (
        "The nodes of file_id='f1' cannot be deleted from a LlamaIndexSimpleGraphRAGDataStore: the nodes this "
        "indexer writes there carry no file id, so the store cannot find them (only a "
        "LlamaIndexNeo4jGraphRAGDataStore keeps it)")
    assert len(store.graph.nodes) == before

    # A host whose text nodes carry the file id has them deleted by the same store.
    class Tagging(LlamaIndexGraphRAGIndexer):
        def _create_text_nodes(self, elements, include_metadata=True, document_id=None, chunk_id=None, **kwargs):
            nodes = super()._create_text_nodes(elements, include_metadata, document_id, chunk_id, **kwargs)
            for node in nodes:
                node.metadata["document_id"] = document_id
            return nodes

    tagged = LlamaIndexSimpleGraphRAGDataStore(*mock_models)
    host = Tagging(tagged, num_workers=1)
    host.index_file_chunks([element("c1")], "f1")
    host.index_file_chunks([element("c9", text="Bob founded Beta.", fid="f2")], "f2")
    assert host.delete_file_chunks("f1") == {"success": True, "error_message": ""}
    assert texts(tagged) == ["Bob founded Beta."]


def test_llama_index_delete_inside_a_running_loop_is_a_failure(mock_models):
    from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexSimpleGraphRAGDataStore
    from vorn_tavrine.indexer.graph import LlamaIndexGraphRAGIndexer

    ix = LlamaIndexGraphRAGIndexer(LlamaIndexSimpleGraphRAGDataStore(*mock_models), num_workers=1)

    async def inside():
        return ix.delete_file_chunks("f1")

    result = asyncio.run(inside())
    assert result["success"] is False and "running" in result["error_message"]


# ---------------------------------------------------------------- Graphiti --


@pytest.fixture
def graphiti_store():
    from vorn_datastore.graph_data_store.graphiti_data_store import InMemoryGraphitiGraphRAGDataStore

    return InMemoryGraphitiGraphRAGDataStore("ns")


def test_graphiti_index_replace_and_delete(graphiti_store, caplog):
    from vorn_tavrine.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer

    ix = GraphitiGraphRAGIndexer(graphiti_store)
    assert ix.index([element("c1"), element("c2", fid="other")], document_id="f1")["total"] == 2
    assert {e["document_id"] for e in graphiti_store.episodes.values()} == {"f1"}
    assert ix.index_file_chunks([element("c3")], "f1")["total"] == 1
    assert list(graphiti_store.episodes) == ["c3"]
    result = ix.index_chunks([element("a1", fid="A"), element("b1", fid="B"), element("a2", fid="A")])
    assert result["total"] == 3 and list(graphiti_store.episodes) == ["c3", "a1", "a2", "b1"]
    assert ix.index_chunk(element("a3", fid="A")) == {"success": True, "error_message": "", "chunk_id": "a3"}
    assert ix.delete(chunk_id="a1")["success"] and "a1" not in graphiti_store.episodes
    assert ix.delete(file_id="A")["success"] and list(graphiti_store.episodes) == ["c3", "b1"]
    with caplog.at_level(logging.WARNING):
        assert ix.delete(entity_id="E")["error_message"] == (
            "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead.")
    assert "entity_id=E" in caplog.text


def test_graphiti_bad_input(graphiti_store):
    from vorn_tavrine.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer

    for name in (None, ""):
        graphiti_store.index_name = name
        with pytest.raises(ValueError, match="requires graph_store.index_name"):
            GraphitiGraphRAGIndexer(graphiti_store)
    graphiti_store.index_name = "ns"
    ix = GraphitiGraphRAGIndexer(graphiti_store)
    with pytest.raises(ValueError, match="Missing required keyword argument: 'file_id' or 'document_id'"):
        ix.index([element("c1")])
    nothing = {"success": True, "error_message": "", "total": 0}
    for empty in (None, []):
        assert ix.index(empty, file_id="f0") == ix.index_file_chunks(empty, "f0") == ix.index_chunks(empty) == nothing
    no_id = element("c2")
    del no_id["metadata"]["chunk_id"]
    ix.index_file_chunks([element("keep")], "f1")
    assert ix.index_file_chunks([element("c1"), no_id], "f1")["error_message"] == (
        "Element must have metadata with 'chunk_id' field")
    assert list(graphiti_store.episodes) == ["keep"]
    no_file = element("c3")
    del no_file["metadata"]["file_id"]
    assert ix.index_chunks([element("c1"), no_file])["error_message"] == (
        "Each element must have metadata with 'file_id' field")
    with pytest.raises(ValueError, match="Element must have metadata with 'file_id' field"):
        ix.index_chunk(no_file)
    with pytest.raises(ValueError, match="Must provide exactly one"):
        ix.delete()
    with pytest.raises(ValueError, match="Cannot provide multiple"):
        ix.delete(file_id="", chunk_id="c")
    assert ix.delete(file_id="") == {"success": True, "error_message": ""}
    for name in ("get_file_chunks", "get_chunk", "update_chunk", "update_chunk_metadata"):
        with pytest.raises(NotImplementedError, match="GraphitiGraphRAGIndexer"):
            getattr(ix, name)(*(["x"] * {"get_file_chunks": 1, "get_chunk": 2, "update_chunk": 1,
                                         "update_chunk_metadata": 3}[name]))


def test_the_package_exports_three_indexers():
    import vorn_tavrine.indexer.graph as package

    assert package.__all__ == ["GraphIndexer", "LightRAGGraphRAGIndexer", "LlamaIndexGraphRAGIndexer"]
    assert not hasattr(package, "GraphitiGraphRAGIndexer") and not hasattr(package, "BaseGraphRAGIndexer")


def test_graphiti_store_failures_are_results(graphiti_store):
    from vorn_tavrine.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer

    ix = GraphitiGraphRAGIndexer(graphiti_store)
    ix.index_file_chunks([element("c1")], "f1")
    assert ix.index_file_chunks([], "f1")["total"] == 0 and list(graphiti_store.episodes) == ["c1"]

    async def broken(*args, **kwargs):
        raise RuntimeError("store down")

    graphiti_store.insert = broken
    replaced = ix.index_file_chunks([element("c2")], "f1")
    assert not replaced["success"] and "already deleted" in replaced["error_message"]
    assert ix.index_chunk(element("c3")) == {"success": False, "error_message": "store down", "chunk_id": None}
    graphiti_store.delete_by_chunk_id = broken
    assert ix.delete_chunk("c1", "f1", x=1) == {"success": False, "error_message": "store down"}
    assert ix.delete(chunk_id="c1") == {"success": False, "error_message": "store down"}
    ix.delete_file_chunks = lambda file_id: (_ for _ in ()).throw(ValueError("refused"))
    assert ix.delete(file_id="f1") == {"success": False, "error_message": "refused"}
