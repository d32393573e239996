"""
Request intake: the interface that host services implement to take in processing requests.
"""

from vorn_tavrine.request_handler.base_request_handler import (
    BaseRequestHandler as BaseRequestHandler
)


__all__: list = ['BaseRequestHandler']
