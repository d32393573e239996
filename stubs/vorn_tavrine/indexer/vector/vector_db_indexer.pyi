from typing import Any

import elastic_transport
import httpx
import opensearchpy.exceptions
import vorn_datastore.core.constants
import vorn_datastore.data_store.chroma
import vorn_datastore.data_store.elasticsearch
import vorn_datastore.data_store.opensearch

import vorn_tavrine.indexer.base_indexer
from vorn_tavrine.indexer.base_indexer import (
    BaseIndexer as BaseIndexer
)
from vorn_tavrine.indexer.utils import (
    dict_to_hashable as dict_to_hashable,
    hashable_to_dict as hashable_to_dict
)
from vorn_tavrine.indexer.vector.utils.vector_db_utils import (
    create_datastore_instance as create_datastore_instance,
    redact_em_invoker_kwargs as redact_em_invoker_kwargs
)
from vorn_tavrine.model.element import Element as Element


CHUNK_KEYS: vorn_datastore.core.constants._ChunkKeys = ...

DEFAULT_BATCH_SIZE: int = 100

DEFAULT_MAX_RETRIES: int = 3

DEFAULT_CACHE_SIZE: int = 128

DEFAULT_DATA_STORE_MAP: dict = ...

DEFAULT_RETRYABLE_EXCEPTIONS: tuple = ...

METADATA_CHUNK_ID_KEY: str = 'metadata.chunk_id'

METADATA_FILE_ID_KEY: str = 'metadata.file_id'

EM_INVOKER_KWARGS_KEY: str = 'em_invoker_kwargs'

CHUNK_IDENTITY_METADATA_KEYS: tuple = ('chunk_id', 'file_id')

class VectorDBIndexer(vorn_tavrine.indexer.base_indexer.BaseIndexer):
    """
    Embeds chunk text with the call's embedding model and indexes the chunks into the vector
    capability of a Chroma, Elasticsearch or OpenSearch data store.

    Every call names the embedding settings (`em_invoker_kwargs`: `model_id`, optional `credentials`
    and `config`), the engine (`db_engine`) and the store settings (`db_config`); the batch writes
    also read `batch_size` (default 100) and `max_retries` (default 3: at most that many attempts
    per group, at least one). Data stores are built once per configuration and kept in a
    least-recently-used cache of `cache_size` entries. Writes and deletes report failures of the
    work in their result; the two reads raise them. Setup errors are raised by every call: an
    unknown `db_engine` (ValueError), a collection or index name the store refuses, and missing
    `em_invoker_kwargs` (KeyError).
    """

    def __init__(self, data_store_map: dict[str, type] | None = None, cache_size: int = 128, retryable_exceptions: tuple[type[BaseException], ...] | None = None) -> None:
        """
        `data_store_map` maps an engine name to its data store class (Chroma, Elasticsearch and OpenSearch by default); `cache_size` bounds the cache of built data stores; `retryable_exceptions` are the errors after which a batch write is tried again (connection failures and time-outs by default).
        """

    def index_file_chunks(self, elements: list[dict[str, Any]], file_id: str, **kwargs: Any) -> dict[str, Any]:
        """
        Replaces every record of `file_id` by `elements` (all checked before anything is deleted).
        """

    def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs: Any) -> dict[str, Any]:
        """
        Page `page` of the file's chunks, `size` per page, in metadata `order`.
        """

    def delete_file_chunks(self, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """
        Deletes every record of the file; records that conflict after the repeats fail the delete.
        """

    def index_chunks(self, elements: list[dict[str, Any]], **kwargs: Any) -> dict[str, Any]:
        """
        Embeds and writes the chunks in batches, replacing records with the same ids.
        """

    def index_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """Embeds and writes one chunk."""

    def get_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any] | None:
        """The stored chunk as an element mapping, or None."""

    def update_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """
        Replaces a stored chunk: embeds the new text first, then swaps the record.
        """

    def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict[str, Any] | None, **kwargs: Any) -> dict[str, Any]:
        """
        Writes the given metadata keys (not `chunk_id` or `file_id`) into a stored record; empty or None
        metadata writes nothing (the chunk must still exist).
        """

    def delete_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Deletes one record."""

    def __getstate__(self) -> dict[str, Any]:
        """
        The instance's settings: its attributes without what it opened or cached.
        """

    def __setstate__(self, state: dict[str, Any]) -> None:
        """Restores the settings; what was left out is rebuilt before first use."""
