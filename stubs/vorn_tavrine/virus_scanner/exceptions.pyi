class MaliciousSourceError(Exception):
    """
    Raised when a source must not be processed: flagged as malicious, or not scanned at all.
    """

    def __init__(self, message: str) -> None:
        """Keeps `message`, which is also the error's text."""
