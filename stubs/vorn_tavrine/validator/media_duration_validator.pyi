import vorn_tavrine.validator.base_validator
from vorn_tavrine.validator.base_validator import (
    BaseValidator as BaseValidator
)
from vorn_tavrine.validator.model.validator_input import (
    ValidatorInput as ValidatorInput
)
from vorn_tavrine.validator.model.validator_result import (
    ValidatorResult as ValidatorResult
)


class MediaDurationValidator(vorn_tavrine.validator.base_validator.BaseValidator):
    """
    Fails an audio or video file longer than `max_duration_seconds` (read with pymediainfo); a file
    without a readable duration raises ValueError. By default a failure stops a pipeline.
    """

    def __init__(self, max_duration_seconds: float = 1800.0, stop_on_failure: bool = True, applicable_extensions: list[str] | None = None) -> None:
        """Raises ValueError when `max_duration_seconds` is not greater than 0."""
