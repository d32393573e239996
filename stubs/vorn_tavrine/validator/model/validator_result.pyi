from typing import Any

import pydantic.main


class ValidatorResult(pydantic.main.BaseModel):
    """
    The outcome of one validator on one input. `message` is the validator's failure template, its
    placeholders being keys of `params`; it is empty on success and on a skip.
    """

    is_valid: bool
    source_validator: str
    message: str = ...
    params: dict[str, Any] = ...
