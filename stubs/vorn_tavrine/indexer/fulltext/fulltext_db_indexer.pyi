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

    def __init__(self, data_store_map: object | None = None, cache_size: object = 128, retryable_exceptions: object | None = None) -> None: ...

    def index_file_chunks(self, elements: object, file_id: object, **kwargs) -> dict:
        """
        Replaces every stored chunk of `file_id` by `elements` (all checked before anything is deleted).
        """

    def get_file_chunks(self, file_id: object, page: object | None = 0, size: object | None = 20, **kwargs) -> dict:
        """
        Page `page` of the file's chunks, `size` per page, in metadata `order`.
        """

    def delete_file_chunks(self, file_id: object, **kwargs) -> dict:
        """
        Deletes the file's chunks, repeating the delete (`max_retries` times) while records conflict.
        """

    def index_chunks(self, elements: object, **kwargs) -> dict:
        """
        Writes the chunks in batches of `batch_size`, replacing stored chunks with the same ids.
        """

    def index_chunk(self, element: object, **kwargs) -> dict:
        """Writes one chunk."""

    def get_chunk(self, chunk_id: object, file_id: object, **kwargs) -> object:
        """The stored chunk as an element mapping, or None."""

    def update_chunk(self, element: object, **kwargs) -> dict:
        """
        Replaces a stored chunk's text and metadata; the old record is put back when the write fails.
        """

    def update_chunk_metadata(self, chunk_id: object, file_id: object, metadata: object, **kwargs) -> dict:
        """
        Writes the given metadata keys (not `chunk_id` or `file_id`) into a stored chunk.
        """

    def delete_chunk(self, chunk_id: object, file_id: object, **kwargs) -> dict:
        """Deletes one chunk."""
