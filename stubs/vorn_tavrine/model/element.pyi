import pydantic.main

import vorn_tavrine.model.element_metadata
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


PAGE: str = 'page'

HEADER: str = 'header'

TITLE: str = 'title'

HEADING: tuple = ...

MAX_HEADING_LEVEL: int = 6

PARAGRAPH: str = 'paragraph'

FOOTER: str = 'footer'

FOOTNOTE: str = 'footnote'

TABLE: str = 'table'

IMAGE: str = 'image'

AUDIO: str = 'audio'

VIDEO: str = 'video'

UNCATEGORIZED_TEXT: str = 'uncategorized'

STRUCTURE_METADATA_KEY: str = 'structure'

class Element(pydantic.main.BaseModel):
    """A piece of document text with its structure name and metadata."""

    text: str
    structure: str = ...
    metadata: vorn_tavrine.model.element_metadata.ElementMetadata

    @staticmethod
    def to_list_dict(elements: object) -> list: ...

    @staticmethod
    def from_dict(element: object) -> object: ...

    @staticmethod
    def from_list_dict(elements: object) -> list: ...

    def to_chunk(self) -> object: ...

    @staticmethod
    def from_chunk(chunk: object) -> object: ...

    @staticmethod
    def to_list_chunk(elements: object) -> list: ...

    @staticmethod
    def from_list_chunk(chunks: object) -> list: ...
