"""
Indonesian-regulation parsing: structure vocabulary, document models and metadata extraction.
"""

from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)


__all__: list = ['RegulationStructure']
