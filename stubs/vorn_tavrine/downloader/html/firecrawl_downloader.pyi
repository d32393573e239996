"""
The Firecrawl page downloader: one page per call, fetched by the Firecrawl service.
"""

from typing import Any

import vorn_tavrine.downloader.base_downloader
from vorn_tavrine.downloader.base_downloader import (
    BaseDownloader as BaseDownloader
)
from vorn_tavrine.downloader.html.utils.web_utils import (
    generate_filename_from_url as generate_filename_from_url
)
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)
from vorn_tavrine.utils.file_utils import (
    save_to_json as save_to_json
)


HTML: str = 'html'

class HTMLFirecrawlDownloader(vorn_tavrine.downloader.base_downloader.BaseDownloader):
    """
    Saves one web page per call, fetched by the Firecrawl service, as a downloaded-HTML file. The API key and URL are fixed at construction.
    """

    def __init__(self, api_key: str, api_url: str | None = None) -> None:
        """
        Builds the Firecrawl client from the API key and, when not empty, the API URL.
        """

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Scrapes the page through Firecrawl and saves it in the output folder; returns the saved file's path in a list. Raises ValueError when the answer holds no requested HTML.

        Options (keyword arguments): every option goes to ``Firecrawl.scrape`` unchanged; ``formats`` (default ['html']) also chooses the content: "html", else "rawHtml".
        """

    def __getstate__(self) -> dict[str, Any]:
        """
        The instance's settings: its attributes without what it opened or cached.
        """

    def __setstate__(self, state: dict[str, Any]) -> None:
        """Restores the settings; what was left out is rebuilt before first use."""
