"""Rewriting element text with a language model."""

from vorn_tavrine.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
    LLMTextRewriteDataGenerator as LLMTextRewriteDataGenerator
)


__all__: list = ['LLMTextRewriteDataGenerator']
