"""
Classification of regulation elements and the structural keys of each tagged element.
"""

import re
from typing import Any

from vorn_tavrine.parser.id_regulation.parser_utils import (
    extract_amendment_group_subject as extract_amendment_group_subject,
    extract_amendment_target as extract_amendment_target,
    is_enactment_tail_start as is_enactment_tail_start,
    is_tetap_only as is_tetap_only,
    match_amendment_group_header as match_amendment_group_header,
    match_explanation_article as match_explanation_article,
    num_to_str as num_to_str
)
from vorn_tavrine.parser.id_regulation.states import (
    AmendmentState as AmendmentState,
    AnnexState as AnnexState,
    DecisionState as DecisionState,
    ExplanationState as ExplanationState,
    HierarchyContext as HierarchyContext,
    InstructionState as InstructionState,
    PointState as PointState,
    clear_amendment_item_context as clear_amendment_item_context,
    is_collecting_title as is_collecting_title,
    reset_paragraph as reset_paragraph,
    reset_subparagraph as reset_subparagraph,
    stop_title_collection as stop_title_collection
)
import vorn_tavrine.utils.id_regulation_constants
from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)
from vorn_tavrine.utils.id_regulation_utils import (
    is_meaningful_title as is_meaningful_title,
    match_ordinal_header_re as match_ordinal_header_re,
    parse_indonesian_part_number as parse_indonesian_part_number,
    parse_roman_numeral as parse_roman_numeral,
    resolve_inline_title as resolve_inline_title
)


ARTICLE_HEADER_PREFIX_RE: re.Pattern = ...

ARTICLE_HEADER_RE: re.Pattern = ...

ARTICLE_ROMAN_RE: re.Pattern = ...

CHAPTER_RE: re.Pattern = ...

DOCUMENT_TAIL_STRUCTURES: frozenset = ...

PARAGRAPH_RE: re.Pattern = ...

PART_RE: re.Pattern = ...

SUBPARAGRAPH_RE: re.Pattern = ...

AMENDMENT_OPERATION_RE: re.Pattern = ...

OPERATION_MAP: dict = ...

EXPLANATION_AMENDMENT_ITEM_RE: re.Pattern = ...

EXPLANATION_ANGKA_RE: re.Pattern = ...

EXPLANATION_ANGKA_PREFIX_RE: re.Pattern = ...

PASAL_DEMI_PASAL_RE: re.Pattern = ...

DECISION_DECLARATION_RE: re.Pattern = ...

DECISION_CLAUSE_HEADER_RE: re.Pattern = ...

INSTRUCTION_DECLARATION_RE: re.Pattern = ...

INSTRUCTION_HEADER_RE: re.Pattern = ...

def build_structural_tags(reg_structure: RegulationStructure, hier: HierarchyContext, amend: AmendmentState, expl: ExplanationState, is_amendment: bool, annex: AnnexState) -> dict[str, Any]:
    """
    The 24 structural keys of one element of the standard walk, read from its tag and the walk state.
    """

def classify_element(text: str, hierarchy: HierarchyContext, amendment_state: AmendmentState, is_amendment: bool, explanation: ExplanationState, reached_enactment_tail: bool, annex: AnnexState) -> tuple[RegulationStructure, bool]:
    """
    The structural role of one element of a BAB/Pasal regulation and the enactment-tail flag; the walk state is updated in place.
    """

def classify_official_memorandum_element(text: str, point: PointState, reached_enactment_tail: bool, annex: AnnexState) -> tuple[RegulationStructure, bool]:
    """
    The role of one element of a circular letter (numbered points after its title line) and the enactment-tail flag.
    """

def classify_decision_element(text: str, decision: DecisionState, reached_enactment_tail: bool, annex: AnnexState) -> tuple[RegulationStructure, bool]:
    """
    The role of one element of a decision (clause list after MEMUTUSKAN) and the enactment-tail flag.
    """

def classify_instruction_element(text: str, instruction: InstructionState, reached_enactment_tail: bool, annex: AnnexState) -> tuple[RegulationStructure, bool]:
    """
    The role of one element of a presidential instruction (instruction list after menginstruksikan:) and the enactment-tail flag.
    """
