import abc
from abc import abstractmethod


class BaseRequestHandler(abc.ABC):
    """
    Takes in document-processing requests, typically by enqueuing them for workers.
    """

    @abstractmethod
    def handle_request(self, **kwargs) -> None:
        """
        Handles one request given as named options; may return a result such as the id of the request created.
        """
