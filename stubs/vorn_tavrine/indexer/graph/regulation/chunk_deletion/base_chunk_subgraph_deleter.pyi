"""The chunk deleter contract of the regulation graph indexer."""

import abc
from abc import abstractmethod


class BaseChunkSubgraphDeleter(abc.ABC):
    """
    The contract of a regulation graph deletion strategy. Every deletion gives (nodes_deleted, edges_deleted, chunks_deleted); a content node goes only when no Chunk node of the namespace outside the deletion still mentions it.
    """

    @abstractmethod
    def delete_chunk_subgraph(self, chunk_id: str, index_name: str) -> tuple[int, int, int]:
        """Deletes what the chunk owns exclusively, and its Chunk node."""

    @abstractmethod
    def delete_chunks_subgraph(self, chunk_ids: list[str], index_name: str) -> tuple[int, int, int]:
        """
        Deletes what the listed chunks own together, and their Chunk nodes; an empty list is a no-op.
        """

    @abstractmethod
    def delete_file_subgraph(self, file_id: str, index_name: str) -> tuple[int, int, int]:
        """Deletes what the file's chunks own, and their Chunk nodes."""

    @abstractmethod
    def check_chunk_exists(self, chunk_id: str, index_name: str) -> bool:
        """Whether a Chunk node of the raw chunk id exists in the namespace."""
