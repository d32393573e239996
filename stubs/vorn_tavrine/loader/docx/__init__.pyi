"""DOCX loaders."""

from vorn_tavrine.loader.docx.docx2python_loader import (
    DOCX2PythonLoader as DOCX2PythonLoader
)
from vorn_tavrine.loader.docx.python_docx_loader import (
    PythonDOCXLoader as PythonDOCXLoader
)
from vorn_tavrine.loader.docx.python_docx_table_loader import (
    PythonDOCXTableLoader as PythonDOCXTableLoader
)


__all__: list = ['PythonDOCXLoader', 'PythonDOCXTableLoader', 'DOCX2PythonLoader']
