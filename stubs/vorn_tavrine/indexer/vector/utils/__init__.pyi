"""Package containing utility modules for Vector Indexer."""

from vorn_tavrine.indexer.vector.utils.vector_db_utils import (
    create_datastore_instance as create_datastore_instance,
    redact_em_invoker_kwargs as redact_em_invoker_kwargs
)


__all__: list = ['create_datastore_instance', 'redact_em_invoker_kwargs']
