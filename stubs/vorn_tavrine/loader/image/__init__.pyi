"""Standalone image loader."""

from vorn_tavrine.loader.image.image_loader import (
    ImageLoader as ImageLoader
)


__all__: list = ['ImageLoader']
