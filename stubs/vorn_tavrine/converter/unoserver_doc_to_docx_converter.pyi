from typing import Any

import vorn_tavrine.converter.base_converter
from vorn_tavrine.converter.base_converter import (
    BaseConverter as BaseConverter
)
from vorn_tavrine.converter.exceptions import (
    ConversionError as ConversionError
)


class UnoserverDocToDocxConverter(vorn_tavrine.converter.base_converter.BaseConverter):
    """
    Converts DOC files into DOCX files through a unoserver server, writing the result in one atomic
    step.
    """

    def __init__(self, host: str, port: int, conversion_timeout: float = 600.0) -> None:
        """
        Builds the unoserver client for the server at `host`:`port` (nothing is sent yet).
        `conversion_timeout`: the most seconds one conversion may wait for the server. Raises
        ModuleNotFoundError (`extra` "unoserver") without unoserver and ValueError for a
        `conversion_timeout` that is not greater than 0.
        """

    def convert(self, source: str, output: str, **kwargs: Any) -> str:
        """
        Converts the DOC file `source` into "<stem>.docx" in the directory `output` (created with its
        parents) and returns that path. Raises `ConversionError` when the source is not a regular file, the
        server fails or does not answer in time, or no output was written; a failure leaves no temporary
        file and an earlier result untouched. Named options are ignored.
        """
