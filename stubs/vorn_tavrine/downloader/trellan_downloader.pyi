from collections.abc import Mapping
from typing import Any

import requests.exceptions
import urllib3.exceptions
import vorn_core.utils.retry

import vorn_tavrine.downloader.retryable_downloader
from vorn_tavrine.downloader.retryable_downloader import (
    RetryableDownloader as RetryableDownloader
)


class TrellanDownloader(vorn_tavrine.downloader.retryable_downloader.RetryableDownloader):
    """
    Fetches the crawled records of domains from the Trellan data API and saves the answer as JSON.
    """

    NETWORK_RETRY_EXCEPTIONS: tuple = ...

    OPTIONAL_QUERY_PARAMS: list = ...

    def __init__(self, endpoint_url: str, retry_config: vorn_core.utils.retry.RetryConfig | Mapping[str, Any] | None = None, api_key: str | None = None) -> None:
        """
        Keeps the data endpoint's URL and the API key, opens one HTTP session, sets up the retry policy.
        """

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Fetches the records of the comma-separated domains ``source``; returns the saved file's path.

        Options (keyword arguments), sent as query parameters: ``start_date`` and ``end_date``
        (required, ISO 8601), ``queries``, ``schema``, ``page``, ``page_size``, ``after_timestamp``
        (default None: not sent).
        """
