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
    code = (
        "import vorn_tavrine.loader.html.utils as u\n"
        "print(bool(u.__doc__), [n for n in vars(u) if not n.startswith('__')], hasattr(u, '__all__'))\n"
        "ns = {}\n"
        "exec('from vorn_tavrine.loader.html.utils import *', ns)\n"
        "print([n for n in ns if not n.startswith('__')])\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={"PYTHONPATH": ":".join(sys.path)}).stdout
    assert out.splitlines() == ["True [] False", "[]"]
