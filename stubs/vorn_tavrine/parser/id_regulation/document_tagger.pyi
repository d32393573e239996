"""The document-family walks of the regulation tagger."""

import re

from vorn_tavrine.parser.id_regulation.element_classifier import (
    build_structural_tags as build_structural_tags,
    classify_element as classify_element
)
from vorn_tavrine.parser.id_regulation.parser_utils import (
    build_document_metadata as build_document_metadata,
    iter_content_elements as iter_content_elements
)
from vorn_tavrine.parser.id_regulation.states import (
    AmendmentState as AmendmentState,
    AnnexState as AnnexState,
    ExplanationState as ExplanationState,
    HierarchyContext as HierarchyContext
)


ANNEX_HEADING_RE: re.Pattern = ...

ANNEX_REFERENCE_HEADING_RE: re.Pattern = ...

EXPLANATION_RE: re.Pattern = ...

def tag_elements(elements: list[dict[str, Any]], regulation_metadata: RODevizizozaVizezoMetadata) -> list[dict[str, Any]]:
    """
    Tags the elements of a BAB/Pasal regulation (with its amendment items, explanation, closing block and annexes): one new element per input element, in order, with the structural and document keys.
    """
