"""URL helpers of the web page downloaders and the crawl spiders."""

from vorn_tavrine.downloader.html.utils.web_utils import (
    clean_url as clean_url,
    generate_filename_from_url as generate_filename_from_url,
    is_valid_url as is_valid_url
)


__all__: list = ['is_valid_url', 'clean_url', 'generate_filename_from_url']
