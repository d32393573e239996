"""The HTML load error."""

from vorn_tavrine.loader.html.exception.html_load_exception import (
    HtmlLoadException as HtmlLoadException
)


__all__: list = ['HtmlLoadException']
