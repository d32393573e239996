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


class FileSizeValidator(vorn_tavrine.validator.base_validator.BaseValidator):
    """
    Fails an input larger than `max_file_size` bytes; by default a failure stops a pipeline.
    """

    def __init__(self, max_file_size: int = 10485760, stop_on_failure: bool = True, applicable_extensions: list[str] | None = None) -> None:
        """Raises ValueError when `max_file_size` is not greater than 0."""
