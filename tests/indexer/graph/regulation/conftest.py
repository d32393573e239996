"""Fixtures of the regulation graph strategy tests: a recording Neo4j
capability on the session's Neo4j server and a namespace of each test's own,
emptied afterwards."""

from __future__ import annotations

import itertools

import pytest
from graph_helpers import REGULATION_FILE, RecordingCapability, cypher

from vorn_core.concurrency import syncify

_names = itertools.count()


@pytest.fixture(scope="session")
def graph_url(neo4j_url) -> str:
    return neo4j_url


@pytest.fixture
def graph(graph_url):
    capability = RecordingCapability(graph_url)
    yield capability
    syncify(capability.close)()


@pytest.fixture
def index(graph):
    name = f"ix{next(_names)}"
    yield name
    cypher(graph, "MATCH (n) WHERE n.index_name = $i OR n.index_name IS NULL DETACH DELETE n", i=name)


@pytest.fixture(scope="module")
def regulation_chunks():
    """The regulation chunker's chunks of the corpus regulation (skipped without the corpus)."""
    from corpus import require
    from regulation_texts import CORPUS

    path = require(CORPUS / REGULATION_FILE)
    from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    tagged = RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(path))))
    return IDRegulationChunker().chunk(tagged, file_id=REGULATION_FILE)
