import logging
from typing import Any

import scrapy.http

from vorn_tavrine.loader.html.exception.html_load_exception import (
    HtmlLoadException as HtmlLoadException
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


CONTENT_KEY: str = 'content'

ELEMENT_METADATA_KEY: str = 'element_metadata'

logger: logging.Logger = ...

def is_html_content(content: str) -> bool:
    """Whether the text, lower-cased, holds both "<html" and "</html>"."""

def is_html_json(data: Any) -> bool:
    """
    Whether a parsed JSON value is a downloaded-HTML record: a mapping whose "content" is a string and whose "element_metadata" is a mapping with "source_type" "html".
    """

def read_html_json(file_path: str) -> tuple[str, dict] | None:
    """
    The (HTML content, element metadata) pair of a downloaded-HTML file, or None (with a warning) when the file cannot be read or holds something else.
    """

def extract_html_head(response: scrapy.http.HtmlResponse, element_metadata: dict | None) -> ElementMetadata:
    """
    The page metadata: the caller's metadata (or the page's URL, type and load time) with the page's meta tags and title on top. Raises HtmlLoadException.
    """

def extract_html_title_tag(metadata: ElementMetadata) -> list[Element]:
    """
    A list holding the page's title element, or an empty list when the metadata has no title.
    """

def resolve_relative_url(url: str, base_url: str | None) -> str:
    """
    The address resolved against a base that has a scheme and a host; otherwise the address unchanged.
    """
