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


class CharacterCountValidator(vorn_tavrine.validator.base_validator.BaseValidator):
    """
    Fails a delimited-text (`CSV_VARIANTS`) or "txt" file holding more than `max_character_length`
    characters (UTF-8 code points, strictly decoded); other file types raise NotImplementedError unless
    `applicable_extensions` skips them. Reading stops at the chunk that passes the limit.
    """

    CHUNK_SIZE_BYTES: int = 131072

    def __init__(self, max_character_length: int = 500000, stop_on_failure: bool = False, applicable_extensions: list[str] | None = None) -> None:
        """Raises ValueError when `max_character_length` is not greater than 0."""
