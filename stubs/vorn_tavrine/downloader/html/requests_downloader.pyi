"""
The requests page downloader: one page per call by a plain HTTP GET with retries.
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

DEFAULT_MAX_DOWNLOAD_TIME: float = 600.0

class RequestsDownloader(vorn_tavrine.downloader.base_downloader.BaseDownloader):
    """
    Saves one web page per call, fetched by a plain HTTP GET with retries, as a downloaded-HTML file.
    """

    def __init__(self, max_retries: int = 3, timeout: float | None = None, proxies: dict[str, str] | None = None, max_download_time: float | None = DEFAULT_MAX_DOWNLOAD_TIME) -> None:
        """
        Stores the settings and builds the retrying HTTP session.

        ``max_download_time`` (seconds, default ``DEFAULT_MAX_DOWNLOAD_TIME``, ten minutes; None: no
        bound) bounds a whole call, its retries and the reading of the page included: past it the call
        fails with ``TimeoutError``. A page larger than ``web_utils.MAX_PAGE_SIZE`` bytes once decoded
        fails with ``ValueError``.
        """

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Fetches the page and saves it in the output folder; returns the saved file's path in a list.

        Options (keyword arguments): ``timeout`` (default: the instance's), ``max_retries`` (default: the instance's; a different value replaces the instance's budget and session), ``proxies`` (default: the instance's).
        """
