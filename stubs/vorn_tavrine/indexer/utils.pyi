"""Shared utility functions for indexer submodules."""

from collections.abc import Callable, Hashable
from typing import Any


def dict_to_hashable(dict_obj: Any) -> Hashable:
    """
    A hashable, order-independent form of a settings mapping: mappings become frozen sets of
    (key, value) pairs (keys sorted while converting), lists become tuples, recursively.
    """

def hashable_to_dict(hashable: Any) -> Any:
    """
    The inverse of `dict_to_hashable`: frozen sets of pairs become mappings, tuples lists.
    """

def filter_kwargs_by_signature(target: Callable[..., Any] | type, kwargs: dict[str, Any]) -> dict[str, Any]:
    """
    The entries of `kwargs` whose keys are parameters of `target` (a class's constructor or a
    callable), after checking that every parameter without a default is given.
    """
