from collections.abc import Mapping
from typing import Any

import requests.exceptions
import urllib3.exceptions
import vorn_core.utils.retry

import vorn_tavrine.downloader.retryable_downloader
from vorn_tavrine.downloader.retryable_downloader import (
    RetryableDownloader as RetryableDownloader
)
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata
)


HTML: str = 'html'

TRELLAN_SCRAPE_RESULT_KEY: str = 'trellan_scrape_result'

class TrellanScrapeDownloader(vorn_tavrine.downloader.retryable_downloader.RetryableDownloader):
    """
    Scrapes one page through the Trellan scrape or general scrape API and saves the answer as JSON
    with the page's base element metadata.
    """

    NETWORK_RETRY_EXCEPTIONS: tuple = ...

    GENERAL_SCRAPE_BODY_PARAMS: tuple = ('response_type', 'schema', 'prompt', 'cache')

    def __init__(self, scrape_endpoint_url: str, general_scrape_endpoint_url: str, retry_config: vorn_core.utils.retry.RetryConfig | Mapping[str, Any] | None = None, api_key: str | None = None) -> None:
        """
        Keeps both endpoint URLs and the API key, opens one HTTP session, sets up the retry policy.
        """

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Scrapes the page at ``source``; returns the saved file's path.

        Options (keyword arguments): ``use_general_scraper`` (required bool); for the general API only:
        ``response_type``, ``schema`` (a mapping, or a list of field names), ``prompt``, ``cache``
        (default None: not sent).
        """
