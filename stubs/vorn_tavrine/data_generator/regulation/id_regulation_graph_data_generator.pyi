"""
The regulation graph data generator: graph nodes and edges for every chunk of one Indonesian regulation, written into the chunk metadata, without a language model.
"""

from typing import Any

import vorn_tavrine.data_generator.base_data_generator
from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.utils.id_regulation_constants import (
    AmendmentOperation as AmendmentOperation,
    NodeLabel as NodeLabel,
    RegulationStructure as RegulationStructure,
    RelationType as RelationType,
    VersionType as VersionType
)
from vorn_tavrine.utils.id_regulation_legacy_metadata import (
    read_amends_regulations as read_amends_regulations
)
from vorn_tavrine.utils.id_regulation_utils import (
    parse_roman_numeral as parse_roman_numeral
)


OWNED_RELATION_TYPES: frozenset = ...

class IDRegulationGraphDataGenerator(vorn_tavrine.data_generator.base_data_generator.BaseDataGenerator):
    """
    Maps the chunks of one Indonesian regulation to graph nodes and edges in their metadata "nodes" and "edges": the regulation, its hierarchy, articles and versions, clauses, citations, amendments (a new version of the amended article, or of the clauses an item changes below it), explanations, concepts and obligations, each chunk's Chunk node and its MENTIONS manifest. Nodes and structural edges are deduplicated across the call.
    """

    def __init__(self) -> None:
        """Creates the generator and its logger; it has no settings."""

    def generate(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        New chunk mappings, in input order, whose metadata carries the chunk's graph "nodes" and "edges"; keyword arguments are ignored.
        """
