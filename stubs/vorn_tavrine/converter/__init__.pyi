"""Converters of incoming files (DOC to DOCX through a unoserver server)."""

from vorn_tavrine.converter.base_converter import (
    BaseConverter as BaseConverter
)
from vorn_tavrine.converter.exceptions import (
    ConversionError as ConversionError
)
from vorn_tavrine.converter.unoserver_doc_to_docx_converter import (
    UnoserverDocToDocxConverter as UnoserverDocToDocxConverter
)


__all__: list = ['BaseConverter', 'ConversionError', 'UnoserverDocToDocxConverter']
