"""Loader errors."""

from vorn_tavrine.loader.exception.unsupported_file_extension_error import (
    UnsupportedFileExtensionError as UnsupportedFileExtensionError
)
from vorn_tavrine.loader.exception.video_conversion_error import (
    VideoConversionError as VideoConversionError
)


__all__: list = ['UnsupportedFileExtensionError', 'VideoConversionError']
