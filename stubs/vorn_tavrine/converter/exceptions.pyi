class ConversionError(Exception):
    """Raised when a conversion fails or its output is missing."""

    def __init__(self, message: str) -> None:
        """Keeps `message`, which is also the error's text."""
