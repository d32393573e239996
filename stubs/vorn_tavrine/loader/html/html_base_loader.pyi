from typing import Any, Callable

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.html.utils.html_utils import (
    is_html_content as is_html_content,
    read_html_json as read_html_json
)


DEFAULT_SOURCE_URL: str = 'result'

JSON_EXTENSION: str = '.json'

class HTMLBaseLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    The load operation of the HTML loaders: resolves a downloaded-HTML file, an HTML file or HTML text into the page and hands it to the page-loading operation given at construction.
    """

    URL_INDEX: int = 0

    CONTENT_INDEX: int = 1

    def __init__(self, load_from_html_string: Callable[..., list[dict]]) -> None:
        """
        Keeps `load_from_html_string`, the operation that turns the page into element mappings.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Loads one web page: a downloaded-HTML JSON file, a file holding HTML, or the HTML text itself.

        Options (keyword arguments): ``removed_components`` (default None: the loader's default ``RemovedComponents``): the tags and classes left out; ``element_metadata`` (default None: the metadata the source gives): the metadata every element starts from.
        """
