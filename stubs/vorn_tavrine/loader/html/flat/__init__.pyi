"""The flat HTML loader: a web page as a flat list of elements."""

from vorn_tavrine.loader.html.flat.html_flat_loader import (
    HTMLFlatLoader as HTMLFlatLoader
)


__all__: list = ['HTMLFlatLoader']
