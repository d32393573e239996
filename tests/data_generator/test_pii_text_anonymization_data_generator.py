"""The PII generator with the pattern analyzer of the privacy stand-in and real langdetect."""

from __future__ import annotations

import logging
import os
import random
import re
import threading
import time

import pytest
from langdetect import DetectorFactory

import vorn_tavrine.data_generator.pii_data_generator.pii_text_anonymization_data_generator as module
from generator_helpers import element, messages
from vorn_privacy.pii_detector.text_analyzer import PatternTextAnalyzer
from vorn_tavrine.data_generator.base_data_generator import BaseDataGenerator
from vorn_tavrine.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator
from vorn_tavrine.model.element import Element

LOGGER = "PIITextAnonymizationDataGenerator"
CREDENTIALS = {"ner_api_url": "http://127.0.0.1:9/ner", "ner_api_key": "ner-key"}
EN = "The committee met on Tuesday to review the budget and the hiring plan for the next year."
ID = "Rapat komite diadakan pada hari Selasa untuk meninjau anggaran dan rencana perekrutan tahun depan."


@pytest.fixture(autouse=True)
def seeded_langdetect():
    DetectorFactory.seed = 0


@pytest.fixture(autouse=True)
def debug_lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)


class Factory:
    """Records its calls and hands out one analyzer."""

    def __init__(self, analyzer=None):
        self.analyzer = analyzer or PatternTextAnalyzer(
            values={"PERSON": ["Budi Santoso", "Budi", "Ani"]}, patterns={"EMAIL": r"[\w.]+@[\w.]+\w"}
        )
        self.calls = []

    def __call__(self, url, key, timeout):
        self.calls.append((url, key, timeout))
        return self.analyzer


def run(elements, factory=None, generator_kwargs=None, **options):
    factory = factory or Factory()
    generator = PIITextAnonymizationDataGenerator(factory, **(generator_kwargs or {}))
    return generator.generate(elements, **{**CREDENTIALS, **options}), factory


def test_construction():
    factory = Factory()
    generator = PIITextAnonymizationDataGenerator(factory)
    assert isinstance(generator, BaseDataGenerator)
    assert list(vars(generator)) == [
        "logger", "pii_entities", "default_language", "supported_languages", "element_processing_limit",
        "_text_analyzer_factory",
    ]
    assert (generator.default_language, generator.supported_languages, generator.element_processing_limit) == (
        "id", ["en", "id"], 5)
    assert PIITextAnonymizationDataGenerator(factory).supported_languages is not generator.supported_languages
    entities, languages = ["PERSON"], []
    other = PIITextAnonymizationDataGenerator(factory, entities, "en", languages, -3)
    assert other.pii_entities is entities and other.supported_languages is languages
    assert other.element_processing_limit == 5 and PIITextAnonymizationDataGenerator(factory, element_processing_limit=0).element_processing_limit == 5
    assert module._DEFAULT_NER_API_TIMEOUT == 60.0
    assert factory.calls == []


@pytest.mark.parametrize("enabled", [False, None, 0, ""])
def test_switched_off_returns_the_list_itself(caplog, enabled):
    source = [element("Budi")]
    factory = Factory()
    generator = PIITextAnonymizationDataGenerator(factory)
    assert generator.generate(source, pii_enabled=enabled) is source
    assert factory.calls == [] and messages(caplog, LOGGER) == ["PII text anonymization data generator is disabled."]


@pytest.mark.parametrize(
    "credentials",
    [{"ner_api_url": "u"}, {"ner_api_key": "k"}, {"ner_api_url": "", "ner_api_key": "k"},
     {"ner_api_url": "u", "ner_api_key": ""}, {}],
)
def test_missing_credentials(caplog, credentials):
    factory = Factory()
    with pytest.raises(ValueError) as info:
        PIITextAnonymizationDataGenerator(factory).generate([element("x")], **credentials)
    assert str(info.value) == (
        "ner_api_url and ner_api_key are required to build a text analyzer via text_analyzer_factory."
    )
    assert factory.calls == [] and messages(caplog, LOGGER) == []


@pytest.mark.parametrize(("timeout", "expected"), [(None, 60.0), (0, 60.0), (30, 30.0), (2.5, 2.5), (-1, -1.0)])
def test_timeout_reaches_the_factory_as_float(timeout, expected):
    options = {} if timeout is None else {"ner_api_timeout_seconds": timeout}
    _, factory = run([], **options)
    ((url, key, seconds),) = factory.calls
    assert (url, key) == (CREDENTIALS["ner_api_url"], CREDENTIALS["ner_api_key"])
    assert seconds == expected and type(seconds) is float


def test_empty_list_logs_both_lines(caplog):
    result, _ = run([], element_processing_limit=3)
    assert result == []
    assert messages(caplog, LOGGER) == [
        "Starting PII text anonymization data generator: 0 element(s), concurrency=3.",
        "Completed PII text anonymization data generator: 0 element(s).",
    ]


def test_anonymises_and_records_the_mapping(caplog):
    source = [element(f"{EN} Budi Santoso and Ani wrote to budi@example.com. Ani agreed.", "paragraph", page=1),
              element(ID, "table")]
    result, _ = run(source)
    first, second = result
    assert first["text"] == f"{EN} <PERSON_1> and <PERSON_2> wrote to <EMAIL_1>. <PERSON_2> agreed."
    assert first["metadata"]["pii_mapping"] == {"<PERSON_1>": "Budi Santoso", "<PERSON_2>": "Ani",
                                                "<EMAIL_1>": "budi@example.com"}
    assert sorted(first["metadata"]["entities"]) == ["Ani", "Budi Santoso", "budi@example.com"]
    assert first["metadata"]["unmasked_text"] == source[0]["text"] and first["metadata"]["page"] == 1
    assert second["text"] == ID and second["metadata"]["pii_mapping"] == {} and second["metadata"]["entities"] == []
    assert second["structure"] == "table"
    assert source[0]["text"].startswith(EN) and "pii_mapping" not in source[0]["metadata"]
    lines = messages(caplog, LOGGER)
    assert "[element=0] Detected language: en." in lines and "[element=1] Detected language: id." in lines
    assert "[element=0] Completed: 3 unique PII value(s) found." in lines
    assert "[element=1] Completed: 0 unique PII value(s) found." in lines
    assert not any("Restored" in line for line in lines)


def test_second_run_restores_then_anonymises_anew(caplog):
    (once,), _ = run([element(f"{EN} Ani met Budi.")])
    edited = once["text"].replace("> met <", "> called <") + " <person_1> and <PERSON_9> stay."
    once["text"] = edited
    (twice,), factory = run([once])
    assert twice["metadata"]["unmasked_text"] == f"{EN} Ani called Budi. <person_1> and <PERSON_9> stay."
    assert twice["text"] == f"{EN} <PERSON_1> called <PERSON_2>. <person_1> and <PERSON_9> stay."
    assert "[element=0] Restored 2 of 2 PII value(s) from a previous run." in messages(caplog, LOGGER)


def test_removed_placeholder_is_counted_and_forgotten(caplog):
    (once,), _ = run([element(f"{EN} Ani met Budi.")])
    once["text"] = once["text"].replace(" met <PERSON_2>", "")
    (twice,), _ = run([once])
    assert twice["metadata"]["pii_mapping"] == {"<PERSON_1>": "Ani"}
    assert "[element=0] Restored 1 of 2 PII value(s) from a previous run." in messages(caplog, LOGGER)


@pytest.mark.parametrize("mapping", [None, {}, [], "", 0, False])
def test_absent_or_empty_mapping_restores_nothing(caplog, mapping):
    generator = PIITextAnonymizationDataGenerator(Factory())
    assert generator._restore_pii(4, "<P_1> stays", mapping) == "<P_1> stays"
    assert messages(caplog, LOGGER) == []


@pytest.mark.parametrize(
    "mapping", [["<P_1>"], "<P_1>", {"<P_1>": "Ani", "<P_2>": 7}, {"": "x"}, {1: "x"}],
)
def test_malformed_mapping_is_ignored_whole(caplog, mapping):
    generator = PIITextAnonymizationDataGenerator(Factory())
    assert generator._restore_pii(4, "<P_1> and <P_2>", mapping) == "<P_1> and <P_2>"
    assert messages(caplog, LOGGER) == ["[element=4] Ignoring malformed pii_mapping."]


@pytest.mark.parametrize(
    ("mapping", "text", "expected"),
    [
        ({"P_1": "one", "P_10": "ten"}, "P_10 P_1 P_100", "ten one ten0"),
        ({"[a.*]": "X", "(b|c)": "Y", "\\d+": "Z"}, "[a.*] (b|c) \\d+ aaa b", "X Y Z aaa b"),
        ({"<K>": "<K>", "<L>": "\\1 <K>"}, "<K><L>", "<K>\\1 <K>"),
        ({"ab": "1", "abc": "2", "bcd": "3"}, "abcd abd", "2d 1d"),
        ({"ключ": "значение", "🙂": "smile"}, "ключ🙂ключи", "значениеsmileзначениеи"),
    ],
)
def test_restore_cases(mapping, text, expected):
    generator = PIITextAnonymizationDataGenerator(Factory())
    assert generator._restore_pii(0, text, mapping) == expected


def test_restore_matches_a_python_alternation_of_the_escaped_keys():
    rng = random.Random(7)
    alphabet = "ab<>_1.*"
    for _ in range(200):
        keys = {"".join(rng.choice(alphabet) for _ in range(rng.randint(1, 4))) for _ in range(rng.randint(1, 8))}
        mapping = {key: f"[{i}]" for i, key in enumerate(sorted(keys))}
        text = "".join(rng.choice(alphabet) for _ in range(60))
        pattern = re.compile("|".join(re.escape(k) for k in sorted(mapping, key=len, reverse=True)))
        expected = pattern.sub(lambda m: mapping[m.group(0)], text)
        assert PIITextAnonymizationDataGenerator(Factory())._restore_pii(0, text, mapping) == expected


def test_language_detection_fallbacks(caplog):
    generator = PIITextAnonymizationDataGenerator(Factory(), default_language="xx", supported_languages=["id"])
    assert generator._detect_language(ID) == "id"
    assert generator._detect_language(EN) == "xx"
    assert "Detected language en is not supported." in messages(caplog, LOGGER)
    for blank in ("", "   \n\t"):
        assert generator._detect_language(blank) == "xx"
    warnings = messages(caplog, LOGGER, logging.WARNING)
    assert warnings == ["Failed to detect language with error: No features in text."] * 2
    nobody = PIITextAnonymizationDataGenerator(Factory(), supported_languages=[])
    assert nobody._detect_language(ID) == "id"


def test_blank_texts_go_through_the_whole_work():
    factory = Factory()
    result, _ = run([element(""), element("  ")], factory)
    assert [e["text"] for e in result] == ["", "  "]
    assert factory.analyzer.languages == ["id", "id"] and factory.analyzer.calls == 2


def test_entities_option_reaches_the_anonymiser():
    factory = Factory()
    (only_email,), _ = run([element("Ani at a@b.io")], factory, {"pii_entities": ["EMAIL"]})
    assert only_email["text"] == "Ani at <EMAIL_1>"
    (nothing,), _ = run([element("Ani at a@b.io")], factory, {"pii_entities": []})
    assert nothing["text"] == "Ani at a@b.io"


@pytest.mark.parametrize(("constructor", "call", "expected"), [(5, None, 5), (5, 0, 5), (2, None, 2), (5, 2, 2),
                                                                (5, 50, None)])
def test_concurrency_bound(caplog, constructor, call, expected):
    analyzer = PatternTextAnalyzer(values={"PERSON": ["Ani"]}, delay=0.1)
    options = {} if call is None else {"element_processing_limit": call}
    result, _ = run([element(f"Ani {i}") for i in range(12)], Factory(analyzer),
                    {"element_processing_limit": constructor}, **options)
    assert [e["text"] for e in result] == [f"<PERSON_1> {i}" for i in range(12)]
    if expected is None:  # above the constructor's limit, up to the size of asyncio's default thread pool
        pool = min(32, (os.cpu_count() or 1) + 4)
        assert min(6, pool) <= analyzer.max_in_flight <= min(12, pool)
    else:
        assert analyzer.max_in_flight == expected
    limit = call or constructor
    assert f"Starting PII text anonymization data generator: 12 element(s), concurrency={limit}." in messages(
        caplog, LOGGER)


def test_negative_call_limit_is_refused_after_the_starting_line(caplog):
    with pytest.raises(ValueError):
        run([element("x")], element_processing_limit=-1)
    assert messages(caplog, LOGGER, logging.INFO)[0].startswith("Starting")


def test_language_detection_is_serialised_across_threads(monkeypatch):
    state = {"in": 0, "max": 0}
    guard = threading.Lock()

    def slow_detect(text):
        with guard:
            state["in"] += 1
            state["max"] = max(state["max"], state["in"])
        time.sleep(0.01)
        with guard:
            state["in"] -= 1
        return "en"

    monkeypatch.setattr(module, "detect", slow_detect)
    analyzer = PatternTextAnalyzer(values={"PERSON": ["Ani"]}, delay=0.02)
    threads = [threading.Thread(target=run, args=([element("Ani") for _ in range(6)], Factory(analyzer)),
                                kwargs={"element_processing_limit": 6}) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert state["max"] == 1 and analyzer.max_in_flight > 1


def test_failing_element_ends_the_call_without_partial_result(caplog):
    analyzer = PatternTextAnalyzer(values={"PERSON": ["Ani"]}, fail_on="BOOM")
    source = [element(f"Ani {i}") for i in range(9)] + [element("BOOM")]
    with pytest.raises(ConnectionError):
        run(source, Factory(analyzer))
    assert not any(line.startswith("Completed PII") for line in messages(caplog, LOGGER))
    assert source[0]["text"] == "Ani 0" and "pii_mapping" not in source[0]["metadata"]


def test_factory_error_and_bad_timeout_propagate():
    def broken(url, key, timeout):
        raise RuntimeError("no analyzer")

    with pytest.raises(RuntimeError, match="no analyzer"):
        PIITextAnonymizationDataGenerator(broken).generate([], **CREDENTIALS)
    factory = Factory()
    with pytest.raises(ValueError):
        PIITextAnonymizationDataGenerator(factory).generate([], ner_api_timeout_seconds="soon", **CREDENTIALS)
    assert factory.calls == []


def test_same_value_in_two_categories_counts_once(caplog):
    analyzer = PatternTextAnalyzer(values={"PERSON": ["Ani"], "ORG": ["Ani Corp"]})
    (result,), _ = run([element("Ani Corp and Ani")], Factory(analyzer))
    assert result["metadata"]["pii_mapping"] == {"<PERSON_1>": "Ani", "<ORG_1>": "Ani Corp"}
    element_obj = Element.from_dict(element("x", pii_mapping={"<A>": "v"}))
    generator = PIITextAnonymizationDataGenerator(Factory())

    class Twice:
        deanonymizer_mapping = {"A": {"<X_1>": "v"}, "B": {"<X_1>": "w", "<Y_1>": "v"}}

        def __init__(self, text_analyzer):
            pass

        def anonymize(self, text, language, entities=None):
            return "<X_1> <Y_1>"

    import unittest.mock as mock

    with mock.patch.object(module, "TextAnonymizer", Twice):
        out = generator._anonymize_single_element(3, element_obj, object())
    assert out is element_obj
    assert out.metadata.pii_mapping == {"<X_1>": "w", "<Y_1>": "v"} and out.metadata.entities == ["v", "w"]
    assert "[element=3] Completed: 2 unique PII value(s) found." in messages(caplog, LOGGER)
