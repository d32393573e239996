import functools
from typing import Any

from vorn_datastore.cache.hybrid_cache.hybrid_cache import (
    BaseHybridCache
)

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    validate_file_extension as validate_file_extension
)


urlsplit: functools._lru_cache_wrapper = ...

MAX_ANALYSIS_WAIT_SECONDS: int = 3600

class AzureAIDocumentIntelligenceRawLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Sends a PDF file to Azure AI Document Intelligence and returns the raw analysis result.
    """

    def __init__(self, endpoint: str, key: str, cache: BaseHybridCache | None = None) -> None:
        """
        Stores the endpoint, the key (never logged) and the optional result cache.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> dict[str, Any]:
        """
        The analysis result of the PDF file at `source` as a plain mapping, from the cache when it holds
        one for the same content and parameters; `loaded_elements` is not read.

        Options (keyword arguments):
          model_id (default "prebuilt-layout"): the service's model.
          features (default []): the add-on capabilities, sent in their order.

        The wait for the analysis ends after MAX_ANALYSIS_WAIT_SECONDS (TimeoutError); a polling
        address or redirect outside the endpoint's scheme and host is refused (ValueError).
        """
