"""
HTML loaders: HTMLBaseLoader (the shared load), HTMLFlatLoader (flat elements) and HTMLNestedLoader (a nested tag tree).
"""

from vorn_tavrine.loader.html.flat.html_flat_loader import (
    HTMLFlatLoader as HTMLFlatLoader
)
from vorn_tavrine.loader.html.html_base_loader import (
    HTMLBaseLoader as HTMLBaseLoader
)
from vorn_tavrine.loader.html.nested.html_nested_loader import (
    HTMLNestedLoader as HTMLNestedLoader
)


__all__: list = ['HTMLBaseLoader', 'HTMLFlatLoader', 'HTMLNestedLoader']
