"""File and service downloaders."""

from vorn_tavrine.downloader.base_downloader import (
    BaseDownloader as BaseDownloader
)
from vorn_tavrine.downloader.direct_file_url_downloader import (
    DirectFileURLDownloader as DirectFileURLDownloader
)
from vorn_tavrine.downloader.google_drive_downloader import (
    GoogleDriveDownloader as GoogleDriveDownloader
)
from vorn_tavrine.downloader.retryable_downloader import (
    RetryableDownloader as RetryableDownloader
)
from vorn_tavrine.downloader.sorvia_downloader import (
    SorviaDownloader as SorviaDownloader
)
from vorn_tavrine.downloader.trellan_downloader import (
    TrellanDownloader as TrellanDownloader
)
from vorn_tavrine.downloader.trellan_scrape_downloader import (
    TrellanScrapeDownloader as TrellanScrapeDownloader
)


__all__: list = ['BaseDownloader', 'RetryableDownloader', 'DirectFileURLDownloader', 'GoogleDriveDownloader', 'TrellanDownloader', 'TrellanScrapeDownloader', 'SorviaDownloader']
