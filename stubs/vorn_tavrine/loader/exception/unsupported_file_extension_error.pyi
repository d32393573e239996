class UnsupportedFileExtensionError(Exception):
    """Raised when a loader does not read the file extension of its source."""

    def __init__(self, ext: str, loader_name: str) -> None:
        """
        Sets `message` to "File extension 'ext' is not supported for 'loader_name'" (both values quoted).
        """
