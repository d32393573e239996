from abc import ABCMeta
from collections.abc import Mapping
from typing import Any

import vorn_core.utils.retry

import vorn_tavrine.downloader.base_downloader
from vorn_tavrine.downloader.base_downloader import (
    BaseDownloader as BaseDownloader
)


DEFAULT_MAX_RETRIES: int = 3

DEFAULT_TIMEOUT: None = None

class RetryableDownloader(vorn_tavrine.downloader.base_downloader.BaseDownloader, metaclass=ABCMeta):
    """
    Base of the downloaders that talk to a network peer: a resolved retry configuration, one
    tenacity executor built from it, a warning before every retry and the removal of a partly
    written file. Subclasses declare ``NETWORK_RETRY_EXCEPTIONS`` and refine ``_should_retry``.
    """

    NETWORK_RETRY_EXCEPTIONS: tuple = ()

    RETRYABLE_HTTP_STATUS_CODES: tuple = (429, 500, 502, 503, 504)

    def __init__(self, retry_config: vorn_core.utils.retry.RetryConfig | Mapping[str, Any] | None = None) -> None:
        """
        Keeps a logger set before this runs, then resolves ``retry_config`` and builds the executor.
        """

    def __getstate__(self) -> dict[str, Any]:
        """
        The instance's settings: its attributes without what it opened or cached.
        """

    def __setstate__(self, state: dict[str, Any]) -> None:
        """Restores the settings; what was left out is rebuilt before first use."""
