from typing import Any

import vorn_tavrine.downloader.base_downloader
from vorn_tavrine.downloader.base_downloader import (
    BaseDownloader as BaseDownloader
)
from vorn_tavrine.downloader.exception.google_drive_download_error import (
    GoogleDriveDownloadError as GoogleDriveDownloadError
)


class GoogleDriveDownloader(vorn_tavrine.downloader.base_downloader.BaseDownloader):
    """
    Downloads a Google Drive file, named by a share link or a file ID, through the Tamo Connectors
    service, with the credential set given at construction or per call.
    """

    def __init__(self, api_base_url: str | None = None, api_key: str | None = None, identifier: str | None = None, secret: str | None = None) -> None:
        """Keeps the default credential set: all four values, or none."""

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Saves the Drive file of ``source`` into ``output``; returns the saved files' paths.

        Options (keyword arguments, default None): ``api_base_url``, ``api_key``, ``identifier``,
        ``secret`` (a complete set replaces the constructor's for this call), ``export_format``.
        """
