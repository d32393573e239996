"""The parser pipeline: parsers run in the order added."""

from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


class PipelineParser:
    """
    Runs its parsers in the order added, each on the previous parser's result.
    """

    def __init__(self) -> None: ...

    def add_parser(self, parser: object | None) -> None: ...

    def parse(self, elements: object | None, **kwargs) -> object: ...
