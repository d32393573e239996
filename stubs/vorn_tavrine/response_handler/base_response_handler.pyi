import abc
from abc import abstractmethod


class BaseResponseHandler(abc.ABC):
    """
    Reports the outcome of processing a document: indexed, deleted or failed.
    """

    @abstractmethod
    def handle_success_response(self, **kwargs) -> None:
        """Handles a success response: the document was indexed successfully."""

    @abstractmethod
    def handle_deleted_response(self, **kwargs) -> None:
        """Handles a deleted response: the document was deleted successfully."""

    @abstractmethod
    def handle_failed_response(self, **kwargs) -> None:
        """Handles a failed response: indexing or deleting the document failed."""
