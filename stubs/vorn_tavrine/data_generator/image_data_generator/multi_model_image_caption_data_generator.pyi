from typing import Any

import vorn_tavrine.data_generator.base_data_generator
from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.data_generator.image_data_generator.image_caption_data_generator import (
    ImageCaptionDataGenerator as ImageCaptionDataGenerator
)


DEFAULT_SYSTEM_PROMPT: str = ...

DEFAULT_USER_PROMPT: str = ...

IMAGE: str = 'image'

DEFAULT_MODEL_ID: str = 'google/gemini-2.5-flash'

class MultiModelImageCaptionDataGenerator(vorn_tavrine.data_generator.base_data_generator.BaseDataGenerator):
    """
    Captions image elements with a vision-language model chosen per call, keeping one caption generator per configuration.
    """

    def __init__(self, model_api_keys: dict[str, str] | None = None) -> None:
        """Stores the API keys by model id; builds nothing."""

    def generate(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Captions the image elements with the configuration of the call's options; returns the given list when it holds no image element.

        Options (keyword arguments): ``model_id`` (default DEFAULT_MODEL_ID), ``system_prompt`` (default DEFAULT_SYSTEM_PROMPT), ``user_prompt`` (default DEFAULT_USER_PROMPT), ``default_hyperparameters`` (default {}), ``retry_config`` (default {}), ``api_key`` (default: the constructor's key for the model); every option also goes to ImageCaptionDataGenerator.generate.
        """
