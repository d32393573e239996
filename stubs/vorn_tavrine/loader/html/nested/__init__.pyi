"""The nested HTML loader: a web page as a nested tag tree."""

from vorn_tavrine.loader.html.nested.html_nested_loader import (
    HTMLNestedLoader as HTMLNestedLoader
)


__all__: list = ['HTMLNestedLoader']
