"""A prompt builder and an invoker joined into one request step."""

from __future__ import annotations

from typing import Any

from vorn_inference.lm_invoker import BaseLMInvoker
from vorn_inference.prompt_builder import PromptBuilder
from vorn_inference.schema import Attachment, LMOutput

__all__ = ["LMRequestProcessor"]


class LMRequestProcessor:
    """Fills the prompt templates and sends them, with any attachments, to the model.

    One processor may serve many concurrent ``process`` calls on one event loop.
    """

    def __init__(self, prompt_builder: PromptBuilder, lm_invoker: BaseLMInvoker) -> None:
        if not isinstance(prompt_builder, PromptBuilder):
            raise TypeError(f"prompt_builder must be a PromptBuilder, got {type(prompt_builder).__name__}")
        if not isinstance(lm_invoker, BaseLMInvoker):
            raise TypeError(f"lm_invoker must be a BaseLMInvoker, got {type(lm_invoker).__name__}")
        self.prompt_builder = prompt_builder
        self.lm_invoker = lm_invoker

    async def process(
        self,
        extra_contents: list[Attachment] | None = None,
        hyperparameters: dict[str, Any] | None = None,
        **prompt_variables: Any,
    ) -> LMOutput:
        """One request; ``prompt_variables`` fill the templates' placeholders."""
        messages = self.prompt_builder.format(**prompt_variables)
        return await self.lm_invoker.invoke(messages, extra_contents=extra_contents, hyperparameters=hyperparameters)
