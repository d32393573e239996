from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


TABLE: str = 'table'

TRELLAN_SCRAPE_RESULT_KEY: str = 'trellan_scrape_result'

class TrellanScrapeJSONLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a Trellan scrape file into one table element per scraped content item.
    """

    def __init__(self) -> None:
        """Creates the loader's logger."""

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        One table element mapping per item of the scrape answer's "content" list in the Trellan scrape
        file at `source`, in order, each with the file's "element_metadata" and `raw_table` [columns,
        values]; `loaded_elements` is not read. A file of another layout is a ValueError.

        Options (keyword arguments):
          schema (default None): the list of column names to show, in order (an empty list shows
            none); None shows every key of every item in first-seen order.
        """
