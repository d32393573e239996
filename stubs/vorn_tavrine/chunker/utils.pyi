import vorn_tavrine.model.element_metadata
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


ORIGINAL_FILE_METADATA: str = 'original_file_metadata'

def create_base_chunk_metadata(metadata: vorn_tavrine.model.element_metadata.ElementMetadata) -> vorn_tavrine.model.element_metadata.ElementMetadata:
    """
    The metadata a composed chunk starts from: the input's source, source type and load time, and a deep copy of its original file metadata when that is not None.
    """
