import abc
from abc import abstractmethod
from typing import Any


class BaseVirusScanner(abc.ABC):
    """
    Virus scanner contract: `scan` returns when the source may be processed.
    """

    @abstractmethod
    def scan(self, source: str, **kwargs: Any) -> None:
        """
        Scans `source` (as a rule a file path); raises `MaliciousSourceError` when it must not be processed.
        """
