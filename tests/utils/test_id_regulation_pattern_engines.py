"""Every pattern constant of the regulation vocabulary through the library's
PCRE2 helper and through Python's `re`, over one shared corpus (examples of the
forms they read, the page texts of the real regulations, random mutations):
search, match, fullmatch, findall, finditer, split and sub, with start and end
positions, must agree exactly."""

from __future__ import annotations

import re

import pytest

from regulation_texts import pattern_corpus
from vorn_tavrine.utils import id_regulation_constants as constants

REPL = r"<\g<0>>"


def _pattern_names() -> list[str]:
    names = [name for name, value in vars(constants).items() if isinstance(value, re.Pattern)]
    names += [f"INSERT_SECTION_HEADER_RES[{i}]" for i in range(len(constants.INSERT_SECTION_HEADER_RES))]
    return names


def _compiled(name: str) -> re.Pattern:
    if name.startswith("INSERT_SECTION_HEADER_RES["):
        return constants.INSERT_SECTION_HEADER_RES[int(name[-2])]
    return getattr(constants, name)


def _spans(match: re.Match | None) -> list[tuple[int, int]] | None:
    return None if match is None else [match.span(g) for g in range(match.re.groups + 1)]


def _findall_from_spans(found: list, text: str, groups: int) -> list:
    def piece(span: tuple[int, int]) -> str:
        return "" if span[0] < 0 else text[span[0] : span[1]]

    if groups == 0:
        return [piece(s[0]) for s in found]
    if groups == 1:
        return [piece(s[1]) for s in found]
    return [tuple(piece(g) for g in s[1:]) for s in found]


def test_every_pattern_constant_is_covered() -> None:
    names = _pattern_names()
    assert len(names) == 80
    assert {"REGULATION_CITATION_RE", "CITATION_ARTICLE_RE", "TENTANG_RE", "PAGE_NUMBER_BOILERPLATE_RE"} <= set(names)


@pytest.mark.parametrize("name", _pattern_names())
def test_helper_agrees_with_re(name: str) -> None:
    compiled = _compiled(name)
    for text in pattern_corpus():
        n = len(text)
        windows = [(0, n), (n // 3, n), (0, 2 * n // 3), (n // 3, 2 * n // 3), (1, n - 1) if n > 1 else (0, n)]
        per_window, pieces, replaced = constants._helper_results(name, text, windows, REPL)
        expected_windows = [
            (
                _spans(compiled.search(text, p, e)),
                _spans(compiled.match(text, p, e)),
                _spans(compiled.fullmatch(text, p, e)),
                [_spans(m) for m in compiled.finditer(text, p, e)],
            )
            for p, e in windows
        ]
        assert [tuple(w) for w in per_window] == expected_windows, (name, text)
        assert _findall_from_spans(per_window[0][3], text, compiled.groups) == compiled.findall(text), (name, text)
        assert pieces == compiled.split(text), (name, text)
        assert replaced == compiled.sub(REPL, text), (name, text)


@pytest.mark.parametrize("name", ["_PREAMBLE_BOUNDARY_RE", "_REVOCATION_ARTICLE_BOUND_RE"])
def test_extractor_patterns_agree_with_re(name: str) -> None:
    from vorn_tavrine import _core
    from vorn_tavrine.parser.id_regulation import metadata_extractor

    compiled = getattr(metadata_extractor, name)
    for text in pattern_corpus():
        assert _core._regex_finditer(compiled.pattern, text, compiled.flags) == [
            _spans(m) for m in compiled.finditer(text)], (name, text)
        upper = text.upper()
        assert _core._regex_search(compiled.pattern, upper, compiled.flags, 0) == _spans(compiled.search(upper))
