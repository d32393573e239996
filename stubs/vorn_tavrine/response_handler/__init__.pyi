"""
Outcome reporting: the interface that host services implement to report how processing ended.
"""

from vorn_tavrine.response_handler.base_response_handler import (
    BaseResponseHandler as BaseResponseHandler
)


__all__: list = ['BaseResponseHandler']
