"""PPTX loader."""

from vorn_tavrine.loader.pptx.python_pptx_loader import (
    PythonPPTXLoader as PythonPPTXLoader
)


__all__: list = ['PythonPPTXLoader']
