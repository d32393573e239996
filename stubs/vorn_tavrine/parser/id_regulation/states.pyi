"""
Walk state records of the regulation taggers and the transitions the classifiers share.
"""

from dataclasses import dataclass
from typing import Union

import vorn_tavrine.utils.id_regulation_constants
from vorn_tavrine.utils.id_regulation_constants import (
    AmendmentGroupLevel as AmendmentGroupLevel,
    AmendmentOperation as AmendmentOperation
)


@dataclass
class HierarchyContext:
    """The chapter, part, paragraph, subparagraph and article reached so far."""

    chapter_number: Union[str, None] = None
    chapter_title: Union[str, None] = None
    chapter_title_parts: list[str] = ...
    part_number: Union[str, None] = None
    part_title: Union[str, None] = None
    part_title_parts: list[str] = ...
    paragraph_number: Union[str, None] = None
    paragraph_title: Union[str, None] = None
    paragraph_title_parts: list[str] = ...
    subparagraph_number: Union[str, None] = None
    subparagraph_title: Union[str, None] = None
    subparagraph_title_parts: list[str] = ...
    article_number: Union[str, None] = None
    collecting_chapter_title: bool = False
    collecting_part_title: bool = False
    collecting_paragraph_title: bool = False
    collecting_subparagraph_title: bool = False
    previous_text: Union[str, None] = None

@dataclass
class AmendmentState:
    """The amendment items of an amending regulation's article Pasal I."""

    in_article_i: bool = False
    reached_first_roman: bool = False
    amendment_item_number: Union[int, None] = None
    amendment_operation: Union[vorn_tavrine.utils.id_regulation_constants.AmendmentOperation, None] = None
    amendment_target: Union[str, None] = None
    skipping_tetap: bool = False
    group_level: Union[vorn_tavrine.utils.id_regulation_constants.AmendmentGroupLevel, None] = None
    group_number: Union[str, None] = None
    group_title: Union[str, None] = None
    group_parent_chapter_number: Union[str, None] = None
    group_parent_part_number: Union[str, None] = None
    group_parent_paragraph_number: Union[str, None] = None
    group_title_parts: list[str] = ...
    collecting_group_title: bool = False

@dataclass
class ExplanationState:
    """The explanation section (PENJELASAN) and its article-by-article part."""

    reached_explanation: bool = False
    in_pasal_demi_pasal: bool = False
    article_number: Union[str, None] = None
    amendment_roman: Union[str, None] = None
    amendment_item_number: Union[int, None] = None
    amendment_target: Union[str, None] = None
    amendment_item_inline_body: bool = False

@dataclass
class PointState:
    """The top-level numbered points of a circular letter."""

    seen_title: bool = False
    point_number: Union[str, None] = None

@dataclass
class DecisionState:
    """The ordinal-word clauses of a decision."""

    seen_declaration: bool = False
    clause_number: Union[str, None] = None

@dataclass
class InstructionState:
    """The ordinal-word instructions of a presidential instruction."""

    seen_declaration: bool = False
    instruction_number: Union[str, None] = None

@dataclass
class AnnexState:
    """The annex section (LAMPIRAN)."""

    reached: bool = False
    is_header: bool = False
    number: Union[str, None] = None

def reset_subparagraph(hier: HierarchyContext) -> None:
    """Clears the subparagraph number, title and gathered title lines."""

def reset_paragraph(hier: HierarchyContext) -> None:
    """
    Clears the paragraph number, title and gathered title lines, and the subparagraph under it.
    """

def stop_title_collection(hier: HierarchyContext) -> None:
    """Ends the gathering of every section title; gathered lines stay."""

def is_collecting_title(hier: HierarchyContext) -> bool:
    """
    Whether a chapter, part, paragraph or subparagraph title is being gathered.
    """

def clear_amendment_item_context(amendment_state: AmendmentState) -> None:
    """
    Clears the current item's operation, target and group fields at an item boundary.
    """
