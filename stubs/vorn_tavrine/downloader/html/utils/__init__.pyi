"""URL helpers of the web page downloaders and the crawl spiders."""

from vorn_tavrine.downloader.html.utils.web_utils import (
    clean_url as clean_url
)


__all__: list = ['clean_url']
