from typing import Any

import vorn_tavrine.model.element
from vorn_tavrine.model.element import Element as Element


class NestedElement(vorn_tavrine.model.element.Element):
    """
    An element with the number the HTML JSON processor gave it when it was emitted.
    """

    element_id: int = ...

    def to_dict(self) -> dict[str, Any]:
        """The element mapping, with "element_id" inside its "metadata"."""

    def to_element(self) -> Element:
        """
        A new plain Element: the text, the structure and a deep copy of the metadata holding "element_id".
        """
