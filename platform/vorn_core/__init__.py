"""Core platform utilities: logging, concurrency helpers, retry settings and schemas.

The package root is deliberately light; import what you need from its submodules:

* :mod:`vorn_core.logging` / :mod:`vorn_core.utils.logger_manager` - ``LoggerManager``
* :mod:`vorn_core.concurrency` - ``syncify``, ``parallel_gather``
* :mod:`vorn_core.utils.retry` - ``RetryConfig``
* :mod:`vorn_core.schema` - ``Chunk``; :mod:`vorn_core.schema.graph` - ``Node``, ``Edge``;
  :mod:`vorn_core.schema.multimodal` - ``Media``, ``MediaType``, ``MediaContentType``
"""

__version__ = "0.1.0"

__all__ = ["__version__"]
