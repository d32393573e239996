"""
The records of the validators: the input under validation and the result of one validator.
"""

from vorn_tavrine.validator.model.validator_input import (
    ValidatorInput as ValidatorInput
)
from vorn_tavrine.validator.model.validator_result import (
    ValidatorResult as ValidatorResult
)


__all__: list = ['ValidatorInput', 'ValidatorResult']
