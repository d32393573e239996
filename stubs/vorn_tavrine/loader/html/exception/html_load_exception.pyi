class HtmlLoadException(Exception):
    """
    Raised when a web page cannot be loaded; the message is the error's whole text.
    """

    def __init__(self, message: str) -> None:
        """Keeps `message` as the error's text and as its `message` attribute."""
