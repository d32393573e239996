from collections.abc import Mapping
from typing import Any

import httpx
import vorn_core.utils.retry

import vorn_tavrine.downloader.retryable_downloader
from vorn_tavrine.downloader.retryable_downloader import (
    RetryableDownloader as RetryableDownloader
)


class SorviaDownloader(vorn_tavrine.downloader.retryable_downloader.RetryableDownloader):
    """
    Fetches one web page through the Sorvia web-search service and saves its page record as JSON.
    """

    NETWORK_RETRY_EXCEPTIONS: tuple = (httpx.TimeoutException, httpx.ConnectError)

    def __init__(self, base_url: str, token: str, retry_config: vorn_core.utils.retry.RetryConfig | Mapping[str, Any] | None = None) -> None:
        """
        Keeps the service's base URL and the access token, then sets up the retry policy.
        """

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Fetches the page at ``source``; returns the saved page file's path.

        Options (keyword arguments): ``return_html`` (default False): raw HTML instead of cleaned text;
        ``schema`` (default None): a JSON Schema mapping, or a list of field names to extract.
        """
