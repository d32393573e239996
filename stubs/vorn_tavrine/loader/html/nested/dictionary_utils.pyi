from collections.abc import Hashable
from typing import Any


class DictionaryUtils:
    """In-place operations on a mapping; each returns the same mapping."""

    @staticmethod
    def add_or_skip_value(dictionary: dict, key: Hashable, value: Any) -> dict:
        """Sets the key unless the value is None."""

    @staticmethod
    def append_value(dictionary: dict, key: Hashable, value: Any) -> dict:
        """
        Appends the value to the list under the key, starting the list when missing or None.
        """

    @staticmethod
    def put_key_to_bottom(dictionary: dict, key: Hashable) -> dict:
        """Moves the key, with its value, to the end."""
