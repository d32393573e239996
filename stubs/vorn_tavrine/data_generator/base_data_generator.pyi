import abc
from abc import abstractmethod


class BaseDataGenerator(abc.ABC):
    """
    The contract of every data generator: `generate(elements, **kwargs)` returns the element mappings, in input order, with data or metadata added.
    """

    @abstractmethod
    def generate(self, elements: object | None, **kwargs) -> None:
        """Adds data or metadata to the given elements and returns them."""
