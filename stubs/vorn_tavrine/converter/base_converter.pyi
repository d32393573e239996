import abc
from abc import abstractmethod
from typing import Any


class BaseConverter(abc.ABC):
    """
    Converter contract: `convert` writes the converted file into a directory and returns its path.
    """

    @abstractmethod
    def convert(self, source: str, output: str, **kwargs: Any) -> str:
        """
        Converts `source` (as a rule a file path) into the directory `output` and returns the path of the
        converted file; raises `ConversionError` when the conversion fails or its output is missing.
        """
