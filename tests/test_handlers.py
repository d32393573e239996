"""The handler interfaces that hosts implement."""

from __future__ import annotations

import abc
import importlib

import pytest

INTERFACES = [
    ("vorn_tavrine.housekeeping", "base_housekeeping", "BaseHouseKeeping", ["housekeeping"]),
    ("vorn_tavrine.request_handler", "base_request_handler", "BaseRequestHandler", ["handle_request"]),
    ("vorn_tavrine.response_handler", "base_response_handler", "BaseResponseHandler",
     ["handle_success_response", "handle_deleted_response", "handle_failed_response"]),
]


@pytest.mark.parametrize(("package", "module", "name", "operations"), INTERFACES, ids=[i[2] for i in INTERFACES])
def test_interface_shape(package, module, name, operations):
    pkg = importlib.import_module(package)
    mod = importlib.import_module(f"{package}.{module}")
    cls = getattr(mod, name)
    assert pkg.__all__ == [name]
    assert getattr(pkg, name) is cls
    assert cls.__module__ == mod.__name__
    assert cls.__bases__ == (abc.ABC,)
    assert type(cls) is abc.ABCMeta
    assert sorted(cls.__abstractmethods__) == sorted(operations)
    assert [n for n in vars(cls) if not n.startswith("_")] == operations
    with pytest.raises(TypeError, match=rf"Can't instantiate abstract class {name}.*{'.*'.join(sorted(operations))}"):
        cls()


def test_response_handler_needs_all_three_operations():
    from vorn_tavrine.response_handler import BaseResponseHandler

    class Partial(BaseResponseHandler):
        def handle_success_response(self, **kwargs):
            pass

        def handle_deleted_response(self, **kwargs):
            pass

    with pytest.raises(TypeError, match="Partial.*handle_failed_response"):
        Partial()

    class Complete(Partial):
        def handle_failed_response(self, **kwargs):
            return super().handle_failed_response(**kwargs)

    handler = Complete()
    assert handler.handle_failed_response(error="boom", file_id=1) is None


def test_base_versions_return_none_and_take_named_options_only():
    from vorn_tavrine.request_handler import BaseRequestHandler
    from vorn_tavrine.response_handler import BaseResponseHandler

    class Requests(BaseRequestHandler):
        def handle_request(self, **kwargs):
            return super().handle_request(**kwargs)

    assert Requests().handle_request(file_id="f", anything=object()) is None
    assert Requests().handle_request() is None
    with pytest.raises(TypeError):
        BaseRequestHandler.handle_request(Requests(), "positional")

    class Responses(BaseResponseHandler):
        handle_success_response = handle_deleted_response = handle_failed_response = (
            lambda self, **kw: None)

    for op in ("handle_success_response", "handle_deleted_response", "handle_failed_response"):
        base = getattr(BaseResponseHandler, op)
        assert base(Responses(), status="done") is None
        with pytest.raises(TypeError):
            base(Responses(), "positional")


def test_housekeeping_takes_folder_path_by_position_or_name():
    from vorn_tavrine.housekeeping import BaseHouseKeeping

    seen = []

    class Cleaner(BaseHouseKeeping):
        def housekeeping(self, folder_path):
            seen.append(folder_path)
            return super().housekeeping(folder_path)

    cleaner = Cleaner()
    assert cleaner.housekeeping("/data/a") is None
    assert cleaner.housekeeping(folder_path="/data/b") is None
    assert BaseHouseKeeping.housekeeping(cleaner, folder_path="/data/c") is None
    assert seen == ["/data/a", "/data/b"]
    with pytest.raises(TypeError):
        BaseHouseKeeping.housekeeping(cleaner)
    with pytest.raises(TypeError):
        BaseHouseKeeping.housekeeping(cleaner, "/a", "/b")
