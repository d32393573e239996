"""
Element model: elements, their metadata and the component-kind enumerations.
"""

from vorn_tavrine.model.chunker_type import (
    ChunkerType as ChunkerType
)
from vorn_tavrine.model.converter_type import (
    ConverterType as ConverterType
)
from vorn_tavrine.model.downloader_type import (
    DownloaderType as DownloaderType
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)
from vorn_tavrine.model.loader_type import LoaderType as LoaderType
from vorn_tavrine.model.parser_type import ParserType as ParserType


__all__: list = ['ChunkerType', 'ConverterType', 'DownloaderType', 'Element', 'ElementMetadata', 'LoaderType', 'ParserType']
