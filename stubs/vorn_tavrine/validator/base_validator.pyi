import abc

from vorn_tavrine.validator.model.validator_input import (
    ValidatorInput as ValidatorInput
)
from vorn_tavrine.validator.model.validator_result import (
    ValidatorResult as ValidatorResult
)


class BaseValidator(abc.ABC):
    """
    Validator contract: judges one `ValidatorInput` and returns one `ValidatorResult`.
    """

    def __init__(self, stop_on_failure: bool = False, applicable_extensions: list[str] | None = None) -> None:
        """
        `stop_on_failure`: whether a `PipelineValidator` stops after this validator fails.
        `applicable_extensions`: the extensions (lower case, without the dot) this validator judges; None or
        an empty list: every input.
        """

    def validate(self, file_validation_input: ValidatorInput) -> ValidatorResult:
        """
        Judges the input: an input whose extension is not in a non-empty `applicable_extensions` passes
        without being read (one debug line); any other gets the result of `_validate`.
        """
