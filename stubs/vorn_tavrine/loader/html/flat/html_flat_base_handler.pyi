import logging
from typing import Callable

from parsel.selector import Selector

from vorn_tavrine.loader.html.utils.html_utils import (
    resolve_relative_url as resolve_relative_url
)
from vorn_tavrine.loader.html.utils.removed_components import (
    RemovedComponents as RemovedComponents
)
from vorn_tavrine.loader.html.utils.string_utils import (
    StringUtils as StringUtils
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)
from vorn_tavrine.utils.html_constants import (
    ContentDataKeys as ContentDataKeys,
    HTMLTags as HTMLTags
)


CAIROSVG_AVAILABLE: bool = True

logger: logging.Logger = ...

def is_base_element(content_selector: Selector | str | None, removed_components: RemovedComponents | None) -> bool:
    """
    Whether the walk builds this node's elements directly (text, removed components and base tags).
    """

def handle_base_element(content_selector: Selector | str | None, html_head: ElementMetadata, removed_components: RemovedComponents | None) -> list[Element]:
    """The elements of a base node."""

def get_handler(tag: str | None) -> Callable | None:
    """The handler of a base tag, or None."""
