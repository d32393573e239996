from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    validate_file_extension as validate_file_extension
)


class KESTOVisionOCRRawLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Sends a PDF file to the KESTO Vision OCR service and returns its JSON answer.
    """

    def __init__(self, username: str | None = None, password: str | None = None, api_key: str | None = None, endpoint: str = ..., timeout: int | float = ...) -> None:
        """
        Stores the credential set (all three or none), the endpoint and the time-out.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> dict[str, Any]:
        """
        The KESTO Vision OCR answer for the PDF file at `source` (one POST; its "status" is "SUCCESS");
        `loaded_elements` is not read.

        Options (keyword arguments), each overriding the construction value for this call:
          username, password, api_key (default None): the credential set, all three or none.
          endpoint (default None): the endpoint URL.
          timeout (default None): the request time-out in seconds.
        """
