from typing import Any

import pydantic.main
import vorn_core.schema.chunk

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
    def to_list_dict(elements: list[Element]) -> list[dict[str, Any]]:
        """
        The element mappings of the elements, in order: "text", "structure" and the metadata dump under
        "metadata".
        """

    @staticmethod
    def from_dict(element: dict[str, Any]) -> Element:
        """
        The Element of one mapping: "text" and "metadata" are required, "structure" defaults to
        "uncategorized"; other keys are ignored.
        """

    @staticmethod
    def from_list_dict(elements: list[dict[str, Any]]) -> list[Element]:
        """`from_dict` of each mapping, in order."""

    def to_chunk(self) -> vorn_core.schema.chunk.Chunk:
        """
        The platform Chunk of the element: the text as content, the metadata dump with "structure" as
        metadata, and the metadata's `chunk_id` as id (an AttributeError when it has none).
        """

    @staticmethod
    def from_chunk(chunk: vorn_core.schema.chunk.Chunk) -> Element:
        """The Element of a platform Chunk (the reverse of `to_chunk`)."""

    @staticmethod
    def to_list_chunk(elements: list[Element]) -> list[vorn_core.schema.chunk.Chunk]:
        """`to_chunk` of each element, in order."""

    @staticmethod
    def from_list_chunk(chunks: list[vorn_core.schema.chunk.Chunk]) -> list[Element]:
        """`from_chunk` of each chunk, in order."""
