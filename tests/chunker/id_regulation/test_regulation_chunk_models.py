"""The regulation chunk records."""

from __future__ import annotations

from vorn_tavrine.chunker.id_regulation.models import ChunkArticleMetadata, CitationData, ClauseData, RegulationChunk
from vorn_tavrine.parser.id_regulation.models import RODevizizozaVizezoMetadata
from vorn_tavrine.utils.id_regulation_constants import CitationType

LEADING = dict(chapter_number="1", chapter_title="UMUM", part_number=None, part_title=None, paragraph_number=None,
               paragraph_title=None, subparagraph_number=None, subparagraph_title=None, article_number="5", page=2,
               clauses=[ClauseData("1", "isi")], section_type="body")


def test_defaults_and_own_lists() -> None:
    a, b = ChunkArticleMetadata(**LEADING), ChunkArticleMetadata(*LEADING.values())
    assert a == b
    assert (a.amendment_item_number, a.operation, a.annex_number, a.citations, a.position) == (None, None, None, [], [])
    a.citations.append(CitationData(CitationType.INTRA, "Pasal 7", "7", None))
    assert b.citations == [] and a != b
    assert CitationData(CitationType.INTRA, "ayat (3)", None, "3").source_clause is None
    chunk = RegulationChunk("text", RODevizizozaVizezoMetadata(), b)
    assert chunk.sub_chunk_index is None
    assert chunk == RegulationChunk("text", RODevizizozaVizezoMetadata(), ChunkArticleMetadata(**LEADING))
    assert chunk != RegulationChunk("text", RODevizizozaVizezoMetadata(), ChunkArticleMetadata(**LEADING), 2)
