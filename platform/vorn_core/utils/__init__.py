"""General-purpose helpers shared by platform packages."""

import importlib

_EXPORTS = {
    "LoggerManager": "vorn_core.utils.logger_manager",
    "RetryConfig": "vorn_core.utils.retry",
}

__all__ = ["LoggerManager", "RetryConfig"]


def __getattr__(name: str):
    # Each name is imported from its module when first read: importing the
    # package imports none of its modules, so a thread never holds the
    # package's import lock while it waits for a module that another thread,
    # importing it directly, holds while it waits for the package.
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
