"""Prompt templates with named placeholders."""

from __future__ import annotations

import string
from typing import Any

__all__ = ["PromptBuilder"]

_FORMATTER = string.Formatter()


def _placeholders(template: str, which: str) -> tuple[str, ...]:
    names: list[str] = []
    try:
        parsed = list(_FORMATTER.parse(template))
    except ValueError as exc:
        raise ValueError(f"Invalid {which} template: {exc}") from None
    for _, field, spec, conversion in parsed:
        if field is None:
            continue
        if not field.isidentifier() or spec or conversion:
            raise ValueError(
                f"Invalid {which} template: placeholder {{{field}}} must be a plain name "
                "(write literal braces as '{{' and '}}')."
            )
        if field not in names:
            names.append(field)
    return tuple(names)


class PromptBuilder:
    """Builds the messages of one request from a system and a user template.

    Templates hold named placeholders in braces (``"{text}"``); literal braces
    are doubled. A template with any other kind of replacement field is
    rejected when the builder is made.
    """

    def __init__(self, system_template: str = "", user_template: str = "") -> None:
        for which, template in (("system", system_template), ("user", user_template)):
            if not isinstance(template, str):
                raise TypeError(f"{which}_template must be a string, got {type(template).__name__}")
        self.system_template = system_template
        self.user_template = user_template
        self.prompt_key_set = frozenset(
            _placeholders(system_template, "system") + _placeholders(user_template, "user")
        )

    def format(self, **variables: Any) -> list[tuple[str, str]]:
        """The (role, content) messages with every placeholder filled.

        A placeholder without a value raises ``KeyError``; values for names
        the templates do not use are ignored.
        """
        missing = sorted(self.prompt_key_set - variables.keys())
        if missing:
            raise KeyError(f"Missing prompt variable(s): {', '.join(missing)}")
        messages: list[tuple[str, str]] = []
        if self.system_template:
            messages.append(("system", self.system_template.format_map(variables)))
        messages.append(("user", self.user_template.format_map(variables)))
        return messages
