"""Errors of the scraping machinery."""

from vorn_tavrine.downloader.html.exception.item_scrape_failed_exception import (
    ItemScrapeFailedException as ItemScrapeFailedException
)
from vorn_tavrine.downloader.html.exception.zyte_api_key_not_provided_exception import (
    ZyteApiKeyNotProvidedException as ZyteApiKeyNotProvidedException
)


__all__: list = ['ItemScrapeFailedException', 'ZyteApiKeyNotProvidedException']
