import abc
from abc import abstractmethod


class BaseHouseKeeping(abc.ABC):
    """Housekeeping of stored files. Hosts implement `housekeeping`."""

    @abstractmethod
    def housekeeping(self, folder_path: str) -> None:
        """Performs the housekeeping tasks on the folder at `folder_path`."""
