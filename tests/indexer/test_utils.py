"""The settings helpers of the indexers: hashable settings and the signature filter."""

from __future__ import annotations

import pytest

from vorn_tavrine.indexer.utils import (
    _get_required_params,
    _get_signature_and_valid_params,
    dict_to_hashable,
    filter_kwargs_by_signature,
    hashable_to_dict,
)


def test_equal_settings_give_equal_keys_whatever_the_order() -> None:
    a = {"url": "u", "opts": {"x": [1, 2], "y": {"z": None}}}
    b = {"opts": {"y": {"z": None}, "x": (1, 2)}, "url": "u"}
    assert dict_to_hashable(a) == dict_to_hashable(b)
    assert hash(dict_to_hashable(a)) == hash(dict_to_hashable(b))
    assert hashable_to_dict(dict_to_hashable(b)) == a  # tuples come back as lists
    assert hashable_to_dict(dict_to_hashable({"l": [{"k": 1}]})) == {"l": [{"k": 1}]}
    assert dict_to_hashable({}) == frozenset() and hashable_to_dict(frozenset()) == {}


@pytest.mark.parametrize("value", [{"t": ({"k": 1},)}, {"s": {1, 2}}, {"a": 1, 2: "b"}])
def test_unhashable_or_unordered_settings_raise_type_error(value) -> None:
    with pytest.raises(TypeError):
        dict_to_hashable(value)


@pytest.mark.parametrize(("element", "error", "message"), [
    ((1,), ValueError, "not enough values to unpack"),
    ((1, 2, 3), ValueError, "too many values to unpack"),
    (5, TypeError, "cannot unpack non-iterable int object"),
])
def test_thaw_needs_pairs(element, error, message) -> None:
    with pytest.raises(error, match=message):
        hashable_to_dict(frozenset([element]))


def test_deep_nesting_is_a_recursion_error_not_a_crash() -> None:
    deep: dict = {}
    node = deep
    for _ in range(100_000):
        node["k"] = {}
        node = node["k"]
    with pytest.raises(RecursionError):
        dict_to_hashable(deep)


class Server:
    def __init__(self, host, port=9200, *args, **kwargs):
        pass

    def connect(self, timeout, *, retries, verbose=False):
        pass


def unbound(self, other=1):
    pass


@pytest.mark.parametrize(("target", "kwargs", "expected"), [
    (Server, {"port": 1, "host": "h", "colour": "red", "self": 0}, {"port": 1, "host": "h"}),
    (Server, {"host": "h", "kwargs": 1, "args": 2}, {"host": "h", "kwargs": 1, "args": 2}),
    (Server(host="h").connect, {"timeout": 1, "retries": 2, "self": 3}, {"timeout": 1, "retries": 2}),
    (unbound, {"self": 1, "x": 2}, {"self": 1}),
])
def test_filter_keeps_declared_names_in_caller_order(target, kwargs, expected) -> None:
    given = dict(kwargs)
    out = filter_kwargs_by_signature(target, kwargs)
    assert out == expected and list(out) == [k for k in kwargs if k in expected]
    assert kwargs == given


@pytest.mark.parametrize(("target", "kwargs", "missing"), [
    (Server, {"port": 1}, "{'host'}"),
    (Server(host="h").connect, {"timeout": 1}, "{'retries'}"),
    (unbound, {}, "{'self'}"),
])
def test_filter_requires_parameters_without_defaults(target, kwargs, missing) -> None:
    with pytest.raises(ValueError, match=r"^Missing required parameters: " + missing.replace("{", r"\{").replace(
            "}", r"\}") + r"\. Required parameters: "):
        filter_kwargs_by_signature(target, kwargs)


def test_message_reads_as_sets() -> None:
    class Host:
        def __init__(self, host, port=1):
            pass

    with pytest.raises(ValueError) as info:
        filter_kwargs_by_signature(Host, {"port": 2})
    assert str(info.value) == "Missing required parameters: {'host'}. Required parameters: {'host'}, Provided: {'port'}"
    signature, valid = _get_signature_and_valid_params(Server)
    assert valid == {"host", "port", "args", "kwargs"}
    assert _get_required_params(signature, valid) == {"host"}
