from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata
)
from vorn_tavrine.model.element import Element as Element


UNCATEGORIZED_TEXT: str = 'uncategorized'

TXT: str = 'txt'

class TXTLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """Loads a UTF-8 text file into one element per line."""

    def __init__(self) -> None:
        """Creates the loader's logger."""

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        One element mapping per line of the UTF-8 text file at `source` (LF, CR LF and a lone CR end a
        line, which keeps a final "\\n"); `loaded_elements` is not read. A file that is not UTF-8 text is
        a ValueError.

        Options (keyword arguments):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
        """

    def is_text_file(self, source: str) -> bool:
        """
        Whether the start of the file (`_TEXT_SAMPLE_SIZE` characters) reads as UTF-8; a file that cannot
        be read is not text (logged at info).
        """
