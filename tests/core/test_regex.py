"""The PCRE2 regular-expression helper against Python's `re`, case by case."""

from __future__ import annotations

import re
import sys

import pytest

import vorn_tavrine  # noqa: F401  (registers the private module)
from vorn_tavrine import _core

I, M, S, X = re.IGNORECASE, re.MULTILINE, re.DOTALL, re.VERBOSE

ID_TEXT = "Pasal 12 ayat (3): Undang-undang  Nomor 7/2023 tentang Perseroan — café\nBab II\n"
ACCENTED = "Ça déjà vu, naïve façade; Ærø Øre ÉCOLE école ŞİŞLİ straße STRASSE"
SCRIPTS = "Arabic ٠١٢٣, Devanagari ०१२३, full-width １２３, Thai ๓๔, superscript ²³, roman Ⅻ"
SPACES = "a\u00a0b\u2003c\u3000d\u001ce\u001ff\u0085g\u180eh\u200bi\u2028j\tk\x0bl"

# (pattern, flags, subject): each row runs through search, match,
# fullmatch and finditer and must give Python's spans.
CASES = [
    # classes and Unicode-aware escapes
    (r"\w+", 0, ACCENTED),
    (r"\w+", 0, SCRIPTS),
    (r"\d+", 0, SCRIPTS),
    (r"\D+", 0, SCRIPTS),
    (r"\s+", 0, SPACES),
    (r"\S+", 0, SPACES),
    (r"[\s,]+", 0, SPACES + ", x"),
    (r"[^\S\t]+", 0, SPACES),
    (r"[\S]+", 0, SPACES),
    (r"[a\S]", 0, " a b\u3000"),
    (r"\b\w+\b", 0, ID_TEXT),
    (r"\B\w", 0, "ab çd"),
    (r"[\w-]+", 0, ID_TEXT),
    (r"[^\w\s]+", 0, ID_TEXT),
    (r"[]a]+", 0, "]a]b"),
    (r"[^]a]+", 0, "]a]bc"),
    (r"[a-]+|[-z]+", 0, "a-z-b"),
    (r"[[:alpha:]]+", 0, "[:alpha:]] abc"),
    (r"[\[\]^]+", 0, "x[]^y"),
    (r"[é-ü]+", 0, ACCENTED),
    (r"[\x41-\x5a\u00c0-\u00dd]+", 0, ACCENTED),
    (r"[\d.]+", 0, "v1.2.3 ٣.٤"),
    (r"[\u0000-\uffff]+", 0, "a😀b"),
    (r"[\ud800-\udfff]|\udc80|x", 0, "axb"),
    (r"[^\ud800-\udfff]+", 0, "axb😀"),
    # escapes
    (r"\x41\u00e9\U0001F600\N{EM DASH}", 0, "xAé😀—y"),
    (r"\t\n\r\f\v\a", 0, "\t\n\r\f\v\a"),
    (r"\0\012\101", 0, "\0\nA"),
    (r"\.\*\+\?\{\}\[\]\(\)\|\^\$\\", 0, r"x.*+?{}[]()|^$\y"),
    (r"\é\-\#\ ", 0, "é-# "),
    (r"[\b]", 0, "a\bb"),
    # quantifiers
    (r"a{,2}", 0, "aaaa"),
    (r"a{2,}", 0, "aaaa"),
    (r"a{1,2}?", 0, "aaaa"),
    (r"a{,}", 0, "aaa"),
    (r"a{}", 0, "a{}"),
    (r"x{a}", 0, "x{a}"),
    (r"\w+?\d", 0, "abc1def2"),
    (r"\w++\d", 0, "abc1"),
    (r"(?>a+)b", 0, "aaab"),
    (r"a*+a", 0, "aaa"),
    # groups, references, conditionals
    (r"(?P<word>\w+) (?P=word)", 0, "kata kata ulang ulang"),
    (r"(\w)\1", 0, "aabbcd"),
    (r"(a)(b)?(c)", 0, "ac"),
    (r"(?P<q>['\"])?(\w+)(?(q)(?P=q))", 0, "'abc' def \"gh"),
    (r"(?:(a)|b)(?(1)c|d)", 0, "ac bd ad bc"),
    (r"(?P<nama_é>\w+)", 0, "héllo"),
    (r"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\10", 0, "abcdefghijj"),
    (r"a(?#comment)+", 0, "aaa"),
    # lookarounds
    (r"(?<=Rp)\s?\d+", 0, "harga Rp 5000 dan Rp7000"),
    (r"(?<!\d)\d{2}(?!\d)", 0, "1 22 333 44"),
    (r"\w+(?=:)", 0, "kunci: nilai, lain: x"),
    (r"(?<=\bBab )[IVX]+", 0, ID_TEXT),
    # anchors
    (r"^\w+", 0, ID_TEXT),
    (r"^\w+", M, ID_TEXT),
    (r"\w+$", 0, "satu\ndua\n"),
    (r"\w+$", M, "satu\ndua\n"),
    (r"$", 0, "a\n"),
    (r"$", M, "a\nb\n"),
    (r"^", M, "a\nb\n"),
    (r"\w+\Z", 0, "satu\ndua\n"),
    (r"\w+\Z", 0, "satu\ndua"),
    (r"\A\w+", M, "satu\ndua"),
    (r".+", 0, "a\nb\rc\u2028d"),
    (r".+", S, "a\nb"),
    (r"(?s).+", 0, "a\nb"),
    (r"(?m)^b", 0, "a\nb"),
    # case-insensitivity beyond ASCII
    (r"école", I, ACCENTED),
    (r"ærø", I, ACCENTED),
    (r"straße", I, "STRASSE Straße STRAẞE"),
    (r"[à-ÿ]+", I, ACCENTED),
    (r"ΣΊΣΥΦΟΣ", I, "σίσυφος σίσυφοσ"),
    (r"k", I, "K\u212a"),
    (r"(?i)É", 0, ACCENTED),
    (r"(?i:a)b", 0, "Ab AB ab"),
    (r"(?i)a(?-i:b)", 0, "Ab AB ab"),
    # verbose
    (r"""
        (?P<pasal> Pasal \s+ \d+ )   # article number
        \s+ ayat \s* \( (\d+) \)      # clause
    """, X, ID_TEXT),
    (r"(?x) a b # comment\n c", 0, "abc"),
    (r"(?x)[ a]+ \  \#", 0, "a a # "),
    (r"a(?x: b c)d", 0, "abcd ab cd"),
    (r"(?x)a(?-x: b)", 0, "a b ab"),
    (r"a b", X, "ab a b"),
    (r"ıstanbul|İzmir", I, "ISTANBUL izmir İstanbul"),
    (r"[a-j]+", I, "SIRIH ııİ"),
    (r"[^i]+", I, "abİıIc"),
    (r"\N{GREEK SMALL LETTER IOTA WITH DIALYTIKA AND TONOS}", I, "\u1fd3\u0390"),
    (r"(?-i:i)", I, "iIİı"),
    # ASCII-only classes
    (r"\w+", re.ASCII, ACCENTED),
    (r"\s+", re.ASCII, SPACES),
    (r"(?a)\d+|\b\w", 0, SCRIPTS),
    # possessive and atomic groups give up their captures with the match
    (r"(a)*+x|y", 0, "aay ax"),
    (r"([ab])++c|d", 0, "abd abc"),
    (r"(?>(\w)+)\d", 0, "ab1"),
    # empty matches
    (r"\B", 0, ""),
    (r"\B|a", 0, "ab"),
    (r"", 0, "ab"),
    (r"x*", 0, "axxb"),
    (r"\b", 0, "kata ganda"),
    (r"(?=\d)|$", 0, "a1b22"),
    (r"a|", 0, "baab"),
    (r"(a)|b", 0, "ab"),
]


def _spans(match: re.Match | None) -> list[tuple[int, int]] | None:
    return None if match is None else [match.span(g) for g in range(match.re.groups + 1)]


@pytest.mark.filterwarnings("ignore:Possible nested set:FutureWarning")
@pytest.mark.parametrize(("pattern", "flags", "subject"), CASES)
def test_matches_like_python(pattern: str, flags: int, subject: str) -> None:
    compiled = re.compile(pattern, flags)
    assert _core._regex_finditer(pattern, subject, flags) == [_spans(m) for m in compiled.finditer(subject)]
    for pos in sorted({0, 1, len(subject) // 2, len(subject)}):
        assert _core._regex_search(pattern, subject, flags, pos) == _spans(compiled.search(subject, pos))
        assert _core._regex_match(pattern, subject, flags, pos) == _spans(compiled.match(subject, pos))
        assert _core._regex_fullmatch(pattern, subject, flags, pos) == _spans(compiled.fullmatch(subject, pos))


@pytest.mark.parametrize(("pattern", "flags"), [(r"\w", 0), (r"\d", 0), (r"\s", 0), (r"\b", 0), (r"\W\S", 0)])
def test_unicode_classes_match_python_on_every_code_point(pattern: str, flags: int) -> None:
    text = "".join(chr(c) for c in range(sys.maxunicode + 1) if not 0xD800 <= c <= 0xDFFF)
    found = _core._regex_finditer(pattern, text, flags)
    assert found == [_spans(m) for m in re.finditer(pattern, text, flags)]


def test_pattern_shared_between_threads() -> None:
    assert _core._regex_threads_agree(r"(?P<w>\w+)(?:\s+|$)", ID_TEXT * 3, re.IGNORECASE, 8)


def test_group_numbering_and_names() -> None:
    pattern = r"(?P<a>x)(y)(?:z)(?P<bé>(w))(?=(v))"
    compiled = re.compile(pattern)
    assert _core._regex_groupindex(pattern) == (compiled.groups, dict(compiled.groupindex))


@pytest.mark.parametrize(
    "pattern",
    [
        "(a", "a)", "[a", "[]", "*a", "a**", "a{2,1}", r"\p{L}", r"\z", r"\x4", r"\u12", r"\N{NO SUCH NAME}",
        r"\1(a)", r"(a\1)", r"(?P<1a>x)", r"(?P<a>x)(?P<a>y)", r"(?P=missing)", r"(?<name>x)", r"(?|a)",
        r"(*FAIL)", r"(?R)", r"a(?i)b", r"(?L)a", r"(?z)", r"[z-a]", r"[\d-z]", r"\400", r"(?(2)a|b)",
        r"(?#unterminated", "\\", "^*", r"\b+", "a**", "a{2}{3}", "(?x)a* ?", "(?i)*",
    ],
)
def test_bad_pattern_raises_re_error(pattern: str) -> None:
    with pytest.raises(re.error):
        re.compile(pattern)
    with pytest.raises(re.error) as info:
        _core._regex_search(pattern, "subject")
    assert info.value.pos is not None


# (pattern, template, subject, count, flags)
SUB_CASES = [
    (r"(\w+) (\w+)", r"\2 \1", ID_TEXT, 0, 0),
    (r"(?P<angka>\d+)", r"<\g<angka>>", SCRIPTS, 0, 0),
    (r"(\d)", r"\g<1>0\g<0>", "a1b2", 0, 0),
    (r"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", r"\10\1", "abcdefghij", 0, 0),
    (r"(a)|b", r"[\1]", "abab", 0, 0),
    (r"x*", "-", "abxd", 0, 0),
    (r"", "-", "kata", 0, 0),
    (r"\b", "|", ID_TEXT, 0, 0),
    (r"(?m)^", "> ", "satu\ndua\n", 0, 0),
    (r"$", "!", "satu\ndua\n", 0, re.MULTILINE),
    (r"\s+", r"\n\t\\", ID_TEXT, 0, 0),
    (r"é", r"\é\.\-", ACCENTED, 0, re.IGNORECASE),
    (r"(.)", r"\101\0\07", "ab", 0, 0),
    (r"\d", "#", "1 2 3 4", 2, 0),
    (r"\w+", r"\a\b\f\r\v", "ab cd", 1, 0),
    (r"straße", "X", "STRASSE Straße straße", 0, re.IGNORECASE),
]


@pytest.mark.parametrize(("pattern", "template", "subject", "count", "flags"), SUB_CASES)
def test_sub_like_python(pattern: str, template: str, subject: str, count: int, flags: int) -> None:
    expected = re.sub(pattern, template, subject, count=count, flags=flags)
    assert _core._regex_sub(pattern, template, subject, count, flags) == expected


def test_sub_with_function_like_python() -> None:
    pattern, subject = r"(?P<n>\d+)(px)?", "12px 7 ٣٤px"
    def replace(groups: tuple) -> str:
        return f"[{int(groups[1]) * 2}{groups[2] or ''}]"
    expected = re.sub(pattern, lambda m: replace(tuple(m.group(g) for g in range(3))), subject)
    assert _core._regex_sub_with(pattern, replace, subject) == expected
    assert _core._regex_sub_with(pattern, replace, subject, 1) == re.sub(
        pattern, lambda m: replace(tuple(m.group(g) for g in range(3))), subject, count=1)


def test_sub_with_function_that_matches_keeps_the_outer_match() -> None:
    # The replacement function matches other patterns, with more groups, on
    # the same thread while the outer call is between two of its matches.
    pattern, subject = r"(\d+)", "a 12 b 345 c 6"
    inner = r"(?P<a>.)(?P<b>.)?(?P<c>.)?(?P<d>.)?(?P<e>.)?"

    def replace(groups: tuple) -> str:
        spans = _core._regex_match(inner, groups[1])
        found = _core._regex_finditer(r"(\d)(\d)?", groups[1])
        return f"<{spans}{found}>"

    def python_replace(m: re.Match) -> str:
        spans = list(re.match(inner, m.group(1)).regs)
        found = [list(f.regs) for f in re.finditer(r"(\d)(\d)?", m.group(1))]
        return f"<{spans}{found}>"

    assert _core._regex_sub_with(pattern, replace, subject) == re.sub(pattern, python_replace, subject)


@pytest.mark.parametrize(
    ("template", "error"),
    [(r"\3", re.error), (r"\g<3>", re.error), (r"\g<nama>", IndexError), (r"\g<1", re.error),
     (r"\g<>", re.error), (r"\g<-1>", re.error), (r"\g", re.error), (r"\q", re.error), ("a\\", re.error),
     (r"\777", re.error)],
)
def test_bad_template_raises_like_python(template: str, error: type[Exception]) -> None:
    with pytest.raises(error):
        re.sub(r"(a)(b)", template, "ab")
    with pytest.raises(error):
        _core._regex_sub(r"(a)(b)", template, "ab")


# (pattern, subject, maxsplit, flags)
SPLIT_CASES = [
    (r",\s*", "satu, dua,tiga", 0, 0),
    (r"(,)\s*", "satu, dua,tiga", 0, 0),
    (r"(,)|(;)", "a,b;c", 0, 0),
    (r"\s+", ID_TEXT, 2, 0),
    (r"\b", "kata ganda", 0, 0),
    (r"x*", "axbc", 0, 0),
    (r"", "abc", 0, 0),
    (r"(?m)^", "a\nb\nc", 0, 0),
    (r"\d", SCRIPTS, 3, 0),
    (r"(a)?b", "cbdab", 0, 0),
    (r"[—;]", ID_TEXT, 0, 0),
    (r"Ş", ACCENTED, 0, re.IGNORECASE),
    (r"\W+", "", 0, 0),
]


@pytest.mark.parametrize(("pattern", "subject", "maxsplit", "flags"), SPLIT_CASES)
def test_split_like_python(pattern: str, subject: str, maxsplit: int, flags: int) -> None:
    expected = re.split(pattern, subject, maxsplit=maxsplit, flags=flags)
    assert _core._regex_split(pattern, subject, maxsplit, flags) == expected


# A subject checked once and searched at many positions: search, match,
# fullmatch and finditer with Python's pos / endpos.
SUBJECT_CASES = [
    (r"\bPasal\s+(\d+)\b", 0, ID_TEXT),
    (r"^\w+$", M, "satu\ndua\ntiga"),
    (r"(?<=ç)\w", 0, "façade çd"),
    (r"\w+(?=\s|$)", 0, ACCENTED),
    (r"", 0, "aé b"),
    (r"(?m)^$", 0, "a\n\nb\n"),
    (r"\d+\Z", 0, SCRIPTS),
]


@pytest.mark.parametrize(("pattern", "flags", "subject"), SUBJECT_CASES)
def test_checked_subject_matches_like_python_with_pos_and_endpos(pattern: str, flags: int, subject: str) -> None:
    compiled = re.compile(pattern, flags)
    n = len(subject)
    windows = [(pos, end) for pos in sorted({0, 1, 3, n // 2, n}) for end in sorted({0, 2, n // 2, n - 1, n, n + 5}) if pos <= end]
    got = _core._regex_subject_find(pattern, subject, flags, [(p, max(0, e)) for p, e in windows])
    expected = [
        (
            _spans(compiled.search(subject, p, e)),
            _spans(compiled.match(subject, p, e)),
            _spans(compiled.fullmatch(subject, p, e)),
            [_spans(m) for m in compiled.finditer(subject, p, e)],
        )
        for p, e in windows
    ]
    assert got == expected


# A start whose ASCII byte no match of the pattern can open with is refused
# without running the matcher; a caseless letter still matches the non-ASCII
# characters that fold to it, a class of a letter's two cases is read as one
# caseless letter, and what opens a search's match only at a line start (a
# multiline "^", a leading ".*") may open a match anywhere.
LEADING_LETTER_PATTERNS = [
    (r"^Pasal\s*(\d+[A-Z]?)$", 0), (r"^Bagian\s+(\w+)", I), (r"\APenjelasan\b", I), (r"Pasal", 0),
    (r"^k\w*", I), (r"^s+", I), (r"^i", I), (r"^P?asal", 0), (r"^Pa*", 0), (r"^P{0,1}x", 0), (r"^Bab|Pasal", 0),
    (r"^B(?:a|[|(])b|(c)", 0), (r"^B[]|]|x", 0), (r"^B\|x", 0), (r" ^P # x", X), (r"^1\.", 0), (r"(?i)^p", 0),
    (r"^(Agar setiap|Ditetapkan di|Bab)", I), (r"(?P<t>(?:BAB\s+I|Bagian\s+\w+))\s*(Pasal)", I), (r"(a|)x", 0),
    (r"(?:Pa|Ba)?sal", 0), (r"(?:P|B)*k", 0), (r"^(?:SALINAN\s+)?LAMPIRAN", 0), (r"(?:x|(?:y|[z]))a", 0),
    (r"(?-i:P)asal", I), (r"(?=P)Pasal", 0), (r"^\APasal|^Bab", 0), (r"(?P<n>k)\w+|(?:s|i)", I), (r"((P))", 0),
    (r".*sal", 0), (r"(?s).*a", 0), (r"(?m)^Pa", 0), (r"[Pp]asal", 0), (r"(?i:p)asal", 0), (r"\u212aata", I),
    (r"(?<=x)Pasal", 0), (r"\bPasal\b", 0), (r"(?=P)\w+", 0), (r"(?x) P a s a l", 0), (r"[^a-z]+", 0),
    (r"\s*Pasal", 0), (r"(?:Pasal|\d)+", 0), (r"(?:^|(?<=:))\s*x", 0),
]
LEADING_LETTER_SUBJECTS = ["Pasal 12A", "pasal 5", "PASAL", "Bab II", "bagian Kedua", "\u212aata", "\u017fatu",
                           "agar setiap", "Ditetapkan di", "BAB I Pasal", "LAMPIRAN", "SALINAN LAMPIRAN", "sal", "x", "za",
                           "\u0130i\u0131", "k", "", " Pasal", "éPasal", "xPasal", "1. a", "asal", "B|b", "Bx"]


@pytest.mark.parametrize(("pattern", "flags"), LEADING_LETTER_PATTERNS)
def test_leading_letter_patterns_match_like_python_at_every_start(pattern: str, flags: int) -> None:
    compiled = re.compile(pattern, flags)
    for subject in LEADING_LETTER_SUBJECTS:
        n = len(subject)
        for pos in range(n + 2):
            assert _core._regex_match(pattern, subject, flags, pos) == _spans(compiled.match(subject, pos))
            assert _core._regex_fullmatch(pattern, subject, flags, pos) == _spans(compiled.fullmatch(subject, pos))
        windows = [(pos, end) for pos in range(n + 1) for end in range(pos, n + 2)]
        got = _core._regex_subject_find(pattern, subject, flags, windows)
        assert [g[1:3] for g in got] == [(_spans(compiled.match(subject, p, e)), _spans(compiled.fullmatch(subject, p, e)))
                                         for p, e in windows], subject


# The bytes that may open a match, as the helper reads them from PCRE2, or
# None where it leaves every start to the matcher.
@pytest.mark.parametrize(("pattern", "flags", "leading"), [
    (r"^Pasal\s*(\d+)$", 0, "Pp"), (r"[Pp]asal", 0, "Pp"), (r"^(?:SALINAN\s+)?LAMPIRAN", 0, "LS"),
    (r"^(?:Bab|Pasal)", I, "BPbp"), (r"k", I, "Kk"), (r"\bayat\s+\(", 0, "Aa"), (r"[-–]\s*\d", 0, "-"),
    (r"(?:dan|,)\s+ayat", 0, ",d"), (r"(?:dan|,)\s+ayat", I, ",Dd"), (r".*b", 0, None), (r"(?m)^P", 0, None), (r"x|", 0, None), (r"é", 0, None),
    (r"\d+", 0, None),
])
def test_leading_bytes(pattern: str, flags: int, leading: str | None) -> None:
    assert _core._regex_leading_bytes(pattern, flags) == leading


def test_checked_subject_refuses_bad_utf8_once_and_offsets_inside_a_character() -> None:
    assert _core._regex_subject_bytes("aé".encode(), 0) == 0
    with pytest.raises(ValueError, match="not valid UTF-8"):
        _core._regex_subject_bytes(b"ab\xff", 0)
    for bad in (b"\xc3(", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82"):
        for text in (b"abcdefghijklmnop" + bad, b"abcdefgh" + bad + b"abcdefgh", "ééééé".encode() + bad):
            with pytest.raises(ValueError, match="not valid UTF-8"):
                _core._regex_subject_bytes(text, 0)
    assert _core._regex_subject_bytes(b"abcdefghijklmnop" + "é".encode(), 16) == 16
    with pytest.raises(ValueError, match="character boundary"):
        _core._regex_subject_bytes("aé".encode(), 2)


# On a plain view of bytes each call checks what it may read as PCRE2 does:
# from the start position (less the longest lookbehind) to the end for a
# call from a start, the whole text for finditer, split and sub; it raises
# for a bad byte there or a start inside a character, and reads past bad
# bytes it never looks at. Each row: search, match, fullmatch from the start,
# then finditer, split and sub over the whole (counts, or the error).
BAD_AT_0, BAD_AT_2 = "not valid UTF-8 at byte 0", "not valid UTF-8 at byte 2"
INSIDE = "offset 1 is not at a character boundary"


@pytest.mark.parametrize(("pattern", "text", "pos", "expected"), [
    (r"a", b"xa\xff", 0, [BAD_AT_2] * 6),
    (r"a", b"\xffxa", 1, [2, -1, -1, BAD_AT_0, BAD_AT_0, BAD_AT_0]),
    (r"(?<=x)a", b"\xff\xffxa", 3, [3, 3, 3, BAD_AT_0, BAD_AT_0, BAD_AT_0]),
    (r"\ba", b"\xffxa a", 4, [4, 4, 4, BAD_AT_0, BAD_AT_0, BAD_AT_0]),
    (r"a", "éa".encode(), 1, [INSIDE, INSIDE, INSIDE, 1, 2, 2]),
    (r"é", "aé".encode(), 0, [1, -1, -1, 1, 2, 1]),
    (r"é", "aé".encode(), 1, [1, 1, 1, 1, 2, 1]),
])
def test_plain_view_is_checked_like_pcre2(pattern: str, text: bytes, pos: int, expected: list) -> None:
    got = _core._regex_view_calls(pattern, text, pos)
    assert [g if isinstance(g, int) else next((e for e in (BAD_AT_0, BAD_AT_2, INSIDE) if e in g), g)
            for g in got] == expected


# A pattern given a work bound: a search that would backtrack for seconds
# gives up as no match and tells its owner; within the bound it finds what
# Python finds, with the same spans, on every start position it needs.
@pytest.mark.parametrize(("pattern", "subject", "limit", "gives_up"), [
    (r"(x+x+)+\Z", "x" * 28 + "!", 100_000, True),
    (r"(x+x+)+\Z", "x" * 28, 100_000, False),
    # Each start fails only at the end of the line: the steps of all the
    # starts count together.
    (r"a.*?\s+b\d", "a " * 100_000 + "b", 1_000_000, True),
    (r"a.*?\s+b\d", "a " * 1_000 + " b1", 1_000_000, False),
    (r"(?m)^\s*\d+\.\s", "\n" * 100 + "12. item", 1_000, False),
])
def test_work_bound(pattern: str, subject: str, limit: int, gives_up: bool) -> None:
    found, gave_up_on = _core._regex_search_bounded(pattern, subject, 0, limit)
    if gives_up:
        assert (found, gave_up_on) == (None, len(subject.encode()))
    else:
        expected = re.search(pattern, subject)
        assert found == [expected.span(g) for g in range(expected.re.groups + 1)] and gave_up_on == 0


REPL_TEMPLATE = r"<\g<0>>"


# Every pattern constant of the package's modules, by source and flags (the
# same pattern held by two modules is checked once).
def _package_patterns() -> dict[tuple[str, int], str]:
    import importlib

    found: dict[tuple[str, int], str] = {}
    for module_name in _core.module_names():
        for name, value in vars(importlib.import_module(module_name)).items():
            values = value if isinstance(value, (list, tuple)) else (value,)
            for i, item in enumerate(values):
                if isinstance(item, re.Pattern):
                    label = f"{module_name}.{name}" + (f"[{i}]" if values is value else "")
                    found.setdefault((item.pattern, item.flags & ~re.UNICODE), label)
    return found


PACKAGE_PATTERNS = _package_patterns()

# Short texts of the forms the package's patterns read, each also upper- and
# lower-cased, case-swapped, with the non-ASCII characters that fold to ASCII
# letters (Kelvin sign, long s, dotted and dotless i), with accents and
# dashes around it and with line breaks inside.
_SEED_TEXTS = [
    "Pasal 12A ayat (3) dan ayat (4), serta ayat (5)", "Pasal IV", "BAB IV KETENTUAN UMUM", "Bagian Kesatu",
    "Paragraf 2 Izin", "Subparagraf 1", "LAMPIRAN II PERATURAN MENTERI NOMOR 5", "SALINAN LAMPIRAN",
    "PENJELASAN ATAS", "PASAL DEMI PASAL", "Angka 5. Cukup jelas", "Mengingat : 1. Undang-Undang Nomor 7 Tahun 2023;",
    "- 12 -", "PRESIDEN REPUBLIK INDONESIA - 3 -", "Ketentuan Pasal 5 diubah sehingga berbunyi:",
    "PPh Pasal 21", "Pajak Penghasilan Pasal 4 ayat (2)", "Kepada Yth. :", "MEMUTUSKAN:", "KESATU : isi",
    "Agar setiap orang mengetahuinya", "Ditetapkan di Jakarta pada tanggal 1 Mei 2020", "LEMBARAN NEGARA",
    "https://www.youtube.com/watch?v=x1", "https://drive.google.com/file/d/abc_12-x", "Sheet12",
    "filename*=UTF-8''a%20b.pdf; x", "Scanned by CamScanner", "mulai berlaku pada tanggal diundangkan",
    "Putusan Mahkamah Konstitusi", "1998/KEP.", "a) huruf b; dan c.", "(1) Setiap orang\n(2) wajib",
]


def _variants(text: str) -> list[str]:
    folded = text.replace("k", "\u212a").replace("s", "\u017f").replace("i", "\u0131").replace("I", "\u0130")
    broken = text[:3] + "\n" + text[3:7] + "\r\n" + text[7:]
    return [text, text.upper(), text.lower(), text.swapcase(), folded, f"é {text} —", f"\n{text}\n", broken]


EVERY_START_TEXTS = ["", " ", "\n"] + [v for t in _SEED_TEXTS for v in _variants(t)]


@pytest.mark.parametrize(("source", "flags"), sorted(PACKAGE_PATTERNS), ids=sorted(PACKAGE_PATTERNS.values()))
def test_package_patterns_match_like_python_at_every_start(source: str, flags: int) -> None:
    # The helper refuses a start whose byte no match can open with before
    # running the matcher; from every start of every text, and over the whole
    # text, every call must still answer what Python answers.
    compiled = re.compile(source, flags)
    results = _core._regex_every_start(source, flags, EVERY_START_TEXTS, REPL_TEMPLATE)
    for text, (starts, found, replaced, pieces) in zip(EVERY_START_TEXTS, results):
        expected = [(_spans(compiled.search(text, p)), _spans(compiled.match(text, p)),
                     _spans(compiled.fullmatch(text, p))) for p in range(len(text) + 1)]
        assert [tuple(s) for s in starts] == expected, text
        assert found == [_spans(m) for m in compiled.finditer(text)], text
        assert replaced == compiled.sub(REPL_TEMPLATE, text), text
        assert pieces == compiled.split(text), text
        # Cut ends too: at each line break, mid-text and one short of the end.
        n = len(text)
        ends = sorted({n, max(0, n - 1), n // 2} | {i for i, c in enumerate(text) if c == "\n"})
        windows = [(p, e) for e in ends for p in range(e + 1)]
        got = _core._regex_subject_find(source, text, flags, windows)
        assert [tuple(g) for g in got] == [
            (_spans(compiled.search(text, p, e)), _spans(compiled.match(text, p, e)),
             _spans(compiled.fullmatch(text, p, e)), [_spans(m) for m in compiled.finditer(text, p, e)])
            for p, e in windows], text


def test_a_search_that_runs_out_of_memory_is_a_memory_error_as_in_python() -> None:
    """Backtracking frames of a long subject past the address-space cap: Python's
    engine and this one both give up with MemoryError, nothing else."""
    from capped import assert_survives, run_capped

    result = run_capped("""
        import re, resource
        from vorn_tavrine import _core
        size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:"))
        subject = "ab" * 5_000_000
        cap = size * 1024 + len(subject) + (200 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
        for search in (lambda: re.search(r"(a|b)*c", subject), lambda: _core._regex_search(r"(a|b)*c", subject, 0)):
            try:
                search()
            except Exception as exc:
                print(type(exc).__name__, exc)
            else:
                print("found")
    """)
    assert_survives(result)
    assert result.stdout.splitlines() == ["MemoryError ", "MemoryError "], result.stderr[-2000:]
