from typing import Any

import vorn_tavrine.data_generator.base_data_generator
from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.model.element import Element as Element


DEFAULT_MODEL_ID: str = 'google/gemini-2.5-flash'

DEFAULT_MAX_CONCURRENT_REQUESTS: int = 25

DEFAULT_USER_PROMPT: str = '<ELEMENT_TEXT>\n{text}\n</ELEMENT_TEXT>'

DEFAULT_SYSTEM_PROMPT: str = ...

class LLMTextRewriteDataGenerator(vorn_tavrine.data_generator.base_data_generator.BaseDataGenerator):
    """
    Rewrites the text of chosen elements with a language model, keeping their structure, metadata and order. Constructor settings are defaults that a call's options override.
    """

    def __init__(self, model_api_keys: dict[str, str] | None = None, default_model_id: str = ..., default_system_prompt: str = ..., default_user_prompt: str = ..., default_text_rewrite_enabled: bool = True, default_structures_to_rewrite: list[str] | None = None, default_hyperparameters: dict[str, Any] | None = None, default_retry_config: dict[str, Any] | None = None, default_include_media_images_as_context: bool = True, max_concurrent_requests: int = ...) -> None:
        """
        Stores the settings; builds no model client. Raises ValueError when max_concurrent_requests < 1.
        """

    def generate(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Returns the elements in input order with the chosen ones' text rewritten, or the given list when disabled or nothing matches. Options: text_rewrite_enabled, structures_to_rewrite, model_id, system_prompt, user_prompt, default_hyperparameters, retry_config, include_media_images_as_context, max_concurrent_requests, api_key.
        """

    def __getstate__(self) -> dict[str, Any]:
        """
        The instance's settings: its attributes without what it opened or cached.
        """

    def __setstate__(self, state: dict[str, Any]) -> None:
        """Restores the settings; what was left out is rebuilt before first use."""
