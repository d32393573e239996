import abc
from abc import abstractmethod


class BaseLoader(abc.ABC):
    """Loader contract: loads a source into a list of element mappings."""

    @abstractmethod
    def load(self, source: object, loaded_elements: object | None = None, **kwargs) -> None: ...
