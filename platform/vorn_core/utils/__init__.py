"""General-purpose helpers shared by platform packages."""

from vorn_core.utils.logger_manager import LoggerManager
from vorn_core.utils.retry import RetryConfig

__all__ = ["LoggerManager", "RetryConfig"]
