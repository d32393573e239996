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
    filter_kwargs_by_signature as filter_kwargs_by_signature,
    hashable_to_dict as hashable_to_dict
)
from vorn_tavrine.model.element import Element as Element


CHUNK_KEYS: vorn_datastore.core.constants._ChunkKeys = ...

DEFAULT_BATCH_SIZE: int = 100

DEFAULT_MAX_RETRIES: int = 3

DEFAULT_CACHE_SIZE: int = 128

DEFAULT_DATA_STORE_MAP: dict = ...

DEFAULT_RETRYABLE_EXCEPTIONS: tuple = ...

METADATA_FILE_ID_KEY: str = 'metadata.file_id'

METADATA_CHUNK_ID_KEY: str = 'metadata.chunk_id'

CHUNK_IDENTITY_METADATA_KEYS: tuple = ('chunk_id', 'file_id')

class FulltextDBIndexer(vorn_tavrine.indexer.base_indexer.BaseIndexer):
    """
    Indexes chunk elements into the full-text capability of a Chroma, Elasticsearch or OpenSearch
    data store named per call by the options `db_engine` and `db_config`.

    Data stores are created on first use and kept in a least-recently-used cache of `cache_size`
    entries, keyed by the configuration and the engine. Batch writes are retried after the
    `retryable_exceptions` (connection failures and time-outs by default).
    """

    def __init__(self, data_store_map: dict[str, type] | None = None, cache_size: int = 128, retryable_exceptions: tuple[type[BaseException], ...] | None = None) -> None:
        """
        `data_store_map` maps an engine name to its data store class (Chroma, Elasticsearch and OpenSearch by default); `cache_size` bounds the cache of built data stores; `retryable_exceptions` are the errors after which a batch write is tried again (connection failures and time-outs by default).
        """

    def index_file_chunks(self, elements: list[dict[str, Any]], file_id: str, **kwargs: Any) -> dict[str, Any]:
        """
        Replaces every stored chunk of `file_id` by `elements` (all checked before anything is deleted).
        """

    def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs: Any) -> dict[str, Any]:
        """
        Page `page` of the file's chunks, `size` per page, in metadata `order`.
        """

    def delete_file_chunks(self, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """
        Deletes the file's chunks, repeating the delete (`max_retries` times) while records conflict.
        """

    def index_chunks(self, elements: list[dict[str, Any]], **kwargs: Any) -> dict[str, Any]:
        """
        Writes the chunks in batches of `batch_size`, replacing stored chunks with the same ids.
        """

    def index_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """Writes one chunk."""

    def get_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any] | None:
        """The stored chunk as an element mapping, or None."""

    def update_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """
        Replaces a stored chunk's text and metadata; the old record is put back when the write fails.
        """

    def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """
        Writes the given metadata keys (not `chunk_id` or `file_id`) into a stored chunk.
        """

    def delete_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Deletes one chunk."""

    def __getstate__(self) -> dict[str, Any]:
        """
        The instance's settings: its attributes without what it opened or cached.
        """

    def __setstate__(self, state: dict[str, Any]) -> None:
        """Restores the settings; what was left out is rebuilt before first use."""
