import logging

import pytest

from vorn_tavrine.validator import FileSizeValidator, PageCountValidator, PipelineValidator
from vorn_tavrine.validator.base_validator import BaseValidator
from vorn_tavrine.validator.model import ValidatorInput, ValidatorResult


class Verdict(BaseValidator):
    def __init__(self, valid, stop_on_failure=False, applicable_extensions=None, log=None):
        super().__init__(stop_on_failure, applicable_extensions)
        self.valid, self.log = valid, log

    def _validate(self, file_validation_input):
        if self.log is not None:
            self.log.append(self.valid)
        if isinstance(self.valid, Exception):
            raise self.valid
        return ValidatorResult(is_valid=self.valid, source_validator="Verdict")


@pytest.fixture
def docx_input(tmp_path):
    path = tmp_path / "letter.docx"
    path.write_bytes(b"PK")
    with ValidatorInput.from_path(path) as record:
        yield record


def test_base_validator_is_abstract_and_its_own_validate_is_not_implemented(docx_input):
    with pytest.raises(TypeError, match="abstract"):
        BaseValidator()

    class Delegating(BaseValidator):
        def _validate(self, file_validation_input):
            return super()._validate(file_validation_input)

    validator = Delegating()
    assert vars(validator)["stop_on_failure"] is False and validator.applicable_extensions is None
    assert validator.logger.name == "Delegating"
    with pytest.raises(NotImplementedError, match="^Subclasses must implement this method$"):
        validator.validate(docx_input)


@pytest.mark.parametrize(
    ("extensions", "reaches_validate"),
    [(None, True), ([], True), (["docx"], True), (["pdf"], False), (["DOCX"], False), ([".docx"], False)],
)
def test_applicability_rule(docx_input, caplog, extensions, reaches_validate):
    calls = []
    validator = Verdict(False, applicable_extensions=extensions, log=calls)
    with caplog.at_level(logging.DEBUG, logger="Verdict"):
        result = validator.validate(docx_input)
    assert bool(calls) == reaches_validate
    if not reaches_validate:
        assert result == ValidatorResult(is_valid=True, source_validator="Verdict", message="", params={})
        assert [r.getMessage() for r in caplog.records] == [
            "Skipping validation for docx because it is not applicable."
        ]
        assert docx_input.file.tell() == 0


def test_skip_result_names_the_concrete_class(docx_input):
    class MySize(FileSizeValidator):
        pass

    assert MySize(applicable_extensions=["pdf"]).validate(docx_input).source_validator == "MySize"


@pytest.mark.parametrize(
    ("verdicts", "expected"),
    [
        ([], []),
        ([(False, True), (True, False)], [False]),
        ([(False, False), (True, False)], [False, True]),
        ([(True, True), (False, True), (True, True)], [True, False]),
    ],
)
def test_pipeline_stops_only_after_a_failure_that_asks_to(docx_input, verdicts, expected):
    pipeline = PipelineValidator()
    for valid, stop in verdicts:
        assert pipeline.add_validator(Verdict(valid, stop)) is pipeline
    assert [r.is_valid for r in pipeline.validate(docx_input)] == expected
    assert len(pipeline.validators) == len(verdicts)


def test_pipeline_runs_a_validator_added_twice_and_skips_never_stop(docx_input):
    once = Verdict(True)
    skipped = Verdict(False, stop_on_failure=True, applicable_extensions=["pdf"])
    results = PipelineValidator().add_validator(once).add_validator(skipped).add_validator(once).validate(docx_input)
    assert [r.is_valid for r in results] == [True, True, True]
    assert results[1].params == {}


def test_pipeline_error_ends_the_run(docx_input):
    calls = []
    pipeline = (
        PipelineValidator()
        .add_validator(Verdict(True, log=calls))
        .add_validator(PageCountValidator())
        .add_validator(Verdict(True, log=calls))
    )
    with pytest.raises(NotImplementedError, match="file type: docx"):
        pipeline.validate(docx_input)
    assert calls == [True]
    failing = PipelineValidator().add_validator(FileSizeValidator(1)).add_validator(PageCountValidator())
    [result] = failing.validate(docx_input)
    assert result.source_validator == "FileSizeValidator" and not result.is_valid
