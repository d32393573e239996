"""General-purpose helpers shared by platform packages."""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "LoggerManager": "vorn_core.utils.logger_manager",
    "RetryConfig": "vorn_core.utils.retry",
}

__all__ = ["LoggerManager", "RetryConfig"]


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
