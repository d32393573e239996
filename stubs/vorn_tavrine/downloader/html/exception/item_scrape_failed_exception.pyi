class ItemScrapeFailedException(Exception):
    """
    Raised when web content cannot be scraped; ``message`` is the error's text.
    """

    def __init__(self, message: str = 'Item failed to be scraped.') -> None:
        """Keeps ``message`` and makes it the error's text."""
