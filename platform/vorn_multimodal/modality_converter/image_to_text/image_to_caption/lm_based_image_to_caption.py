"""An image captioner that asks a language model."""

from __future__ import annotations

from typing import Any

from vorn_inference import Attachment, LMOutput, PromptBuilder
from vorn_inference.lm_invoker import BaseLMInvoker

from vorn_multimodal.constants import CaptionConstants, ImageToTextConstants
from vorn_multimodal.modality_converter.image_to_text.image_to_caption.image_to_caption import BaseImageToCaption
from vorn_multimodal.modality_converter.schema import TextResult

__all__ = ["LMBasedImageToCaption"]

_INPUTS = (
    CaptionConstants.IMAGE_ONE_LINER,
    CaptionConstants.IMAGE_DESCRIPTION,
    CaptionConstants.DOMAIN_KNOWLEDGE,
)


def _attachment(source: str) -> Attachment:
    if source.startswith(("http://", "https://")):
        return Attachment.from_url(source)
    return Attachment.from_base64(source)


class LMBasedImageToCaption(BaseImageToCaption):
    """Fills the prompt templates with the caption inputs and sends them, the
    image and the context images attached, to the language model. The answer
    text is the caption text; ``metadata`` names the model."""

    def __init__(self, prompt_builder: PromptBuilder, lm_invoker: BaseLMInvoker) -> None:
        if not isinstance(prompt_builder, PromptBuilder):
            raise TypeError(f"prompt_builder must be a PromptBuilder, got {type(prompt_builder).__name__}")
        if not isinstance(lm_invoker, BaseLMInvoker):
            raise TypeError(f"lm_invoker must be a BaseLMInvoker, got {type(lm_invoker).__name__}")
        self.prompt_builder = prompt_builder
        self.lm_invoker = lm_invoker

    @classmethod
    def from_lm_components(cls, prompt_builder: PromptBuilder, lm_invoker: BaseLMInvoker) -> LMBasedImageToCaption:
        return cls(prompt_builder=prompt_builder, lm_invoker=lm_invoker)

    async def convert(self, source: str, media_id: str | None = None, **kwargs: Any) -> TextResult:
        if not isinstance(source, str) or not source:
            raise ValueError("image source must be a non-empty string")
        variables: dict[str, Any] = {name: kwargs.get(name, ImageToTextConstants.NOT_GIVEN) for name in _INPUTS}
        variables[CaptionConstants.NUMBER_OF_CAPTIONS] = kwargs.get(
            CaptionConstants.NUMBER_OF_CAPTIONS, CaptionConstants.DEFAULT_NUMBER_OF_CAPTIONS
        )
        attachments = [_attachment(source)]
        for context in kwargs.get(CaptionConstants.ATTACHMENTS_CONTEXT) or []:
            attachments.append(_attachment(context))
        messages = self.prompt_builder.format(**variables)
        output = await self.lm_invoker.invoke(messages, extra_contents=attachments)
        text = output.text if isinstance(output, LMOutput) else str(output)
        return TextResult(result=text or "", metadata={"caption_model_id": str(self.lm_invoker.model_id)})
