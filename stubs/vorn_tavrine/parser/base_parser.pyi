import abc
from abc import abstractmethod
from typing import Any


class BaseParser(abc.ABC):
    """Parser contract: defines the document structure of loaded elements."""

    @abstractmethod
    def parse(self, loaded_elements: Any, **kwargs: Any) -> Any:
        """
        Gives structure to `loaded_elements` (normally a list of element mappings from a loader or from the
        previous parser) and returns the parsed elements, normally a list of element mappings.

        `**kwargs` are the call's named options; every parser accepts options it does not use.
        """
