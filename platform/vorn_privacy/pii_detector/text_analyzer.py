"""Text analyzers: find the PII in a text as typed spans."""

from __future__ import annotations

import re
import threading
import time
from abc import ABC, abstractmethod
from collections.abc import Mapping, Sequence
from dataclasses import dataclass

__all__ = ["BaseTextAnalyzer", "PatternTextAnalyzer", "RecognizerResult"]


@dataclass(frozen=True)
class RecognizerResult:
    """One PII value found: its entity type and its span ``text[start:end]``."""

    entity_type: str
    start: int
    end: int
    score: float = 1.0


class BaseTextAnalyzer(ABC):
    """Finds PII in a text. One analyzer may serve several threads at once."""

    @abstractmethod
    def analyze(self, text: str, language: str, entities: Sequence[str] | None = None) -> list[RecognizerResult]:
        """The PII spans of ``text``; ``entities`` (None: all) limits the types."""


class PatternTextAnalyzer(BaseTextAnalyzer):
    """Finds known values (``values``: entity type -> strings) and regular
    expressions (``patterns``: entity type -> pattern), deterministically.

    ``delay`` seconds pass in every ``analyze`` call (a service's latency);
    ``calls``, ``in_flight`` and ``max_in_flight`` count the calls, and a text
    holding ``fail_on`` raises ``ConnectionError`` as a failing service would.
    """

    def __init__(
        self,
        values: Mapping[str, Sequence[str]] | None = None,
        patterns: Mapping[str, str] | None = None,
        delay: float = 0.0,
        fail_on: str | None = None,
    ) -> None:
        self._expressions: list[tuple[str, re.Pattern[str]]] = []
        for entity, found in (values or {}).items():
            for value in sorted(found, key=len, reverse=True):
                if value:
                    self._expressions.append((entity, re.compile(re.escape(value))))
        for entity, pattern in (patterns or {}).items():
            self._expressions.append((entity, re.compile(pattern)))
        self.delay = delay
        self.fail_on = fail_on
        self._lock = threading.Lock()
        self.calls = 0
        self.in_flight = 0
        self.max_in_flight = 0
        self.languages: list[str] = []

    def analyze(self, text: str, language: str, entities: Sequence[str] | None = None) -> list[RecognizerResult]:
        with self._lock:
            self.calls += 1
            self.in_flight += 1
            self.max_in_flight = max(self.max_in_flight, self.in_flight)
            self.languages.append(language)
        try:
            if self.delay:
                time.sleep(self.delay)
            if self.fail_on is not None and self.fail_on in text:
                raise ConnectionError("The named-entity-recognition service failed.")
            wanted = None if entities is None else set(entities)
            results: list[RecognizerResult] = []
            for entity, expression in self._expressions:
                if wanted is not None and entity not in wanted:
                    continue
                for match in expression.finditer(text):
                    if match.end() > match.start():
                        results.append(RecognizerResult(entity, match.start(), match.end()))
            return _without_overlaps(results)
        finally:
            with self._lock:
                self.in_flight -= 1


def _without_overlaps(results: list[RecognizerResult]) -> list[RecognizerResult]:
    """The spans in text order; of overlapping spans the earlier, then the longer, wins."""
    kept: list[RecognizerResult] = []
    end = -1
    for result in sorted(results, key=lambda r: (r.start, -(r.end - r.start))):
        if result.start >= end:
            kept.append(result)
            end = result.end
    return kept
