from parsel.selector import Selector, SelectorList

from vorn_tavrine.loader.html.exception.html_load_exception import (
    HtmlLoadException as HtmlLoadException
)
from vorn_tavrine.loader.html.flat.html_flat_base_handler import (
    handle_base_element as handle_base_element,
    is_base_element as is_base_element
)
from vorn_tavrine.loader.html.flat.html_flat_merger import (
    merge_html_elements as merge_html_elements
)
import vorn_tavrine.loader.html.html_base_loader
from vorn_tavrine.loader.html.html_base_loader import (
    HTMLBaseLoader as HTMLBaseLoader
)
from vorn_tavrine.loader.html.utils.html_utils import (
    extract_html_head as extract_html_head,
    extract_html_title_tag as extract_html_title_tag
)
from vorn_tavrine.loader.html.utils.removed_components import (
    RemovedComponents as RemovedComponents
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


MAX_TABLE_DEPTH: int = 32

class HTMLFlatLoader(vorn_tavrine.loader.html.html_base_loader.HTMLBaseLoader):
    """
    Loads a web page into a flat list of element mappings: the title element, then the body's text, headings, paragraphs, links, lists, tables and media in document order, each with its tag path.
    """

    def __init__(self) -> None:
        """Builds the loader around the flat page walk."""

    @staticmethod
    def extract_html_element(content_selector: Selector | SelectorList, html_head: ElementMetadata, removed_components: RemovedComponents) -> list[Element]:
        """The elements of one node of the page and everything below it."""
