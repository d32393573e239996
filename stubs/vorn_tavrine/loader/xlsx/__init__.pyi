"""XLSX loader."""

from vorn_tavrine.loader.xlsx.openpyxl_loader import (
    OpenpyxlLoader as OpenpyxlLoader
)


__all__: list = ['OpenpyxlLoader']
