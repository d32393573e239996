"""The document-family walks of the regulation tagger."""

import re
from typing import Any

from vorn_tavrine.parser.id_regulation.element_classifier import (
    build_structural_tags as build_structural_tags,
    classify_decision_element as classify_decision_element,
    classify_element as classify_element,
    classify_instruction_element as classify_instruction_element,
    classify_official_memorandum_element as classify_official_memorandum_element
)
import vorn_tavrine.parser.id_regulation.models
from vorn_tavrine.parser.id_regulation.models import (
    RODevizizozaVizezoMetadata as RODevizizozaVizezoMetadata
)
from vorn_tavrine.parser.id_regulation.parser_utils import (
    build_document_metadata as build_document_metadata,
    collect_content_texts as collect_content_texts,
    count_structural_anchors as count_structural_anchors,
    find_longest_marker_run as find_longest_marker_run,
    iter_content_elements as iter_content_elements,
    presplit_official_memorandum_inline_sub_points as presplit_official_memorandum_inline_sub_points,
    read_ordinal_marker as read_ordinal_marker,
    read_point_marker as read_point_marker
)
from vorn_tavrine.parser.id_regulation.states import (
    AmendmentState as AmendmentState,
    AnnexState as AnnexState,
    DecisionState as DecisionState,
    ExplanationState as ExplanationState,
    HierarchyContext as HierarchyContext,
    InstructionState as InstructionState,
    PointState as PointState
)


ANNEX_HEADING_RE: re.Pattern = ...

ANNEX_REFERENCE_HEADING_RE: re.Pattern = ...

EXPLANATION_RE: re.Pattern = ...

DOCUMENT_TAIL_STRUCTURES: frozenset = ...

STRUCTURAL_METADATA_KEYS: tuple = ...

PREFERRED_MARKER_KIND: dict = ...

POINT_MARKER_KIND: str = 'point'

ORDINAL_MARKER_KIND: str = 'ordinal'

def tag_elements(elements: list[dict[str, Any]], regulation_metadata: RODevizizozaVizezoMetadata) -> list[dict[str, Any]]:
    """
    Tags the elements of a BAB/Pasal regulation (with its amendment items, explanation, closing block and annexes): one new element per input element, in order, with the structural and document keys.
    """

def tag_official_memorandum_elements(elements: list[dict[str, Any]], regulation_metadata: RODevizizozaVizezoMetadata, opens_at: int | None = None) -> list[dict[str, Any]]:
    """
    Tags a circular letter: its numbered points and sub-items after the title line (or from content index `opens_at`), the closing block and annexes.
    """

def tag_decision_elements(elements: list[dict[str, Any]], regulation_metadata: RODevizizozaVizezoMetadata, opens_at: int | None = None) -> list[dict[str, Any]]:
    """
    Tags a decision: its ordinal-word clauses after MEMUTUSKAN (or from content index `opens_at`), the closing block and annexes.
    """

def tag_instruction_elements(elements: list[dict[str, Any]], regulation_metadata: RODevizizozaVizezoMetadata, opens_at: int | None = None) -> list[dict[str, Any]]:
    """
    Tags a presidential instruction: its ordinal-word instructions after menginstruksikan: (or from content index `opens_at`), the closing block and annexes.
    """

def retag_without_declaration(elements: list[dict[str, Any]], regulation_metadata: RODevizizozaVizezoMetadata, tagged: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """
    Re-tags a document in which no section was recognised from the shape of its numbered lists; the first tagging comes back unchanged when no list resolves.
    """
