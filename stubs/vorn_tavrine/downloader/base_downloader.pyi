import abc
from abc import abstractmethod
from typing import Any


class BaseDownloader(abc.ABC):
    """
    Downloader contract: saves a source into an output directory and returns the saved paths.
    """

    @abstractmethod
    def download(self, source: str, output: str, **kwargs: Any) -> list[str] | None:
        """
        Saves what ``source`` names into the directory ``output`` and returns the saved files' paths.
        """
