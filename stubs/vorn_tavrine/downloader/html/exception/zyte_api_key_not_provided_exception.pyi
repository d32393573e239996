class ZyteApiKeyNotProvidedException(Exception):
    """
    Raised when the Zyte spider is chosen without a Zyte API key; ``message`` is the error's text.
    """

    def __init__(self, message: str = 'Zyte API Key not provided.') -> None:
        """Keeps ``message`` and makes it the error's text."""
