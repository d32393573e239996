"""``TextAnonymizer``: replaces the PII an analyzer finds with placeholders."""

from __future__ import annotations

from collections.abc import Sequence

from vorn_privacy.pii_detector.text_analyzer import BaseTextAnalyzer

__all__ = ["TextAnonymizer"]


class TextAnonymizer:
    """Replaces every PII span with a placeholder ``<ENTITY_n>``, numbered per
    entity type from 1 in order of first appearance; one value keeps one
    placeholder per type for the anonymizer's whole life.

    ``deanonymizer_mapping`` maps each entity type to {placeholder: value}.
    """

    def __init__(self, text_analyzer: BaseTextAnalyzer) -> None:
        if not isinstance(text_analyzer, BaseTextAnalyzer):
            raise TypeError(f"text_analyzer must be a BaseTextAnalyzer, got {type(text_analyzer).__name__}")
        self.text_analyzer = text_analyzer
        self._mapping: dict[str, dict[str, str]] = {}
        self._placeholders: dict[tuple[str, str], str] = {}

    @property
    def deanonymizer_mapping(self) -> dict[str, dict[str, str]]:
        return {entity: dict(values) for entity, values in self._mapping.items()}

    def _placeholder(self, entity: str, value: str) -> str:
        key = (entity, value)
        placeholder = self._placeholders.get(key)
        if placeholder is None:
            values = self._mapping.setdefault(entity, {})
            placeholder = f"<{entity}_{len(values) + 1}>"
            values[placeholder] = value
            self._placeholders[key] = placeholder
        return placeholder

    def anonymize(self, text: str, language: str = "en", entities: Sequence[str] | None = None) -> str:
        if not isinstance(text, str):
            raise TypeError(f"text must be a string, got {type(text).__name__}")
        results = self.text_analyzer.analyze(text=text, language=language, entities=entities)
        pieces: list[str] = []
        position = 0
        for result in sorted(results, key=lambda r: r.start):
            if result.start < position:
                continue
            pieces.append(text[position : result.start])
            pieces.append(self._placeholder(result.entity_type, text[result.start : result.end]))
            position = result.end
        pieces.append(text[position:])
        return "".join(pieces)
