"""
Shared PDF utilities: coordinates, box containment and the coordinate-based element merge.
"""

from vorn_tavrine.model.element import Element as Element


UNCATEGORIZED_TEXT: str = 'uncategorized'

COORDINATES_LENGTH: int = 4

def bbox_to_coordinates(bbox: object | None) -> list:
    """
    Converts a box (x0, y0, x1, y1) into coordinates [left, right, bottom, top] of rounded integers.
    """

def merge_loaded_elements_by_coordinates(loaded_elements: object | None, existing_loaded_elements: object | None, **kwargs) -> list:
    """
    Folds new elements into the elements loaded before them, by page and position.
    """

def is_object_inside_box(object_coordinates: object | None, box_coordinates: object | None, threshold: object | None = 1) -> bool:
    """
    True when at least `threshold` of the object's area lies inside the box.
    """

def calculate_object_intersection_over_box_area(object_coordinates: object | None, box_coordinates: object | None) -> float:
    """The share of the object's area that lies inside the box."""
