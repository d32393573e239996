"""
Stage routers: which downloader, converter, loader or parser kind fits a source.
"""

from vorn_tavrine.orv_router.base_orv_router import (
    BaseORVRouter as BaseORVRouter
)
from vorn_tavrine.orv_router.converter_router import (
    ConverterRouter as ConverterRouter
)
from vorn_tavrine.orv_router.downloader_router import (
    DownloaderRouter as DownloaderRouter
)
from vorn_tavrine.orv_router.loader_router import (
    LoaderRouter as LoaderRouter
)
from vorn_tavrine.orv_router.parser_router import (
    ParserRouter as ParserRouter
)


__all__: list = ['BaseORVRouter', 'ConverterRouter', 'DownloaderRouter', 'LoaderRouter', 'ParserRouter']
