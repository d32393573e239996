"""
Post-parser that gives tables the text above and below them as captions.
"""

from vorn_tavrine.parser.table.table_caption_parser import (
    TableCaptionParser as TableCaptionParser
)


__all__: list = ['TableCaptionParser']
