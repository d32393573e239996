"""Data-store platform package.

Only the cache layer is provided here, in :mod:`vorn_datastore.cache`.
Importing the package pulls in no client libraries.
"""

__version__ = "0.1.0"

__all__ = ["__version__"]
