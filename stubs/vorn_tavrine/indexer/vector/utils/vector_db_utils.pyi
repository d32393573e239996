"""Utility functions for vector database indexer operations."""

import logging
from typing import Any

from vorn_tavrine.indexer.utils import (
    filter_kwargs_by_signature as filter_kwargs_by_signature
)


logger: logging.Logger = ...

def redact_em_invoker_kwargs(em_invoker_kwargs: dict[str, Any]) -> dict[str, Any]:
    """
    A copy of the embedding-invoker settings without credentials, at any depth (`credentials`,
    and keys such as `api_key`, `password` or `token` inside `config`); the argument is unchanged.
    """

def create_datastore_instance(em_invoker: Any, db_config: dict[str, Any], data_store_class: type) -> Any:
    """
    Builds the data store from `db_config` (checked against the constructor and `with_vector`),
    attaches its vector and full-text capabilities and gives it; `em_invoker` reaches whichever
    of the three declares it.
    """
