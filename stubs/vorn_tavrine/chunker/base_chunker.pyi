import abc
from abc import abstractmethod


class BaseChunker(abc.ABC):
    """
    The contract of every chunker: `chunk(elements, **kwargs)` returns chunk element mappings.
    """

    @abstractmethod
    def chunk(self, elements: object, **kwargs) -> None:
        """Chunks the given elements and returns the chunks."""
