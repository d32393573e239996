"""Errors of the file and service downloaders."""

from vorn_tavrine.downloader.exception.google_drive_download_error import (
    GoogleDriveDownloadError as GoogleDriveDownloadError
)


__all__: list = ['GoogleDriveDownloadError']
