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


class PageCountValidator(vorn_tavrine.validator.base_validator.BaseValidator):
    """
    Fails a PDF with more than `max_pages` pages (counted with PyMuPDF); other file types raise
    NotImplementedError unless `applicable_extensions` skips them.
    """

    def __init__(self, max_pages: int = 100, stop_on_failure: bool = False, applicable_extensions: list[str] | None = None) -> None:
        """Raises ValueError when `max_pages` is not greater than 0."""
