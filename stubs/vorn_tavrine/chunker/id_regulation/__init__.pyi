"""Indonesian-regulation chunking: the regulation chunker."""

from vorn_tavrine.chunker.id_regulation.id_regulation_chunker import (
    IDRegulationChunker as IDRegulationChunker
)


__all__: list = ['IDRegulationChunker']
