"""
The regulation compliance data generator: concepts and obligations per article chunk.
"""

from collections.abc import Iterable
import logging
from typing import Any

import vorn_tavrine.data_generator.base_data_generator
from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.data_generator.regulation.compliance.models import (
    ConceptExtractionOutput as ConceptExtractionOutput,
    ObligationExtractionOutput as ObligationExtractionOutput
)


MODALITIES: tuple = ...

DEFAULT_CONCEPT_SYSTEM_PROMPT: str = ...

DEFAULT_CONCEPT_USER_PROMPT: str = ...

DEFAULT_OBLIGATION_SYSTEM_PROMPT: str = ...

DEFAULT_OBLIGATION_USER_PROMPT: str = '{payload}'

DEFAULT_MAX_CONCURRENT_REQUESTS: int = 10

DEFAULT_MIN_TEXT_LENGTH: int = 50

DEFAULT_SKIP_SECTION_TYPES: frozenset = ...

logger: logging.Logger = ...

class IDRegulationComplianceDataGenerator(vorn_tavrine.data_generator.base_data_generator.BaseDataGenerator):
    """
    Adds the compliance concepts and obligations that a language model finds in each regulation article chunk to the chunk's metadata under "extractions". All settings are fixed at construction.
    """

    def __init__(self, model_id: str, credentials: str | dict[str, Any] | None = None, concept_system_prompt: str = ..., concept_user_prompt: str = ..., obligation_system_prompt: str = ..., obligation_user_prompt: str = ..., concept_extraction_enabled: bool = True, obligation_extraction_enabled: bool = True, skip_section_types: Iterable[str] | None = None, min_text_length: int = ..., hyperparameters: dict[str, Any] | None = None, retry_config: dict[str, Any] | None = None, max_concurrent_requests: int = ...) -> None:
        """
        Stores the settings; builds no model client. Raises ValueError when max_concurrent_requests < 1.
        """

    def generate(self, elements: list[dict[str, Any]]) -> list[dict[str, Any]]:  # type: ignore[override]
        """
        Returns the chunks in input order, each a shallow copy whose metadata carries the extractions block; the given list itself when it is empty or both sub-extractors are disabled.
        """
