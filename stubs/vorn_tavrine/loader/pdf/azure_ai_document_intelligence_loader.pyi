from typing import Any

from vorn_datastore.cache.hybrid_cache.hybrid_cache import (
    BaseHybridCache
)

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.loader.pdf.azure_ai_document_intelligence_raw_loader import (
    AzureAIDocumentIntelligenceRawLoader as AzureAIDocumentIntelligenceRawLoader
)
from vorn_tavrine.loader.pdf.pdf_loader_utils import (
    merge_loaded_elements_by_coordinates as merge_loaded_elements_by_coordinates
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


UNCATEGORIZED_TEXT: str = 'uncategorized'

TABLE: str = 'table'

IMAGE: str = 'image'

PDF: str = 'pdf'

DEFAULT_MODEL_ID: str = 'prebuilt-layout'

DEFAULT_FEATURES: tuple = ()

class AzureAIDocumentIntelligenceLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a PDF through Azure AI Document Intelligence into paragraph, table and figure elements.
    """

    INCH_TO_POINT: int = 72

    def __init__(self, endpoint: str | None = None, key: str | None = None, raw_cache_class: type[BaseHybridCache] | None = None, model_id: str = ..., features: list[str] | None = None) -> None:
        """
        Stores the default credentials (both or neither), the cache class, the model and a copy of the features.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        The paragraph, table and figure element mappings of the PDF file at `source`, in document order;
        `loaded_elements` is not read.

        Options (keyword arguments):
          raw_output (default None): the analysis result; when not empty the service is not called.
          endpoint, key (default None): per-call credentials, both or neither.
          model_id (default the loader's): the service's model.
          features (default a copy of the loader's): the add-on capabilities.
          raw_cache_kwargs (default {}): keyword arguments of the cache class.
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source` (figures are still cut from `source`).
          is_object_inside_box_threshold (default 1), merge_element_with_duplicates (default the
            merge's own combiner): read by the merge, which receives every option.
        """
