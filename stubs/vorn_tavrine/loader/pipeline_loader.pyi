from typing import Any

from vorn_datastore.cache.hybrid_cache.hybrid_cache import (
    BaseHybridCache
)

import vorn_tavrine.loader.base_loader


class PipelineLoader:
    """
    Runs loaders in order over one source, optionally caching the final element list.
    """

    def __init__(self, cache_data_store: BaseHybridCache | None = None) -> None:
        """
        Starts with no loaders; `cache_data_store`, when given, caches the final element list by source
        and configuration.
        """

    def add_loader(self, loader: vorn_tavrine.loader.base_loader.BaseLoader) -> None:
        """
        Appends `loader` to `loaders`; it runs after the loaders added before it.
        """

    def load(self, source: str, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Runs every loader in order, each with `source`, the previous loader's result as
        `loaded_elements` and the call's options, and returns the last result ([] without loaders).

        With a cache store, the key is made from the source and from the loaders' and options'
        identifiers; a stored non-empty result is returned without running the loaders, and a new result
        is stored. A failed cache read counts as a miss and a failed write is dropped (both logged).

        Options (keyword arguments): all are passed to every loader and enter the cache key;
          ttl (default None): the time to live handed to the cache store with a new result.
        """
