"""Removed components and the text helpers of the HTML loaders."""

from __future__ import annotations

import re

import pytest

from vorn_tavrine.loader.html.utils.removed_components import RemovedComponents
from vorn_tavrine.loader.html.utils.string_utils import StringUtils


class Partial(RemovedComponents):
    def get_partial_class(self):
        return ["ad"]


class Full(RemovedComponents):
    def get_full_class(self):
        return ["cookie banner"]


class Counting(RemovedComponents):
    def __init__(self):
        self.calls = []

    def get_partial_class(self):
        self.calls.append("partial")
        return ["x"]

    def get_full_class(self):
        self.calls.append("full")
        return []

    def get_html_tags(self):
        self.calls.append("tags")
        return ["script"]


def test_default_lists():
    rc = RemovedComponents()
    assert (rc.get_html_tags(), rc.get_partial_class(), rc.get_full_class()) == (["script", "style"], [], [])
    assert rc.get_html_tags() is not rc.get_html_tags()  # a new list each time


@pytest.mark.parametrize(
    ("components", "tag", "class_", "removed"),
    [
        (RemovedComponents(), "script", None, True),
        (RemovedComponents(), "style", "anything at all", True),
        (RemovedComponents(), "div", "script", False),
        (RemovedComponents(), "SCRIPT", None, False),
        (RemovedComponents(), None, None, False),
        (None, "script", None, False),
        (Partial(), "div", "banner ad", True),
        (Partial(), "div", "  ad  ", True),
        (Partial(), "div", "banner\tad", True),
        (Partial(), "div", "ads", False),
        (Partial(), "div", "ad-box", False),
        (Partial(), "div", "AD", False),
        (Full(), "div", "cookie banner", True),
        (Full(), "div", "banner cookie", False),
        (Full(), "div", "cookie  banner", False),
        (Full(), "img", "cookie banner", True),
    ],
)
def test_is_removed_component(components, tag, class_, removed):
    assert RemovedComponents.is_removed_component(tag, class_, components) is removed


def test_both_tests_run_and_class_lists_skipped_without_class():
    rc = Counting()
    assert RemovedComponents.is_removed_component("script", "x", rc) is True
    assert rc.calls == ["tags", "partial"]  # the partial match stops before the full list
    rc.calls.clear()
    assert RemovedComponents.is_removed_component("div", "y", rc) is False
    assert rc.calls == ["tags", "partial", "full"]
    rc.calls.clear()
    RemovedComponents.is_removed_component("div", None, rc)
    assert rc.calls == ["tags"]


@pytest.mark.parametrize(
    ("message", "check_list", "found"),
    [("main nav", ["nav"], True), ("navbar", ["nav"], False), ("main-nav", ["nav"], False), ("Nav", ["nav"], False),
     ("a b", ["a b"], False), ("a", [], False), ("", ["a"], False), ("   ", ["a"], False), ("x\ty", ["y"], True)],
)
def test_check_list_in_substring(message, check_list, found):
    assert RemovedComponents.check_list_in_substring(message, check_list) is found


@pytest.mark.parametrize(
    ("text", "cleaned"),
    [
        (None, ""),
        (" \n\t ", ""),
        ("  Hello\n\n  world\t! ", "Hello world !"),
        ("a\u00a0b", "a b"),
        ("\u00a0a\u00a0", "a"),
        ("a\u2028\u2029\x0b\x0cb", "a b"),
        ("a\u200bb", "a\u200bb"),
        ("plain", "plain"),
    ],
)
def test_clean_text(text, cleaned):
    assert StringUtils.clean_text(text) == cleaned


def test_clean_text_agrees_with_the_regular_expression_on_every_white_space_character():
    chars = "".join(chr(c) for c in range(0x3000 + 1) if chr(c).isspace()) + "ab\u200b"
    text = "  ".join(chars[i:i + 3] for i in range(0, len(chars), 3))
    assert StringUtils.clean_text(text) == re.sub(r"\s+", " ", text).strip()


def test_clean_text_rejects_other_kinds():
    with pytest.raises(TypeError):
        StringUtils.clean_text(5)


@pytest.mark.parametrize(
    ("text", "new_char", "result"),
    [("abc\n", "x", "abc x\n"), ("abc", "x", "abc x"), ("", "x", " x"), ("\n", "x", " x\n"), ("a", "", "a ")],
)
def test_append_character(text, new_char, result):
    assert StringUtils.append_character(text, new_char) == result


@pytest.mark.parametrize(
    ("name", "stem"),
    [("report.final.pdf", "report.final"), ("README", "README"), (".profile", ""), ("name.", "name"),
     ("dir.old/readme", "dir")],
)
def test_remove_extension(name, stem):
    assert StringUtils.remove_extension(name) == stem
