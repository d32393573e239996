from typing import Callable

from parsel.selector import Selector, SelectorList

from vorn_tavrine.loader.html.exception.html_load_exception import (
    HtmlLoadException as HtmlLoadException
)
from vorn_tavrine.loader.html.nested.dictionary_utils import (
    DictionaryUtils as DictionaryUtils
)
from vorn_tavrine.loader.html.nested.html_nested_element_handler import (
    get_element as get_element
)
from vorn_tavrine.loader.html.utils.removed_components import (
    RemovedComponents as RemovedComponents
)
from vorn_tavrine.loader.html.utils.string_utils import (
    StringUtils as StringUtils
)
from vorn_tavrine.loader.html.utils.table_utils import (
    TableUtils as TableUtils
)
from vorn_tavrine.utils.html_constants import (
    ContentDataKeys as ContentDataKeys,
    HTMLTags as HTMLTags
)


def get_element_content(content_selector: Selector | SelectorList | str | None, removed_components: RemovedComponents | None) -> list[dict]:
    """
    The tree nodes of one page node and everything below it (no node or one).
    """

def is_base_element(content_selector: Selector | SelectorList | str | None, removed_components: RemovedComponents | None) -> bool:
    """Whether the walk stops descending at this node."""

def handle_base_element(content_selector: Selector | str | None, removed_components: RemovedComponents | None) -> list[dict]:
    """The node of a base element, as a list of no node or one."""

def get_handler(tag: str | None) -> Callable | None:
    """The handler of a base tag, or None."""

def create_text_dict(message: str) -> dict:
    """A text node holding the message."""
