import abc
from abc import abstractmethod
from typing import Any


class BaseIndexer(abc.ABC):
    """
    The contract of every chunk indexer.

    Chunks are element mappings whose metadata carries `file_id` and `chunk_id`. Writes return
    {"success", "error_message", "total"}, single-chunk writes {"success", "error_message",
    "chunk_id"}, deletes and metadata updates {"success", "error_message"}, and pages
    {"chunks", "pagination"}; `error_message` is empty on success.
    """

    @abstractmethod
    def index_file_chunks(self, elements: list[dict[str, Any]], file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Replaces every stored chunk of the file `file_id` by `elements`."""

    @abstractmethod
    def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs: Any) -> dict[str, Any]:
        """
        Page `page` (from 0) of the file's chunks, `size` per page, in metadata `order`.
        """

    @abstractmethod
    def delete_file_chunks(self, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Deletes every chunk of the file."""

    @abstractmethod
    def index_chunks(self, elements: list[dict[str, Any]], **kwargs: Any) -> dict[str, Any]:
        """
        Inserts the chunks or overwrites stored chunks with the same ids; deletes nothing.
        """

    @abstractmethod
    def index_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """Indexes one chunk; its neighbours' links are left as they are."""

    @abstractmethod
    def get_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any] | None:
        """The chunk as an element mapping, or None when it is not stored."""

    @abstractmethod
    def update_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """
        Replaces the text and metadata of a stored chunk; fails when it does not exist.
        """

    @abstractmethod
    def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """
        Merges the given keys into a stored chunk's metadata; fails when it does not exist.
        """

    @abstractmethod
    def delete_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Deletes one chunk."""
