"""Functions and methods made by the toolkit read as Python's own: names,
binding, abstract methods, signatures, docstrings, pickling."""

import abc
import copy
import functools
import inspect
import pickle
import pydoc
import types
from unittest import mock

import pytest

from vorn_tavrine.loader import loader_utils
from vorn_tavrine.loader.base_loader import BaseLoader
from vorn_tavrine.loader.txt.txt_loader import TXTLoader
from vorn_tavrine.model.element import Element
from vorn_tavrine.utils.html_constants import Structure


def _static(cls, name):
    return inspect.getattr_static(cls, name).__func__


@pytest.mark.parametrize(
    "fn, qualname, module",
    [
        (TXTLoader.load, "TXTLoader.load", "vorn_tavrine.loader.txt.txt_loader"),
        (TXTLoader.__init__, "TXTLoader.__init__", "vorn_tavrine.loader.txt.txt_loader"),
        (BaseLoader.load, "BaseLoader.load", "vorn_tavrine.loader.base_loader"),
        (Element.from_dict, "Element.from_dict", "vorn_tavrine.model.element"),
        (_static(Structure, "get_structure"), "Structure.get_structure",
         "vorn_tavrine.utils.html_constants"),
        (loader_utils.create_base_element_metadata, "create_base_element_metadata",
         "vorn_tavrine.loader.loader_utils"),
    ],
    ids=["method", "constructor", "abstract", "static", "classmethod", "module function"],
)
def test_names_are_the_ones_python_gives(fn, qualname, module):
    assert fn.__qualname__ == qualname
    assert fn.__module__ == module
    assert fn.__name__ == qualname.rpartition(".")[2]
    assert repr(fn).startswith(f"<function {qualname} at 0x")
    assert inspect.isroutine(fn)


def test_an_abstract_method_read_from_its_class_is_the_function_itself():
    fn = BaseLoader.load
    assert fn is BaseLoader.__dict__["load"]
    assert fn.__isabstractmethod__ is True
    assert "load" in BaseLoader.__abstractmethods__
    with pytest.raises(TypeError, match="abstract method"):
        BaseLoader()

    class Half(BaseLoader):
        pass

    with pytest.raises(TypeError, match="abstract method"):
        Half()

    class Whole(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            return ["own", super().load(source)]

    # The base body stays callable through super(), as with abc.
    assert Whole().load("x")[0] == "own"
    assert not getattr(Whole.load, "__isabstractmethod__", False)
    assert isinstance(Whole, abc.ABCMeta)


def test_read_from_an_instance_a_method_is_bound_to_it():
    loader = TXTLoader()
    bound = loader.load
    assert isinstance(bound, types.MethodType)
    assert bound.__func__ is TXTLoader.load
    assert bound.__self__ is loader
    assert loader.is_text_file == loader.is_text_file
    # A staticmethod stays unbound, a classmethod binds the class.
    assert Element.from_dict is inspect.getattr_static(Element, "from_dict").__func__
    assert Structure.get_structure.__self__ is Structure


def test_calls_go_through_with_positional_and_keyword_arguments(tmp_path):
    path = tmp_path / "a.txt"
    path.write_text("one\ntwo\n", encoding="utf-8")
    loader = TXTLoader()
    by_position = loader.load(str(path))
    by_keyword = TXTLoader.load(loader, source=str(path), loaded_elements=None)
    assert [e["text"] for e in by_position] == ["one\n", "two\n"]
    assert [e["text"] for e in by_keyword] == ["one\n", "two\n"]
    with pytest.raises(TypeError):
        loader.load()


def test_patching_on_the_class_and_the_instance_still_works(tmp_path):
    loader = TXTLoader()
    with mock.patch.object(TXTLoader, "is_text_file", return_value=False):
        with pytest.raises(ValueError, match="not a text file"):
            loader.load(str(tmp_path / "missing.txt"))
    with mock.patch.object(loader, "is_text_file", return_value=False):
        with pytest.raises(ValueError, match="not a text file"):
            loader.load(str(tmp_path / "missing.txt"))
    assert "is_text_file" not in vars(loader)


def test_attributes_can_be_set_on_a_function_and_it_pickles_by_reference():
    fn = loader_utils.trim_table_empty_cells
    assert pickle.loads(pickle.dumps(fn)) is fn
    assert pickle.loads(pickle.dumps(TXTLoader.load)) is TXTLoader.load
    assert copy.deepcopy(fn) is fn
    @functools.wraps(fn)
    def wrapper(*args, **kwargs):
        return fn(*args, **kwargs)

    assert wrapper.__wrapped__ is fn
    assert wrapper.__qualname__ == "trim_table_empty_cells"
    assert inspect.signature(wrapper) == inspect.signature(fn)


def test_signature_shows_names_kinds_and_defaults():
    P = inspect.Parameter
    params = list(inspect.signature(TXTLoader.load).parameters.values())
    assert [(p.name, p.kind) for p in params] == [
        ("self", P.POSITIONAL_OR_KEYWORD),
        ("source", P.POSITIONAL_OR_KEYWORD),
        ("loaded_elements", P.POSITIONAL_OR_KEYWORD),
        ("kwargs", P.VAR_KEYWORD),
    ]
    assert params[2].default is None
    assert params[1].default is P.empty
    # Bound: the instance parameter is gone, as for Python methods.
    assert list(inspect.signature(TXTLoader().load).parameters) == ["source", "loaded_elements", "kwargs"]
    assert list(inspect.signature(TXTLoader).parameters) == []


def test_annotations_are_evaluated_objects():
    hints = TXTLoader.load.__annotations__
    assert all(not isinstance(v, str) for v in hints.values())
    sig = inspect.signature(loader_utils.create_base_element_metadata)
    assert all(not isinstance(p.annotation, str) for p in sig.parameters.values())


def test_help_shows_the_signature_and_the_docstring_without_a_signature_line():
    text = pydoc.render_doc(loader_utils, renderer=pydoc.plaintext)
    assert "create_base_element_metadata(source" in text
    doc = loader_utils.create_base_element_metadata.__doc__
    assert doc and not doc.startswith("create_base_element_metadata(")
    cls_text = pydoc.render_doc(TXTLoader, renderer=pydoc.plaintext)
    assert "load(self, source" in cls_text
    assert "(...)" not in cls_text


def test_a_method_knows_the_class_that_defines_it():
    # inspect.getdoc follows __objclass__ to the docstring of an overridden method.
    assert TXTLoader.load.__objclass__ is TXTLoader
    assert BaseLoader.load.__objclass__ is BaseLoader
    assert inspect.getattr_static(Element, "from_dict").__func__.__objclass__ is Element
