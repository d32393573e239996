"""The Google Docs document JSON loader."""

from vorn_tavrine.loader.google.google_docs_json_loader import (
    GoogleDocsJSONLoader as GoogleDocsJSONLoader
)


__all__: list = ['GoogleDocsJSONLoader']
