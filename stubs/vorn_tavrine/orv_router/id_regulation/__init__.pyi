"""Regulation chunker router."""

from vorn_tavrine.orv_router.id_regulation.id_regulation_chunker_router import (
    IDRegulationChunkerRouter as IDRegulationChunkerRouter
)


__all__: list = ['IDRegulationChunkerRouter']
