from typing import Any

from vorn_tavrine.model.downloader_type import (
    DownloaderType as DownloaderType
)
import vorn_tavrine.orv_router.base_orv_router
from vorn_tavrine.orv_router.base_orv_router import (
    BaseORVRouter as BaseORVRouter
)


DOWNLOADER_TYPE_KEY: str = 'downloader_type'

class DownloaderRouter(vorn_tavrine.orv_router.base_orv_router.BaseORVRouter):
    """
    Routes a source to a downloader kind: a forced input type, a local file, a YouTube or Google
    Drive link, a directly served file or a web page (by one HEAD request), or UNCATEGORIZED.
    """

    def __init__(self) -> None:
        """Creates the router's logger."""

    def route(self, source: str, *args: Any, **kwargs: Any) -> dict[str, DownloaderType]:
        """
        {"downloader_type": kind} for `source` (a local path, a URL or a Trellan domain string).
        Further positional arguments are ignored.

        Options (keyword arguments):
          input_type (default None): "trellan", "youtube_url" or "direct_file_url" forces that kind
            without looking at the source; any other value is ignored.
          ca_certs_path (default None): a file of CA certificates the HEAD probe verifies the
            server against (retried once with the default trust store on an SSL failure).
        """
