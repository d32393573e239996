"""The preset prompts of the language-model image captioner.

The user template names the caption inputs of ``CaptionConstants``.
"""

from __future__ import annotations

__all__ = ["DEFAULT_SYSTEM_PROMPT", "DEFAULT_USER_PROMPT"]

DEFAULT_SYSTEM_PROMPT = (
    "You write short, factual captions for images taken from documents. "
    "Describe only what the image shows; use the context given to name things, never to invent them. "
    "Answer with the captions alone, one caption per line, without numbering."
)

DEFAULT_USER_PROMPT = (
    "One-line summary of the image: {image_one_liner}\n"
    "Description of the image: {image_description}\n"
    "Domain knowledge: {domain_knowledge}\n"
    "Write {number_of_captions} caption(s)."
)
