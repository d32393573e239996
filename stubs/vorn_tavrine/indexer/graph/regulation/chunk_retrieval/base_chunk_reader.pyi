"""The chunk reader contract of the regulation graph indexer."""

import abc
from abc import abstractmethod
from typing import Any


class BaseChunkReader(abc.ABC):
    """
    The contract of a regulation graph read strategy: the payload (the stored element mapping) of one chunk, or one page of a file's payloads in file order.
    """

    @abstractmethod
    def get_chunk(self, chunk_id: str, index_name: str) -> dict[str, Any] | None:
        """
        The chunk's payload, or None when no such chunk with a payload is stored.
        """

    @abstractmethod
    def get_file_chunks(self, file_id: str, index_name: str, page: int, size: int) -> dict[str, Any]:
        """
        Page `page` (from 0) of the file's payloads, `size` per page: {"chunks", "pagination"}.
        """
