"""Access to named loggers.

``LoggerManager`` hands out plain :class:`logging.Logger` objects from the
standard logging tree. It installs no handlers and never turns propagation
off, so records reach whatever the application (or a test harness) attached
to the root logger.
"""

from __future__ import annotations

import logging

__all__ = ["LoggerManager"]


class LoggerManager:
    """Factory for named loggers.

    The manager holds no state of its own, so every instance is equivalent
    and creating one is free::

        logger = LoggerManager().get_logger(__name__)
        logger.info("parsed %d pages", n)
    """

    def get_logger(self, name: str) -> logging.Logger:
        """Return the logger called ``name`` (the same object ``logging.getLogger`` returns)."""
        return logging.getLogger(name)
