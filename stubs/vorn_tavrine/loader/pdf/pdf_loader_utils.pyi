"""
Shared PDF utilities: coordinates, box containment and the coordinate-based element merge.
"""

from collections.abc import Sequence
from typing import Any

from vorn_tavrine.model.element import Element as Element


UNCATEGORIZED_TEXT: str = 'uncategorized'

COORDINATES_LENGTH: int = 4

def bbox_to_coordinates(bbox: Sequence[float]) -> list[int]:
    """
    Converts a box (x0, y0, x1, y1) into coordinates [left, right, bottom, top] of rounded integers
    (halves to even).
    """

def merge_loaded_elements_by_coordinates(loaded_elements: list[Element], existing_loaded_elements: list[Element], **kwargs: Any) -> list[Element]:
    """
    Folds new elements (tables) into the elements loaded before them, by page and position: the
    existing elements that lie inside a new element's box are combined into it and leave the result,
    which keeps page and position order. The entries of `loaded_elements` are replaced in place by
    what the combiner returns.

    Options (keyword arguments):
      is_object_inside_box_threshold (default 1): the least share of an existing element's area that
        must lie inside a new element's box.
      merge_element_with_duplicates (default the module's _merge_element_with_duplicates): the
        combiner, called with a new element and the list of its duplicates; what it returns stands
        for the new element.
    """

def is_object_inside_box(object_coordinates: list[int], box_coordinates: list[int], threshold: float = 1) -> bool:
    """
    True when at least `threshold` of the object's area lies inside the box (coordinates are
    [left, right, bottom, top]).
    """

def calculate_object_intersection_over_box_area(object_coordinates: list[int], box_coordinates: list[int]) -> float:
    """
    The share of the object's area that lies inside the box (a point or a segment by its position or
    length inside it).
    """
