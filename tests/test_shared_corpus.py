"""The shared corpus lookup: a missing part skips its tests, except under CI, where it fails them."""

from __future__ import annotations

import pytest

import corpus


@pytest.fixture
def absent_corpus(tmp_path, monkeypatch):
    (tmp_path / "pdf").mkdir()
    monkeypatch.setattr(corpus, "CORPUS", tmp_path)
    return tmp_path


def test_a_missing_corpus_file_skips_or_is_left_out_and_fails_under_ci(absent_corpus, monkeypatch):
    missing = absent_corpus / "pdf" / "a.pdf"
    monkeypatch.setattr(corpus, "UNDER_CI", False)
    with pytest.raises(pytest.skip.Exception, match="a.pdf is missing"):
        corpus.require(missing)
    assert corpus.present(missing) is False
    monkeypatch.setattr(corpus, "UNDER_CI", True)
    for check in (corpus.require, corpus.present):
        with pytest.raises(pytest.fail.Exception, match="a.pdf is missing"):
            check(missing)


@pytest.mark.parametrize("folder", ["pdf", "csv"])  # empty, absent
def test_a_missing_corpus_folder_parametrizes_nothing_or_fails_under_ci(absent_corpus, monkeypatch, folder):
    monkeypatch.setattr(corpus, "UNDER_CI", False)
    assert corpus.corpus_files(folder, "*.pdf") == []
    monkeypatch.setattr(corpus, "UNDER_CI", True)
    with pytest.raises(RuntimeError, match=folder):
        corpus.corpus_files(folder, "*.pdf")


def test_present_files_are_found(absent_corpus, monkeypatch):
    monkeypatch.setattr(corpus, "UNDER_CI", True)
    (absent_corpus / "pdf" / "b.pdf").write_bytes(b"%PDF")
    (absent_corpus / "pdf" / "a.pdf").write_bytes(b"%PDF")
    assert corpus.corpus_files("pdf", "*.pdf") == [absent_corpus / "pdf" / "a.pdf", absent_corpus / "pdf" / "b.pdf"]
    assert corpus.require(absent_corpus / "pdf" / "a.pdf") == absent_corpus / "pdf" / "a.pdf"
    assert corpus.present(absent_corpus / "pdf" / "a.pdf")


@pytest.mark.parametrize("value, expected", [("", False), ("0", False), ("false", False), ("1", True), ("true", True)])
def test_the_ci_variable(monkeypatch, value, expected):
    import importlib

    monkeypatch.setenv("CI", value)
    try:
        assert importlib.reload(corpus).UNDER_CI is expected
    finally:
        monkeypatch.undo()
        importlib.reload(corpus)


def test_the_corpus_is_found_beside_the_checkout_or_the_worktrees():
    assert corpus.CORPUS.name == "corpus" and corpus.CORPUS.parent.name == "shared"
    assert corpus.CORPUS.parent.parent in (corpus.ROOT.parent, corpus.ROOT.parents[1])
