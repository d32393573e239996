"""Delimited-text loader."""

from vorn_tavrine.loader.csv.pandas_loader import (
    PandasLoader as PandasLoader
)


__all__: list = ['PandasLoader']
