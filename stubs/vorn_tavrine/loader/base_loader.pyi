import abc
from abc import abstractmethod
from typing import Any


class BaseLoader(abc.ABC):
    """Loader contract: loads a source into a list of element mappings."""

    @abstractmethod
    def load(self, source: str, loaded_elements: Any = None, **kwargs: Any) -> Any:
        """
        Loads `source` (a file path, a URL or the content itself, as the loader defines) and returns its
        elements, a list of element mappings (`Element.to_list_dict`).

        `loaded_elements` holds what the loaders before this one in a chain returned (None when there is
        none); `**kwargs` are the call's named options, which each loader documents.
        """
