from typing import Any

from vorn_inference.schema import ModelId

import vorn_tavrine.data_generator.base_data_generator
from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


UNCATEGORIZED_TEXT: str = 'uncategorized'

DEFAULT_MODEL_ID: str = 'google/gemini-2.5-flash'

DEFAULT_MAX_CONCURRENT_REQUESTS: int = 25

TEXT_PLACEHOLDER: str = '{text}'

DERIVED_FROM_CHUNK_FIELD: str = 'derived_from_chunk'

DERIVATION_KIND_FIELD: str = 'derivation_kind'

DERIVED_CHUNKS_FIELD: str = 'derived_chunks'

class LLMDerivedElementDataGenerator(vorn_tavrine.data_generator.base_data_generator.BaseDataGenerator):
    """
    Inserts, after every eligible chunk of one chain, an element whose text a language model derives from the chunk's text. Off by default; every constructor argument is a default that a call's option of the same name overrides.
    """

    def __init__(self, enabled: bool = False, target_structures: list[str] | None = None, derivation_kind: str | None = None, system_prompt: str | None = None, user_prompt: str | None = None, model_id: str | ModelId = ..., credentials: str | dict[str, Any] | None = None, config: dict[str, Any] | None = None, max_concurrent_requests: int = ...) -> None:
        """Stores the defaults of the call options; validates nothing."""

    def generate(self, elements: list[dict[str, Any]] | None, **kwargs: Any) -> list[dict[str, Any]] | None:
        """
        Returns the elements with the derived elements inserted, or the given list when there is nothing to do. Options: enabled, target_structures, derivation_kind, system_prompt, user_prompt, model_id, credentials, config, max_concurrent_requests.
        """

    def __getstate__(self) -> dict[str, Any]:
        """
        The instance's settings: its attributes without what it opened or cached.
        """

    def __setstate__(self, state: dict[str, Any]) -> None:
        """Restores the settings; what was left out is rebuilt before first use."""
