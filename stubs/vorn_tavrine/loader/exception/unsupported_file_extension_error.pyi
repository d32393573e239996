class UnsupportedFileExtensionError(Exception):
    """Raised when a loader does not read the file extension of its source."""

    def __init__(self, ext: object, loader_name: object) -> None: ...
