from collections.abc import Sequence
from typing import Any

import vorn_tavrine.data_generator.base_data_generator
from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.model.element import Element as Element


class MetadataEnrichmentDataGenerator(vorn_tavrine.data_generator.base_data_generator.BaseDataGenerator):
    """Adds metadata taken from the call's named options to every element."""

    def __init__(self, kwargs_to_unpack_into_metadata: Sequence[str] | None = None, kwargs_to_keep_as_metadata_value: Sequence[str] | None = None) -> None:
        """
        Names of options whose mappings are unpacked into the metadata, and of options stored whole under their own name.
        """

    def generate(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Returns new element mappings with the collected metadata set, or the given list when there is none to add.
        """
