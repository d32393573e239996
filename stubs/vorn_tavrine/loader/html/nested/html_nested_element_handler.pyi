from typing import Callable

from parsel.selector import Selector, SelectorList

from vorn_tavrine.loader.html.nested.dictionary_utils import (
    DictionaryUtils as DictionaryUtils
)
from vorn_tavrine.utils.html_constants import (
    ContentDataKeys as ContentDataKeys,
    HTMLTags as HTMLTags
)


def get_element(content_selector: Selector | SelectorList) -> dict:
    """
    The node of an element that is not a base element: its tag, a link's href, and its class.
    """

def get_handler(tag: str | None) -> Callable:
    """The node builder for a tag name."""
