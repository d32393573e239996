import abc
from abc import abstractmethod


class BaseParser(abc.ABC):
    """Parser contract: defines the document structure of loaded elements."""

    @abstractmethod
    def parse(self, loaded_elements: object | None, **kwargs) -> None: ...
