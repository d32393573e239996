import abc
from abc import abstractmethod
from typing import Any


class BaseORVRouter(abc.ABC):
    """
    Router contract: tells which kind of component (downloader, converter, loader, parser or chunker)
    fits a source.
    """

    @abstractmethod
    def route(self, *args: Any, **kwargs: Any) -> Any:
        """
        Classifies a source; a router takes the source first and returns {key: kind}, one key whose
        value is a member of its kind enumeration.
        """
