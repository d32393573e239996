from vorn_tavrine.validator.base_validator import (
    BaseValidator as BaseValidator
)
from vorn_tavrine.validator.model.validator_input import (
    ValidatorInput as ValidatorInput
)
from vorn_tavrine.validator.model.validator_result import (
    ValidatorResult as ValidatorResult
)


class PipelineValidator:
    """An ordered chain of validators run on one input."""

    def __init__(self) -> None:
        """Starts with no validators."""

    def add_validator(self, validator: BaseValidator) -> PipelineValidator:
        """Appends the validator and returns the pipeline, so calls chain."""

    def validate(self, file_validation_input: ValidatorInput) -> list[ValidatorResult]:
        """
        Runs the validators in order and returns their results; the run stops after a failed result of a
        validator whose `stop_on_failure` is true. The input is neither rewound nor closed.
        """
