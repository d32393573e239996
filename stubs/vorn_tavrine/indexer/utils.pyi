"""Shared utility functions for indexer submodules."""



def dict_to_hashable(dict_obj: object | None) -> object:
    """
    A hashable, order-independent form of a settings mapping: mappings become frozen sets of
    (key, value) pairs (keys sorted while converting), lists become tuples, recursively.
    """

def hashable_to_dict(hashable: object | None) -> object:
    """
    The inverse of `dict_to_hashable`: frozen sets of pairs become mappings, tuples lists.
    """

def filter_kwargs_by_signature(target: object, kwargs: object) -> dict:
    """
    The entries of `kwargs` whose keys are parameters of `target` (a class's constructor or a
    callable), after checking that every parameter without a default is given.
    """
