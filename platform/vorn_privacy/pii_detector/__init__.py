"""PII detection and anonymisation."""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "BaseTextAnalyzer": "vorn_privacy.pii_detector.text_analyzer",
    "PatternTextAnalyzer": "vorn_privacy.pii_detector.text_analyzer",
    "RecognizerResult": "vorn_privacy.pii_detector.text_analyzer",
    "TextAnonymizer": "vorn_privacy.pii_detector.text_anonymizer",
}

__all__ = ["BaseTextAnalyzer", "PatternTextAnalyzer", "RecognizerResult", "TextAnonymizer"]


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
