"""The structured-element chunker."""

from vorn_tavrine.chunker.structured_element.structured_element_chunker import (
    StructuredElementChunker as StructuredElementChunker
)


__all__: list = ['StructuredElementChunker']
