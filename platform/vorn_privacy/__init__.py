"""Stand-in for the privacy platform package: a text analyzer contract, a
deterministic analyzer and a text anonymizer with its de-anonymisation mapping.

* :mod:`vorn_privacy.pii_detector.text_analyzer` - ``BaseTextAnalyzer``,
  ``RecognizerResult``, ``PatternTextAnalyzer``
* :mod:`vorn_privacy.pii_detector.text_anonymizer` - ``TextAnonymizer``

The hosted named-entity-recognition service cannot be reached here; the
pattern analyzer finds PII from a list of known values and regular
expressions, the same way every time.
"""
