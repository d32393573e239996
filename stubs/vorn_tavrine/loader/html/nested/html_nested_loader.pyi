from vorn_tavrine.loader.html.exception.html_load_exception import (
    HtmlLoadException as HtmlLoadException
)
import vorn_tavrine.loader.html.html_base_loader
from vorn_tavrine.loader.html.html_base_loader import (
    HTMLBaseLoader as HTMLBaseLoader
)
from vorn_tavrine.loader.html.nested.dictionary_utils import (
    DictionaryUtils as DictionaryUtils
)
from vorn_tavrine.loader.html.nested.html_nested_base_handler import (
    get_element_content as get_element_content
)
from vorn_tavrine.loader.html.utils.html_utils import (
    extract_html_head as extract_html_head
)
from vorn_tavrine.loader.html.utils.removed_components import (
    RemovedComponents as RemovedComponents
)
from vorn_tavrine.utils.html_constants import (
    MetaDataKeys as MetaDataKeys
)


class HTMLNestedLoader(vorn_tavrine.loader.html.html_base_loader.HTMLBaseLoader):
    """
    Loads a web page into a nested tag tree: the body's top-level nodes, each element's children under "content", the page metadata on the first node.
    """

    def __init__(self) -> None:
        """Builds the loader around the nested page walk."""
