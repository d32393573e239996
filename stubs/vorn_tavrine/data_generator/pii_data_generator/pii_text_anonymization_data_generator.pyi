from collections.abc import Callable
from typing import Any, TypeAlias

import vorn_privacy.pii_detector.text_analyzer

import vorn_tavrine.data_generator.base_data_generator
from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.model.element import Element as Element


TextAnalyzerFactory: TypeAlias = Callable[[str, str, float], vorn_privacy.pii_detector.text_analyzer.BaseTextAnalyzer]

class PIITextAnonymizationDataGenerator(vorn_tavrine.data_generator.base_data_generator.BaseDataGenerator):
    """
    Replaces the PII in element texts with placeholders, keeping the mapping back to the values in the element metadata.
    """

    def __init__(self, text_analyzer_factory: TextAnalyzerFactory, pii_entities: list[str] | None = None, default_language: str = 'id', supported_languages: list[str] | None = None, element_processing_limit: int = 5) -> None:
        """
        Stores the settings; a limit of 0 or less becomes 5, no supported languages ['en', 'id'].
        """

    def generate(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Returns new element mappings with their PII replaced, or the given list when switched off.

        Options (keyword arguments): ``pii_enabled`` (default True), ``ner_api_url`` and ``ner_api_key`` (required when enabled), ``ner_api_timeout_seconds`` (default 60.0), ``element_processing_limit`` (default: the constructor's).
        """
