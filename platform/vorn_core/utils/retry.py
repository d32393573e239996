"""Retry settings shared by clients that call remote services."""

from __future__ import annotations

from typing import Any

from pydantic import BaseModel, ConfigDict, Field, field_validator

__all__ = ["RetryConfig"]


class RetryConfig(BaseModel):
    """How often and how patiently to retry a failing operation.

    Attributes:
        max_retries: Retries after the first attempt (``0`` disables retrying).
        base_delay: Delay in seconds before the first retry; later retries
            usually back off exponentially from it.
        max_delay: Upper bound in seconds for any single delay.
        jitter: Whether delays are randomised to spread out concurrent retries.
        timeout: Time limit in seconds for each attempt, or ``None`` for none.
        retry_on_exceptions: Exception classes that make an attempt worth
            retrying; anything else propagates at once. A single class or a
            list is accepted and stored as a tuple.
    """

    model_config = ConfigDict(arbitrary_types_allowed=True, validate_assignment=True)

    max_retries: int = Field(default=3, ge=0)
    base_delay: float = Field(default=1.0, ge=0.0)
    max_delay: float = Field(default=60.0, ge=0.0)
    jitter: bool = True
    timeout: float | None = Field(default=None, gt=0.0)
    retry_on_exceptions: tuple[type[BaseException], ...] = (Exception,)

    @field_validator("retry_on_exceptions", mode="before")
    @classmethod
    def _as_tuple(cls, value: Any) -> Any:
        if isinstance(value, type):
            return (value,)
        if isinstance(value, list):
            return tuple(value)
        return value
