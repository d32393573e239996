"""Parser contract and parser pipeline."""

from vorn_tavrine.parser.base_parser import BaseParser as BaseParser
from vorn_tavrine.parser.pipeline_parser import (
    PipelineParser as PipelineParser
)


__all__: list = ['BaseParser', 'PipelineParser']
