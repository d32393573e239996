from parsel.selector import Selector, SelectorList

from vorn_tavrine.loader.html.utils.flat_table_utils import (
    FlatTableUtils as FlatTableUtils
)
from vorn_tavrine.loader.html.utils.html_utils import (
    resolve_relative_url as resolve_relative_url
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)
from vorn_tavrine.utils.html_constants import (
    ContentDataKeys as ContentDataKeys,
    HTMLTags as HTMLTags,
    ItemDataKeys as ItemDataKeys
)


def merge_html_elements(content_selector: Selector | SelectorList, contents: list[Element], html_head: ElementMetadata) -> list[Element]:
    """
    The elements that stand for a tag, made from its children's elements by the tag's handler.
    """
