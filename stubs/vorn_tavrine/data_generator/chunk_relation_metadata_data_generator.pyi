from typing import Any

import vorn_tavrine.data_generator.base_data_generator
from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.model.element import Element as Element


class ChunkRelationMetadataDataGenerator(vorn_tavrine.data_generator.base_data_generator.BaseDataGenerator):
    """
    Links a file's elements into one chain of chunks: file id, chunk ids, neighbour links, empty parent and children links and the position as `order`.
    """

    def __init__(self) -> None:
        """Creates the generator; it has no settings."""

    def generate(self, elements: list[dict[str, Any]] | None, **kwargs: Any) -> list[dict[str, Any]] | None:
        """
        Returns new element mappings with the chunk-relation keys set (option `file_id`), or the given list when it is empty or its first element already holds the relation keys.
        """
