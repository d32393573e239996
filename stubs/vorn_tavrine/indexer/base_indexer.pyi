import abc
from abc import abstractmethod


class BaseIndexer(abc.ABC):
    """
    The contract of every chunk indexer.

    Chunks are element mappings whose metadata carries `file_id` and `chunk_id`. Writes return
    {"success", "error_message", "total"}, single-chunk writes {"success", "error_message",
    "chunk_id"}, deletes and metadata updates {"success", "error_message"}, and pages
    {"chunks", "pagination"}; `error_message` is empty on success.
    """

    @abstractmethod
    def index_file_chunks(self, elements: object, file_id: object, **kwargs) -> None:
        """Replaces every stored chunk of the file `file_id` by `elements`."""

    @abstractmethod
    def get_file_chunks(self, file_id: object, page: object = 0, size: object = 20, **kwargs) -> None:
        """
        Page `page` (from 0) of the file's chunks, `size` per page, in metadata `order`.
        """

    @abstractmethod
    def delete_file_chunks(self, file_id: object, **kwargs) -> None:
        """Deletes every chunk of the file."""

    @abstractmethod
    def index_chunks(self, elements: object, **kwargs) -> None:
        """
        Inserts the chunks or overwrites stored chunks with the same ids; deletes nothing.
        """

    @abstractmethod
    def index_chunk(self, element: object, **kwargs) -> None:
        """Indexes one chunk; its neighbours' links are left as they are."""

    @abstractmethod
    def get_chunk(self, chunk_id: object, file_id: object, **kwargs) -> None:
        """The chunk as an element mapping, or None when it is not stored."""

    @abstractmethod
    def update_chunk(self, element: object, **kwargs) -> None:
        """
        Replaces the text and metadata of a stored chunk; fails when it does not exist.
        """

    @abstractmethod
    def update_chunk_metadata(self, chunk_id: object, file_id: object, metadata: object, **kwargs) -> None:
        """
        Merges the given keys into a stored chunk's metadata; fails when it does not exist.
        """

    @abstractmethod
    def delete_chunk(self, chunk_id: object, file_id: object, **kwargs) -> None:
        """Deletes one chunk."""
