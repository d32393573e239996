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

    def __init__(self) -> None: ...

    def load(self, source: object | None, loaded_elements: object | None = None, **kwargs) -> list: ...

    def is_text_file(self, source: object | None) -> bool: ...
