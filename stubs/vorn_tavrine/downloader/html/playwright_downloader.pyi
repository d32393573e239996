"""
The Playwright page downloader: one page per call, rendered by Chromium.
"""

from typing import Any

import vorn_tavrine.downloader.base_downloader
from vorn_tavrine.downloader.base_downloader import (
    BaseDownloader as BaseDownloader
)
from vorn_tavrine.downloader.html.utils.web_utils import (
    generate_filename_from_url as generate_filename_from_url
)
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)
from vorn_tavrine.utils.file_utils import (
    save_to_json as save_to_json
)


HTML: str = 'html'

DEFAULT_TIMEOUT: int = 5000

DEFAULT_WAIT_UNTIL: str = 'networkidle'

DEFAULT_MAX_RETRIES: int = 2

DEFAULT_BACKOFF_FACTOR: int = 1

NON_RETRYABLE_ERROR_PATTERNS: list = ...

class PlaywrightDownloader(vorn_tavrine.downloader.base_downloader.BaseDownloader):
    """
    Saves one web page per call, rendered by Chromium through Playwright, as a downloaded-HTML file. All settings are fixed at construction.
    """

    def __init__(self, headless: bool = True, timeout: int = ..., wait_until: str = ..., user_agent: str | None = None, max_retries: int = ..., backoff_factor: float = ...) -> None:
        """Stores the settings; starts nothing."""

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Renders the page and saves its HTML in the output folder; returns the saved file's path in a list.

        Options (keyword arguments): ``wait_for_selector`` (default None: no selector wait), ``wait_timeout`` (default None: the constructor's timeout), in milliseconds.
        """
