"""
Validators of incoming files (size, pages, characters, media duration) and their pipeline.
"""

from vorn_tavrine.validator.character_count_validator import (
    CharacterCountValidator as CharacterCountValidator
)
from vorn_tavrine.validator.file_size_validator import (
    FileSizeValidator as FileSizeValidator
)
from vorn_tavrine.validator.media_duration_validator import (
    MediaDurationValidator as MediaDurationValidator
)
from vorn_tavrine.validator.page_count_validator import (
    PageCountValidator as PageCountValidator
)
from vorn_tavrine.validator.pipeline_validator import (
    PipelineValidator as PipelineValidator
)


__all__: list = ['CharacterCountValidator', 'FileSizeValidator', 'MediaDurationValidator', 'PageCountValidator', 'PipelineValidator']
