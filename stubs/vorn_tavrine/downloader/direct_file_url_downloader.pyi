from collections.abc import Mapping
from typing import Any

import requests.exceptions
import urllib3.exceptions
import vorn_core.utils.retry

import vorn_tavrine.downloader.retryable_downloader
from vorn_tavrine.downloader.retryable_downloader import (
    RetryableDownloader as RetryableDownloader
)


UNKNOWN_EXTENSION: str = '.unknown'

FALLBACK_EXTENSION: str = '.bin'

TMP_EXTENSION: str = '.tmp'

MIME_TYPE_TO_EXTENSION_MAP: dict = ...

class DirectFileURLDownloader(vorn_tavrine.downloader.retryable_downloader.RetryableDownloader):
    """
    Downloads the file behind a direct link: streamed, resumed after a broken transfer, retried on
    transient failures, named with the extension the call, the headers or the content give.
    """

    NETWORK_RETRY_EXCEPTIONS: tuple = ...

    def __init__(self, stream_buffer_size: int = 65536, retry_config: vorn_core.utils.retry.RetryConfig | Mapping[str, Any] | None = None) -> None:
        """
        Keeps the chunk size, opens one HTTP session and sets up the retry policy.
        """

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Saves the file behind the URL ``source`` into the directory ``output``; returns its one path.

        Options (keyword arguments): ``ca_certs_path`` (default None): CA certificates file for TLS
        verification; ``extension`` (default None): the extension to give the file.
        """
