"""Logging entry point; see :mod:`vorn_core.utils.logger_manager`."""

from vorn_core.utils.logger_manager import LoggerManager

__all__ = ["LoggerManager"]
