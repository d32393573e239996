"""
Classification of regulation elements and the structural keys of each tagged element.
"""

from typing import Any

from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)


DOCUMENT_TAIL_STRUCTURES: frozenset = ...

def build_structural_tags(reg_structure: RegulationStructure, hier: HierarchyContext, amend: AmendmentState, expl: ExplanationState, is_amendment: bool, annex: AnnexState) -> dict[str, Any]:
    """
    The 24 structural keys of one element of the standard walk, read from its tag and the walk state.
    """
