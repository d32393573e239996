from __future__ import annotations

import pytest

from vorn_privacy.pii_detector import PatternTextAnalyzer, RecognizerResult, TextAnonymizer


def test_pattern_analyzer_finds_values_and_patterns_without_overlaps():
    analyzer = PatternTextAnalyzer(values={"PERSON": ["Ani", "Ani Rahma"]}, patterns={"EMAIL": r"\w+@\w+\.\w+"})
    text = "Ani Rahma wrote to ani@mail.id"
    assert analyzer.analyze(text, "id") == [
        RecognizerResult("PERSON", 0, 9),
        RecognizerResult("EMAIL", 19, 30),
    ]
    assert analyzer.analyze(text, "id", entities=["EMAIL"]) == [RecognizerResult("EMAIL", 19, 30)]
    assert analyzer.calls == 2 and analyzer.languages == ["id", "id"]


def test_anonymizer_numbers_placeholders_per_type_and_keeps_them():
    anonymizer = TextAnonymizer(PatternTextAnalyzer(values={"PERSON": ["Ani", "Budi"], "CITY": ["Bogor"]}))
    assert anonymizer.anonymize("Budi and Ani in Bogor; Ani again", "id") == (
        "<PERSON_1> and <PERSON_2> in <CITY_1>; <PERSON_2> again"
    )
    assert anonymizer.anonymize("Ani", "id") == "<PERSON_2>"
    assert anonymizer.deanonymizer_mapping == {
        "PERSON": {"<PERSON_1>": "Budi", "<PERSON_2>": "Ani"},
        "CITY": {"<CITY_1>": "Bogor"},
    }


def test_anonymizer_checks_its_analyzer_and_failures_surface():
    with pytest.raises(TypeError):
        TextAnonymizer(object())
    with pytest.raises(ConnectionError):
        TextAnonymizer(PatternTextAnalyzer(fail_on="x")).anonymize("x", "en")
