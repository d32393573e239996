// Small text helpers of the regulation vertical: the page-furniture test,
// guarded matches of merged structural headers and ordinal headers, the
// readers of Indonesian number words and Roman numerals, and the tests for
// section titles.
#include "vorn_tavrine/utils/id_regulation_utils.hpp"

#include <string>
#include <string_view>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::utils {
namespace {

// Turns fragments of regulation text into decisions and values for Python callers: whether a
// header match should stand, which number a word or numeral means, whether a title has content.
// The two header matchers run a pattern first and then reject a match on its capitalisation, while
// the number readers normalise case and outer blanks before they look anything up. Input that does
// not qualify gives None or false instead of an error in most of these helpers. No call leaves
// state behind, but several look up patterns, the enum or the roman package on the Python module
// at call time, so init must have bound those names first.
constexpr const char *kModule = "vorn_tavrine.utils.id_regulation_utils";
const ModuleHandle this_module{kModule};

namespace names {
const Name strip{"strip"}, lower{"lower"}, upper{"upper"}, split{"split"}, isupper{"isupper"}, match{"match"},
    end{"end"}, group{"group"}, fromRoman{"fromRoman"}, roman{"roman"};
}  // namespace names

// Kept in lower case because parse_indonesian_part_number lowers its input before comparing.
constexpr std::string_view kOrdinalPrefix = "ke", kTensWord = "puluh", kTeenWord = "belas";
constexpr int kTeenValue = 10;

// Code points of a str, read one at a time.
template <class F>
void each_char(nb::handle text, F &&f) {
    PyObject *s = text.ptr();
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(s); i < n; ++i)
        if (!f(PyUnicode_READ(kind, data, i))) return;
}

// The text must not be empty. Words from split() never are, and match_ordinal_header_re tests the
// length first.
Py_UCS4 first_char(nb::handle text) { return PyUnicode_READ_CHAR(text.ptr(), 0); }

// Anything that does not compare equal to UNKNOWN counts as known, so a value is not checked for
// being a member of the enum.
bool is_known_regulation_structure(nb::handle value) {
    return !equal(value, this_module.attr("RegulationStructure").attr("UNKNOWN"));
}

nb::object match_article_structural_trailing_re(nb::handle text) {
    const re::Pattern &helper = regulation_pattern("ARTICLE_STRUCTURAL_TRAILING_RE");
    std::string utf8 = to_utf8(text);
    // The compiled pattern decides first, so the Python pattern runs only for text whose title has
    // passed the capitals test.
    auto m = helper.match(utf8);
    if (!m) return nb::none();
    nb::object body = str(m->group("title_body"));
    size_t selected = 0, capitalised = 0;
    for (nb::handle word : body.attr(names::split)()) {
        Py_UCS4 c = first_char(word);
        // Words that open with a digit, bracket or dash say nothing about capitalisation and stay
        // out of both counts.
        if (!Py_UNICODE_ISALPHA(c)) continue;
        ++selected;
        capitalised += Py_UNICODE_ISUPPER(c) ? 1 : 0;
    }
    // At least half of the counted words must start with a capital: 1 of 2 passes (2 < 2 is
    // false), 1 of 3 is refused (2 < 3). A title with no counted word passes.
    if (selected > 0 && 2 * capitalised < selected) return nb::none();
    // The caller reads the groups and positions of a real match object.
    return this_module.attr("ARTICLE_STRUCTURAL_TRAILING_RE").attr(names::match)(text);
}

nb::object match_ordinal_header_re(nb::handle pattern, nb::handle group_name, nb::handle text) {
    nb::object m = pattern.attr(names::match)(text);
    if (m.is_none()) return m;
    // The match is a Python one, so this offset counts code points and can index the str directly.
    Py_ssize_t end = nb::cast<Py_ssize_t>(m.attr(names::end)(group_name));
    nb::object rest = slice(text, end, PyUnicode_GET_LENGTH(text.ptr()));
    // True when a colon directly follows the ordinal and non-blank text comes anywhere after it,
    // even past a space. With the ordinal as the group, "Kedua: isi" is then refused and "KEDUA:
    // isi" kept, while a bare "Kedua:" passes in either case.
    bool glued = PyUnicode_GET_LENGTH(rest.ptr()) > 0 && first_char(rest) == ':' &&
                 PyUnicode_GET_LENGTH(slice(rest, 1, PyUnicode_GET_LENGTH(rest.ptr())).attr(names::strip)().ptr()) > 0;
    if (glued && !truthy(m.attr(names::group)(group_name).attr(names::isupper)())) return nb::none();
    return m;
}

// Reads the words left to right into a running total, so their order matters. "Kedua Puluh Satu"
// loses its prefix and gives 2, then 20, then 21; "Ketiga Belas" gives 3, then 13.
nb::object parse_indonesian_part_number(nb::handle text) {
    nb::object t = text.attr(names::lower)().attr(names::strip)();
    std::string s = to_utf8(t);
    // Only a prefix at the very start is removed; later words are compared as they stand.
    if (s.rfind(kOrdinalPrefix, 0) == 0) s.erase(0, kOrdinalPrefix.size());
    long total = 0;
    for (nb::handle word_obj : str(s).attr(names::split)()) {
        std::string word = to_utf8(word_obj);
        if (word == kTensWord)
            total *= 10;
        else if (word == kTeenWord)
            total += kTeenValue;
        else if (word == FIRST_ORDINAL_WORD)
            total += 1;
        else
            for (const auto &[w, value] : indonesian_number_map())
                if (w == word) total += value;
    }
    // Words found in no table add nothing, so a zero total means that no number was read.
    if (total == 0) return nb::none();
    return nb::int_(total);
}

nb::object parse_roman_numeral(nb::handle text) {
    try {
        return this_module.attr(names::roman).attr(names::fromRoman)(text.attr(names::strip)().attr(names::upper)());
    } catch (nb::python_error &e) {
        // Ordinary exceptions, including a failed strip() on a non-str, become None.
        // KeyboardInterrupt and SystemExit do not derive from Exception and pass through.
        if (!e.matches(PyExc_Exception)) throw;
        return nb::none();
    }
}

nb::object resolve_inline_title(nb::handle inline_text) {
    if (inline_text.is_none() || (PyUnicode_Check(inline_text.ptr()) && PyUnicode_GET_LENGTH(inline_text.ptr()) == 0))
        return nb::none();
    // This also turns away values that are not str, so strip() below runs only on a str with a
    // letter or digit and its result is never empty.
    if (!is_meaningful_title(inline_text)) return nb::none();
    return inline_text.attr(names::strip)();
}

void init(nb::module_ &m) {
    m.doc() = "Text helpers of the regulation vertical: structure tests, guarded header matches and number readers.";
    m.attr("roman") = import("roman");
    bind_names(
        m, "vorn_tavrine.utils.id_regulation_constants",
        {"ARTICLE_STRUCTURAL_TRAILING_RE", "FIRST_ORDINAL_WORD", "INDONESIAN_NUMBER_MAP", "RegulationStructure"});
    // These four attributes are copies for Python readers; parse_indonesian_part_number uses the
    // C++ constants, so rebinding them does not change its results.
    m.attr("_ORDINAL_PREFIX") = str(kOrdinalPrefix);
    m.attr("_TENS_WORD") = str(kTensWord);
    m.attr("_TEEN_WORD") = str(kTeenWord);
    m.attr("_TEEN_VALUE") = kTeenValue;
    using namespace nb::literals;
    m.def("is_known_regulation_structure", &is_known_regulation_structure, nb::arg("regulation_structure").none(),
          nb::sig("def is_known_regulation_structure(regulation_structure: typing.Any) -> bool"),
          "Whether a structure value names document content (anything but RegulationStructure.UNKNOWN).");
    m.def("match_article_structural_trailing_re", &match_article_structural_trailing_re, nb::arg("text").none(),
          nb::sig("def match_article_structural_trailing_re(text: str) -> re.Match[str] | None"),
          "A chapter, part, paragraph or subparagraph header fused with the article header after it, or None when "
          "the title between them reads as prose.");
    m.def("match_ordinal_header_re", &match_ordinal_header_re, nb::arg("pattern").none(), nb::arg("group_name").none(),
          nb::arg("text").none(),
          nb::sig("def match_ordinal_header_re(pattern: re.Pattern[str], group_name: str, text: str) -> re.Match[str] "
                  "| None"),
          "An ordinal header match at the start of the text; a colon glued to the ordinal requires it in capitals.");
    m.def("parse_indonesian_part_number", &parse_indonesian_part_number, nb::arg("text").none(),
          nb::sig("def parse_indonesian_part_number(text: str) -> int | None"),
          "The number of an Indonesian ordinal phrase (Kesatu, Kedua Puluh Satu, Ketiga Belas), or None.");
    m.def("parse_roman_numeral", &parse_roman_numeral, nb::arg("text").none(),
          nb::sig("def parse_roman_numeral(text: str) -> int | None"),
          "The value of a Roman numeral in either case, or None when it is not one.");
    m.def("is_meaningful_title", &is_meaningful_title, nb::arg("text").none(),
          nb::sig("def is_meaningful_title(text: str) -> bool"),
          "Whether the text holds at least one letter or digit.");
    m.def("resolve_inline_title", &resolve_inline_title, nb::arg("inline").none(),
          nb::sig("def resolve_inline_title(inline: str | None) -> str | None"),
          "The stripped inline title, or None when it is empty or carries no letter or digit.");
}

}  // namespace

bool is_meaningful_title(nb::handle text) {
    // This guard must come before each_char, which reads the object's storage as a str.
    if (!is_str(text)) return false;
    bool found = false;
    each_char(text, [&](Py_UCS4 c) {
        // Stops at the first letter or digit; an empty str never enters the callback and leaves
        // the result false.
        found = Py_UNICODE_ISALNUM(c);
        return !found;
    });
    return found;
}

}  // namespace vt::utils

VT_MODULE(vt::utils::kModule, vt::utils::init);
