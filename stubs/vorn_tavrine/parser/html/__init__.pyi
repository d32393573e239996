"""Parsers of elements loaded from web pages."""

from vorn_tavrine.parser.html.flat.html_flat_parser import (
    HTMLFlatParser as HTMLFlatParser
)
from vorn_tavrine.parser.html.nested.html_nested_parser import (
    HTMLNestedParser as HTMLNestedParser
)


__all__: list = ['HTMLFlatParser', 'HTMLNestedParser']
