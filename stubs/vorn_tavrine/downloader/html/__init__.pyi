"""Web page downloaders and the crawling machinery they run."""

from vorn_tavrine.downloader.html import utils as utils
from vorn_tavrine.downloader.html.firecrawl_downloader import (
    HTMLFirecrawlDownloader as HTMLFirecrawlDownloader
)
from vorn_tavrine.downloader.html.html_downloader import (
    HTMLDownloader as HTMLDownloader
)
from vorn_tavrine.downloader.html.playwright_downloader import (
    PlaywrightDownloader as PlaywrightDownloader
)
from vorn_tavrine.downloader.html.requests_downloader import (
    RequestsDownloader as RequestsDownloader
)


__all__: list = ['HTMLDownloader', 'RequestsDownloader', 'HTMLFirecrawlDownloader', 'PlaywrightDownloader', 'utils']
