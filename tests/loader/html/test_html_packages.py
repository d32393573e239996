"""The HTML loader packages and the HTML load error."""

from __future__ import annotations

import importlib
import subprocess
import sys

import pytest

from vorn_tavrine.loader.html.exception import HtmlLoadException


@pytest.mark.parametrize("message", ["Could not load the page", ""])
def test_load_error_text_is_its_message(message):
    error = HtmlLoadException(message)
    assert error.message == message and str(error) == message and error.args == (message,)
    with pytest.raises(Exception) as caught:  # the general error base catches it
        raise error
    assert caught.value is error


def test_exception_package_exports():
    package = importlib.import_module("vorn_tavrine.loader.html.exception")
    assert package.__all__ == ["HtmlLoadException"]
    module = importlib.import_module("vorn_tavrine.loader.html.exception.html_load_exception")
    assert module.HtmlLoadException is HtmlLoadException


def test_utils_package_exports_nothing():
    # Only its modules (set on it as they are imported) are names of the package.
    code = (
        "import types\n"
        "import vorn_tavrine.loader.html.utils as u\n"
        "names = [n for n in vars(u) if not n.startswith('__') and not isinstance(getattr(u, n), types.ModuleType)]\n"
        "print(bool(u.__doc__), names, hasattr(u, '__all__'))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={"PYTHONPATH": ":".join(sys.path)}).stdout
    assert out.splitlines() == ["True [] False"]


def test_loader_package_exports_the_three_loaders():
    code = (
        "import sys\n"
        "import vorn_tavrine.loader.html as h\n"
        "print(h.__all__)\n"
        "[getattr(h, n) for n in h.__all__]\n"
        "print([m for m in ('vorn_tavrine.loader.html.flat.html_flat_loader', "
        "'vorn_tavrine.loader.html.html_base_loader', 'vorn_tavrine.loader.html.nested.html_nested_loader') "
        "if m in sys.modules])\n"
        "from vorn_tavrine.loader.html.flat import HTMLFlatLoader\n"
        "from vorn_tavrine.loader.html.nested import HTMLNestedLoader\n"
        "import vorn_tavrine.loader.html.flat as f, vorn_tavrine.loader.html.nested as n\n"
        "print(f.__all__, n.__all__, h.HTMLFlatLoader is HTMLFlatLoader, h.HTMLNestedLoader is HTMLNestedLoader)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={"PYTHONPATH": ":".join(sys.path)}).stdout.splitlines()
    assert out[0] == str(["HTMLBaseLoader", "HTMLFlatLoader", "HTMLNestedLoader"])
    assert len(eval(out[1])) == 3
    assert out[2] == "['HTMLFlatLoader'] ['HTMLNestedLoader'] True True"
