import abc
from abc import abstractmethod
from typing import Any


class BaseChunker(abc.ABC):
    """
    The contract of every chunker: `chunk(elements, **kwargs)` returns chunk element mappings.
    """

    @abstractmethod
    def chunk(self, elements: Any, **kwargs: Any) -> Any:
        """Chunks the given elements and returns the chunks."""
