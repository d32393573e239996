"""PII detection and anonymisation."""

from vorn_privacy.pii_detector.text_analyzer import BaseTextAnalyzer, PatternTextAnalyzer, RecognizerResult
from vorn_privacy.pii_detector.text_anonymizer import TextAnonymizer

__all__ = ["BaseTextAnalyzer", "PatternTextAnalyzer", "RecognizerResult", "TextAnonymizer"]
