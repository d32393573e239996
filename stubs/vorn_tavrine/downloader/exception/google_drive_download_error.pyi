class GoogleDriveDownloadError(Exception):
    """
    Raised when a Google Drive file cannot be downloaded; ``message`` is the error's whole text.
    """

    def __init__(self, file_id: str, cause: str) -> None:
        """
        Builds the message "Google Drive download failed for file ID {file_id!r}: {cause}".
        """
