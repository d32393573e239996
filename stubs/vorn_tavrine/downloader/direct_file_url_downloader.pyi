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

DEFAULT_MAX_DOWNLOAD_TIME: float = 21600.0

MIME_TYPE_TO_EXTENSION_MAP: dict = ...

class DirectFileURLDownloader(vorn_tavrine.downloader.retryable_downloader.RetryableDownloader):
    """
    Downloads the file behind a direct link: streamed, resumed after a broken transfer, retried on
    transient failures, named with the extension the call, the headers or the content give.
    """

    NETWORK_RETRY_EXCEPTIONS: tuple = ...

    def __init__(self, stream_buffer_size: int = 65536, retry_config: vorn_core.utils.retry.RetryConfig | Mapping[str, Any] | None = None, max_download_time: float | None = 21600.0) -> None:
        """
        Keeps the chunk size, opens one HTTP session and sets up the retry policy.

        ``max_download_time`` (seconds, default ``DEFAULT_MAX_DOWNLOAD_TIME``, six hours; None: no
        bound) bounds a whole download, its retries and waits included: past it the download fails
        with ``TimeoutError``.
        """

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Saves the file behind the URL ``source`` into the directory ``output``; returns its one path.

        Options (keyword arguments): ``ca_certs_path`` (default None): CA certificates file for TLS
        verification; ``extension`` (default None): the extension to give the file.
        """
