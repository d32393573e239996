"""The parser pipeline: parsers run in the order added."""

from typing import Any

from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


class PipelineParser:
    """
    Runs its parsers in the order added, each on the previous parser's result.
    """

    def __init__(self) -> None:
        """Starts with no parsers."""

    def add_parser(self, parser: BaseParser) -> None:
        """
        Appends `parser` to `parsers`; it runs after the parsers added before it.
        """

    def parse(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Runs every parser in order, each as `parse(loaded_elements=<previous result>, **kwargs)`, and
        returns the last result (`elements` itself without parsers). The options go to every parser.
        """
