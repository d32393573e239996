"""Plain-text loader."""

from vorn_tavrine.loader.txt.txt_loader import TXTLoader as TXTLoader


__all__: list = ['TXTLoader']
