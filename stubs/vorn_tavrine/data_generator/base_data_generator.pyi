import abc
from abc import abstractmethod
from typing import Any


class BaseDataGenerator(abc.ABC):
    """
    The contract of every data generator: `generate(elements, **kwargs)` returns the element mappings, in input order, with data or metadata added.
    """

    @abstractmethod
    def generate(self, elements: Any, **kwargs: Any) -> Any:
        """Adds data or metadata to the given elements and returns them."""
