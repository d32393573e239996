from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    validate_file_extension as validate_file_extension
)


class AdobePDFExtractLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Extracts a PDF with Adobe PDF Services and returns the files of its result archive.
    """

    def __init__(self, client_id: str, client_secret: str) -> None:
        """
        Builds the service credentials from the client id and secret (kept nowhere else).
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> dict[str, Any]:
        """
        The Adobe PDF Extract result of the PDF file at `source`: one entry per JSON (parsed), CSV (rows
        of strings) and PNG (base64 text) member of the result archive, keyed by the member's name.
        `loaded_elements` and every option are ignored.
        """
