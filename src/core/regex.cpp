// Python `re` semantics on PCRE2.
//
// A pattern is first translated from Python's syntax to PCRE2's by a small
// scanner that walks escapes, classes and groups the way Python's parser
// does. It raises Python's errors for what Python rejects and rewrites only
// what the two engines read differently:
//   \Z                  -> \z (Python: end of string only)
//   \v \a \xhh \uhhhh \Uhhhhhhhh \N{name} \0oo \ooo -> \x{...} code points
//   \1 .. \99           -> \g{N} (never read as octal by PCRE2)
//   \s, \S              -> Python's whitespace set: str.isspace(), which adds
//                          U+001C..U+001F to PCRE2's and drops U+180E
//   (?P<name>...)       -> (...), names kept here (Python's identifier rules,
//                          no length limit); (?P=name) -> \g{N};
//                          (?(name)...) -> (?(N)...)
//   {,n}                -> {0,n} (PCRE2 10.42 reads "{,n}" as a literal)
//   [...]               -> items as \x{...} code points, so "[" "^" inside a
//                          set stay literal as in Python (no POSIX classes)
//   (?x) / VERBOSE      -> whitespace and comments dropped here, with
//                          Python's set of whitespace characters
//   global inline flags -> compile options
// Flags: IGNORECASE -> PCRE2_CASELESS, MULTILINE -> PCRE2_MULTILINE (with
// PCRE2_ALT_CIRCUMFLEX: "^" also matches after a final newline, as in
// Python), DOTALL -> PCRE2_DOTALL; newline is LF only, as Python's "." "$" "^".
//
// \d (Unicode Nd) and \w (letters, digits and numerics, "_") under
// PCRE2_UCP are the sets of Python's str.isdecimal() and str.isalnum() (both
// Unicode 14). Under IGNORECASE, PCRE2's case folding equates the same
// characters as Python except four sets, which literals and sets here spell
// out: I i U+0130 U+0131, U+0390 U+1FD3, U+03B0 U+1FE3, U+FB05 U+FB06.
// Also rewritten: \B (Python's never matches in an empty string) and a
// possessively repeated group (as an atomic group: PCRE2 10.42 would keep
// its captures after a later failure).
//
// Known remaining differences, all outside what the library's patterns use:
// a case-insensitive backreference does not equate the four sets above;
// under ASCII, IGNORECASE still folds non-ASCII letters (PCRE2 10.42 cannot
// restrict it); a set mixing \S with other items is matched as an
// alternation; lookbehinds with alternatives of different fixed widths are
// accepted (Python rejects them); the scoped (?a:...) flag is rejected.
#include "core/regex.hpp"

#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <pcre2.h>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/py.hpp"
#include "core/text.hpp"

namespace vt::re {
namespace {

using Names = std::map<std::string, int, std::less<>>;

// ----------------------------------------------------------------- UTF-8 --

// Length of the code point starting at a lead byte of valid UTF-8.
size_t char_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

uint32_t decode(std::string_view s, size_t i) {
    size_t length;
    return utf8_code_point(s, i, length);
}

size_t count_code_points(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += !is_utf8_continuation(c);
    return n;
}

bool is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex_code_point(uint32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do buf[n++] = kHex[cp & 0xF], cp >>= 4;
    while (cp);
    std::string out = "\\x{";
    while (n) out += buf[--n];
    out += '}';
    return out;
}

// ---------------------------------------------------------------- errors --

// Raises `re.error(message, text, pos)`, pos in code points of `text`.
[[noreturn]] void raise_re_error(std::string_view text, const std::string &message, size_t byte_pos) {
    nb::gil_scoped_acquire gil;
    nb::object error = vt::import_attr("re", "error");
    size_t pos = count_code_points(text.substr(0, std::min(byte_pos, text.size())));
    nb::object exc = error(vt::str(message), vt::str(text), pos);
    PyErr_SetObject(error.ptr(), exc.ptr());
    throw nb::python_error();
}

std::string python_repr(std::string_view text) {
    nb::gil_scoped_acquire gil;
    return vt::quoted(vt::str(text));
}

// str.isidentifier(), ASCII names without a round trip through Python.
bool is_identifier(std::string_view name) {
    if (name.empty()) return false;
    bool ascii = true;
    for (char c : name) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        if (is_digit(name[0])) return false;
        for (char c : name)
            if (!(is_ascii_letter(c) || is_digit(c) || c == '_')) return false;
        return true;
    }
    nb::gil_scoped_acquire gil;
    nb::str s = vt::str(name);
    return PyUnicode_IsIdentifier(s.ptr()) == 1;
}

// --------------------------------------------------------- translation --

// Python's flag bits as they appear in inline flags.
constexpr uint32_t kFlagTemplate = 1, kFlagLocale = 4, kFlagUnicode = 32;

uint32_t inline_flag(char c) {
    switch (c) {
        case 'i': return IGNORECASE;
        case 'L': return kFlagLocale;
        case 'm': return MULTILINE;
        case 's': return DOTALL;
        case 'x': return VERBOSE;
        case 'a': return ASCII;
        case 't': return kFlagTemplate;
        case 'u': return kFlagUnicode;
        default: return 0;
    }
}

// str.isspace() as a class body.
constexpr const char *kUnicodeSpace =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
    "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
constexpr const char *kAsciiSpace = "\\x{9}-\\x{d}\\x{20}";

struct Translation {
    std::string pcre;
    uint32_t flags = 0;  // Python flags: the given ones and the global inline ones
    size_t groups = 0;
    Names names;
    // (offset in `pcre`, offset in the source) at each token, to report
    // PCRE2's errors at the source position.
    std::vector<std::pair<size_t, size_t>> origin;
};

class Translator {
  public:
    Translator(std::string_view source, uint32_t flags) : src_(source), given_flags_(flags) {}

    Translation run() {
        uint32_t flags = given_flags_;
        for (;;) {
            // A global (?x) makes the whole pattern verbose: read it again.
            out_ = Translation{};
            out_.flags = flags;
            i_ = 0;
            stack_.clear();
            open_.assign(1, false);
            at_start_ = true;
            verbose_ = (flags & VERBOSE) != 0;
            caseless_ = (flags & IGNORECASE) != 0;
            last_ = Last::Nothing;
            bool restart = false;
            while (i_ < src_.size()) {
                if (!token()) {
                    restart = true;
                    break;
                }
            }
            if (!restart) break;
            flags = out_.flags;
        }
        if (!stack_.empty()) fail("missing ), unterminated subpattern", stack_.back().start);
        return std::move(out_);
    }

  private:
    struct Frame {
        size_t group;  // capture index, 0 for other groups
        bool verbose;  // the verbose and caseless states outside the group
        bool caseless;
        size_t start;      // in the source
        size_t out_start;  // in the translation
    };

    // What a quantifier would repeat.
    enum class Last { Nothing, Anchor, Atom, Group, Repeat };

    [[noreturn]] void fail(const std::string &message, size_t pos) const { raise_re_error(src_, message, pos); }

    bool more() const { return i_ < src_.size(); }
    char peek(size_t k = 0) const { return i_ + k < src_.size() ? src_[i_ + k] : '\0'; }
    bool ascii() const { return (out_.flags & ASCII) != 0; }
    void emit(std::string_view s) { out_.pcre += s; }
    std::string_view current_char() const { return src_.substr(i_, char_length(static_cast<unsigned char>(src_[i_]))); }

    // One token; false when the pattern must be read again as verbose.
    bool token() {
        char c = src_[i_];
        if (verbose_) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++i_;
                return true;
            }
            if (c == '#') {
                while (more() && src_[i_] != '\n') ++i_;
                return true;
            }
        }
        out_.origin.emplace_back(out_.pcre.size(), i_);
        if (c == '(') return open_group();
        at_start_ = false;
        size_t before = out_.pcre.size();
        switch (c) {
            case '\\':
                atom(before);
                escape();  // marks anchors itself
                break;
            case '[':
                char_class();
                atom(before);
                break;
            case ')': close_group(); break;
            case '{': brace(); break;
            case '*':
            case '+':
            case '?':
                ++i_;
                repeat(std::string_view(&c, 1), i_ - 1);
                break;
            case '^':
            case '$':
                ++i_;
                emit(std::string_view(&c, 1));
                last_ = Last::Anchor;
                break;
            case '|':
                ++i_;
                emit("|");
                last_ = Last::Nothing;
                break;
            default: {
                std::string_view ch = current_char();
                uint32_t cp = decode(src_, i_);
                if (caseless_ && !ascii() && case_group(cp))
                    emit_literal(cp);
                else
                    emit(ch);
                i_ += ch.size();
                atom(before);
            }
        }
        return true;
    }

    void atom(size_t out_start) {
        last_ = Last::Atom;
        last_start_ = out_start;
    }

    // A quantifier `q` (already consumed) and its lazy or possessive mark.
    void repeat(std::string_view q, size_t pos) {
        if (last_ == Last::Nothing || last_ == Last::Anchor) fail("nothing to repeat", pos);
        if (last_ == Last::Repeat) fail("multiple repeat", pos);
        emit(q);
        if (peek() == '?') {
            ++i_;
            emit("?");
        } else if (peek() == '+') {
            ++i_;
            if (last_ == Last::Group) {
                // PCRE2 10.42 leaves the captures of a possessively repeated
                // group set after the rest of the match fails; the atomic
                // group form unsets them.
                out_.pcre.insert(last_start_, "(?>");
                for (auto it = out_.origin.rbegin(); it != out_.origin.rend() && it->first > last_start_; ++it)
                    it->first += 3;
                emit(")");
            } else {
                emit("+");
            }
        }
        last_ = Last::Repeat;
    }

    // Python's case-insensitive matching also equates these characters,
    // which Unicode case folding keeps apart.
    static const std::vector<std::vector<uint32_t>> &case_groups() {
        static const std::vector<std::vector<uint32_t>> groups = {
            {0x49, 0x69, 0x130, 0x131}, {0x390, 0x1FD3}, {0x3B0, 0x1FE3}, {0xFB05, 0xFB06}};
        return groups;
    }
    static const std::vector<uint32_t> *case_group(uint32_t cp) {
        for (const auto &g : case_groups())
            if (std::find(g.begin(), g.end(), cp) != g.end()) return &g;
        return nullptr;
    }

    // A code point as a literal; surrogates never occur in UTF-8 subjects.
    void emit_literal(uint32_t cp) {
        if (is_surrogate(cp)) return emit("(?!)");
        const std::vector<uint32_t> *group = caseless_ && !ascii() ? case_group(cp) : nullptr;
        if (!group) return emit(hex_code_point(cp));
        emit("[");
        for (uint32_t member : *group) emit(hex_code_point(member));
        emit("]");
    }

    // Python's \x \u \U \N escapes; i_ is past the letter.
    uint32_t code_escape(char e, size_t start) {
        if (e == 'N') {
            if (peek() != '{') fail("missing {", i_);
            ++i_;
            std::string name = until('}', "character name");
            nb::gil_scoped_acquire gil;
            try {
                nb::object ch = vt::import_attr("unicodedata", "lookup")(vt::str(name));
                return static_cast<uint32_t>(PyUnicode_ReadChar(ch.ptr(), 0));
            } catch (nb::python_error &) {
                fail("undefined character name " + python_repr(name), start);
            }
        }
        size_t want = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t value = 0;
        size_t got = 0;
        while (got < want && hex_value(peek()) >= 0) value = value * 16 + hex_value(src_[i_++]), ++got;
        std::string text(src_.substr(start, i_ - start));
        if (got != want) fail("incomplete escape " + text, start);
        if (value > 0x10FFFF) fail("bad escape " + text, start);
        return value;
    }

    uint32_t octal_value(std::string_view digits, size_t start) {
        uint32_t v = 0;
        for (char d : digits) v = v * 8 + static_cast<uint32_t>(d - '0');
        if (v > 0377)
            fail("octal escape value " + std::string(src_.substr(start, i_ - start)) + " outside of range 0-0o377",
                 start);
        return v;
    }

    void escape() {
        size_t start = i_;
        if (i_ + 1 >= src_.size()) fail("bad escape (end of pattern)", start);
        char e = src_[i_ + 1];
        i_ += 2;
        switch (e) {
            case 'A': last_ = Last::Anchor; return emit("\\A");
            case 'Z': last_ = Last::Anchor; return emit("\\z");
            case 'b': last_ = Last::Anchor; return emit("\\b");
            // Python's \B never matches in an empty string.
            case 'B': last_ = Last::Anchor; return emit("(?!\\A\\z)\\B");
            case 'd':
            case 'D':
            case 'w':
            case 'W': return emit(std::string{'\\', e});
            case 's': return emit(vt::cat("[", ascii() ? kAsciiSpace : kUnicodeSpace, "]"));
            case 'S': return emit(vt::cat("[^", ascii() ? kAsciiSpace : kUnicodeSpace, "]"));
            case 'a': return emit_literal(0x07);
            case 'f': return emit_literal(0x0C);
            case 'n': return emit_literal(0x0A);
            case 'r': return emit_literal(0x0D);
            case 't': return emit_literal(0x09);
            case 'v': return emit_literal(0x0B);
            case 'x':
            case 'u':
            case 'U':
            case 'N': return emit_literal(code_escape(e, start));
            case '0': {
                size_t first = i_ - 1;
                while (i_ - first < 3 && is_octal(peek())) ++i_;
                return emit_literal(octal_value(src_.substr(first, i_ - first), start));
            }
            default: break;
        }
        if (is_digit(e)) {
            // Three octal digits are a character, otherwise a group reference.
            if (is_digit(peek())) {
                ++i_;
                if (is_octal(e) && is_octal(src_[i_ - 1]) && is_octal(peek())) {
                    ++i_;
                    return emit_literal(octal_value(src_.substr(start + 1, 3), start));
                }
            }
            size_t group = std::stoul(std::string(src_.substr(start + 1, i_ - start - 1)));
            if (group >= open_.size()) fail("invalid group reference " + std::to_string(group), start + 1);
            if (open_[group]) fail("cannot refer to an open group", start);
            return emit(vt::cat("\\g{", std::to_string(group), "}"));
        }
        if (is_ascii_letter(e)) fail(vt::cat("bad escape \\", std::string(1, e)), start);
        if (static_cast<unsigned char>(e) < 0x80) return emit(std::string{'\\', e});
        --i_;  // a non-ASCII character: itself
        std::string_view ch = current_char();
        emit(ch);
        i_ += ch.size();
    }

    // Reads up to `terminator` (consumed), with Python's messages.
    std::string until(char terminator, const char *what) {
        size_t begin = i_;
        while (more() && src_[i_] != terminator) ++i_;
        if (!more()) {
            if (i_ == begin) fail(vt::cat("missing ", what), i_);
            fail(vt::cat("missing ", std::string(1, terminator), ", unterminated name"), begin);
        }
        if (i_ == begin) fail(vt::cat("missing ", what), i_);
        return std::string(src_.substr(begin, i_++ - begin));
    }

    void check_group_name(const std::string &name, size_t pos) {
        if (!is_identifier(name)) fail("bad character in group name " + python_repr(name), pos);
    }

    // ------------------------------------------------------------ classes --

    struct ClassAtom {
        bool literal = true;  // else a class escape (\d \s ...)
        uint32_t cp = 0;
        char category = 0;
        bool raw_close = false;  // an unescaped "]"
    };

    ClassAtom class_atom() {
        ClassAtom a;
        if (src_[i_] != '\\') {
            a.cp = decode(src_, i_);
            a.raw_close = src_[i_] == ']';
            i_ += char_length(static_cast<unsigned char>(src_[i_]));
            return a;
        }
        size_t start = i_;
        if (i_ + 1 >= src_.size()) fail("bad escape (end of pattern)", start);
        char e = src_[i_ + 1];
        i_ += 2;
        switch (e) {
            case 'a': a.cp = 0x07; return a;
            case 'b': a.cp = 0x08; return a;
            case 'f': a.cp = 0x0C; return a;
            case 'n': a.cp = 0x0A; return a;
            case 'r': a.cp = 0x0D; return a;
            case 't': a.cp = 0x09; return a;
            case 'v': a.cp = 0x0B; return a;
            case 'd':
            case 'D':
            case 's':
            case 'S':
            case 'w':
            case 'W':
                a.literal = false;
                a.category = e;
                return a;
            case 'x':
            case 'u':
            case 'U':
            case 'N': a.cp = code_escape(e, start); return a;
            default: break;
        }
        if (is_octal(e)) {
            size_t first = i_ - 1;
            while (i_ - first < 3 && is_octal(peek())) ++i_;
            a.cp = octal_value(src_.substr(first, i_ - first), start);
            return a;
        }
        if (is_digit(e) || is_ascii_letter(e)) fail(vt::cat("bad escape \\", std::string(1, e)), start);
        --i_;
        a.cp = decode(src_, i_);
        i_ += char_length(static_cast<unsigned char>(src_[i_]));
        return a;
    }

    void class_range(std::string &items, uint32_t lo, uint32_t hi) {
        class_ranges_.emplace_back(lo, hi);
        // Surrogates never occur in UTF-8 subjects and PCRE2 rejects them.
        if (is_surrogate(lo)) lo = 0xE000;
        if (is_surrogate(hi)) hi = 0xD7FF;
        if (lo > hi) return;
        items += hex_code_point(lo);
        if (hi != lo) items += "-" + hex_code_point(hi);
    }

    void char_class() {
        size_t here = i_++;
        bool negate = false;
        if (peek() == '^') negate = true, ++i_;
        std::string items;
        bool non_space = false, empty = true;
        const char *space = ascii() ? kAsciiSpace : kUnicodeSpace;
        class_ranges_.clear();
        auto add = [&](const ClassAtom &a) {
            if (a.literal) return class_range(items, a.cp, a.cp);
            if (a.category == 's') return void(items += space);
            if (a.category == 'S') return void(non_space = true);
            items += '\\';
            items += a.category;
        };
        for (;;) {
            if (!more()) fail("unterminated character set", here);
            size_t token = i_;
            ClassAtom a = class_atom();
            if (a.raw_close && !empty) break;
            empty = false;
            if (peek() != '-') {
                add(a);
                continue;
            }
            ++i_;
            if (!more()) fail("unterminated character set", here);
            ClassAtom b = class_atom();
            if (b.raw_close) {
                add(a);
                class_range(items, '-', '-');
                break;
            }
            if (!a.literal || !b.literal || b.cp < a.cp)
                fail("bad character range " + std::string(src_.substr(token, i_ - token)), token);
            class_range(items, a.cp, b.cp);
        }
        if (caseless_ && !ascii()) {
            std::vector<std::pair<uint32_t, uint32_t>> ranges = class_ranges_;
            for (const auto &g : case_groups()) {
                bool covered = false;
                for (uint32_t member : g)
                    for (auto [lo, hi] : ranges) covered |= lo <= member && member <= hi;
                if (covered)
                    for (uint32_t member : g) items += hex_code_point(member);
            }
        }
        if (!non_space) {
            if (items.empty())
                emit(negate ? "[\\x{0}-\\x{10ffff}]" : "(?:(?!))");
            else
                emit(vt::cat(negate ? "[^" : "[", items, "]"));
        } else if (!negate) {
            emit(items.empty() ? vt::cat("[^", space, "]") : vt::cat("(?:[", items, "]|[^", space, "])"));
        } else {
            emit(items.empty() ? vt::cat("[", space, "]") : vt::cat("(?:(?![", items, "])[", space, "])"));
        }
    }

    // ------------------------------------------------------------- groups --

    void push(size_t group, size_t start) {
        stack_.push_back({group, verbose_, caseless_, start, out_.pcre.size()});
        last_ = Last::Nothing;
    }

    void capture(size_t start, const std::string &name, size_t name_pos) {
        size_t group = ++out_.groups;
        open_.push_back(true);
        if (!name.empty()) {
            auto [it, inserted] = out_.names.emplace(name, static_cast<int>(group));
            if (!inserted)
                fail(vt::cat("redefinition of group name ", python_repr(name), " as group ", std::to_string(group),
                             "; was group ", std::to_string(it->second)),
                     name_pos);
        }
        push(group, start);
        emit("(");
    }

    void close_group() {
        if (stack_.empty()) fail("unbalanced parenthesis", i_);
        Frame f = stack_.back();
        stack_.pop_back();
        if (f.group) open_[f.group] = false;
        verbose_ = f.verbose;
        caseless_ = f.caseless;
        ++i_;
        emit(")");
        last_ = Last::Group;
        last_start_ = f.out_start;
    }

    int group_by_name(const std::string &name, size_t pos) {
        auto it = out_.names.find(name);
        if (it == out_.names.end()) fail("unknown group name " + python_repr(name), pos);
        return it->second;
    }

    bool open_group() {
        size_t start = i_++;
        if (peek() == '*') fail("nothing to repeat", i_);
        if (peek() != '?') {
            at_start_ = false;
            capture(start, "", 0);
            return true;
        }
        ++i_;
        if (!more()) fail("unexpected end of pattern", i_);
        char c = src_[i_];
        if (c == '#') {  // a comment: dropped
            while (more() && src_[i_] != ')') ++i_;
            if (!more()) fail("missing ), unterminated comment", start);
            ++i_;
            return true;
        }
        if (inline_flag(c) || c == '-') return flags_group(start);
        at_start_ = false;
        ++i_;
        switch (c) {
            case 'P': {
                size_t name_pos = i_ + 1;
                if (peek() == '<') {
                    ++i_;
                    std::string name = until('>', "group name");
                    check_group_name(name, name_pos);
                    capture(start, name, name_pos);
                } else if (peek() == '=') {
                    ++i_;
                    std::string name = until(')', "group name");
                    check_group_name(name, name_pos);
                    int group = group_by_name(name, name_pos);
                    if (open_[static_cast<size_t>(group)]) fail("cannot refer to an open group", name_pos);
                    atom(out_.pcre.size());
                    emit(vt::cat("\\g{", std::to_string(group), "}"));
                } else {
                    if (!more()) fail("unexpected end of pattern", i_);
                    fail(vt::cat("unknown extension ?P", current_char()), start + 1);
                }
                return true;
            }
            case ':':
                push(0, start);
                emit("(?:");
                return true;
            case '=':
                push(0, start);
                emit("(?=");
                return true;
            case '!':
                push(0, start);
                emit("(?!");
                return true;
            case '>':
                push(0, start);
                emit("(?>");
                return true;
            case '<': {
                if (!more()) fail("unexpected end of pattern", i_);
                char d = src_[i_];
                if (d != '=' && d != '!') fail(vt::cat("unknown extension ?<", current_char()), start + 1);
                ++i_;
                push(0, start);
                emit(d == '=' ? "(?<=" : "(?<!");
                return true;
            }
            case '(': {
                size_t name_pos = i_;
                std::string name = until(')', "group name");
                size_t group = 0;
                if (is_identifier(name)) {
                    group = static_cast<size_t>(group_by_name(name, name_pos));
                } else {
                    bool digits = true;
                    for (char d : name) digits &= is_digit(d);
                    if (!digits || name.size() > 9) fail("bad character in group name " + python_repr(name), name_pos);
                    group = std::stoul(name);
                    if (group == 0) fail("bad group number", name_pos);
                }
                push(0, start);
                emit(vt::cat("(?(", std::to_string(group), ")"));
                return true;
            }
            default: --i_; fail(vt::cat("unknown extension ?", current_char()), start + 1);
        }
    }

    // (?flags) at the start or (?flags-flags:...); i_ at the first flag.
    bool flags_group(size_t start) {
        uint32_t add = 0, del = 0;
        char c = src_[i_++];
        auto next = [&](const char *missing) {
            if (!more()) fail(missing, i_);
            return src_[i_++];
        };
        auto bad_flag = [&](char ch, const char *missing) {
            fail(is_ascii_letter(ch) ? "unknown flag" : missing, i_ - 1);
        };
        if (c != '-') {
            for (;;) {
                if (c == 'L') fail("bad inline flags: cannot use 'L' flag with a str pattern", i_);
                add |= inline_flag(c);
                if ((add & ASCII) && (add & kFlagUnicode))
                    fail("bad inline flags: flags 'a', 'u' and 'L' are incompatible", i_);
                c = next("missing -, : or )");
                if (c == ')' || c == '-' || c == ':') break;
                if (!inline_flag(c)) bad_flag(c, "missing -, : or )");
            }
        }
        if (c == ')') {
            if (!at_start_) fail("global flags not at the start of the expression", start);
            if (add & kFlagTemplate) fail("the TEMPLATE flag is not supported", start);
            bool was_verbose = verbose_;
            out_.flags |= add;
            if (add & IGNORECASE) caseless_ = true;
            return !(add & VERBOSE) || was_verbose;
        }
        if (add & kFlagTemplate) fail("bad inline flags: cannot turn on global flag", i_ - 1);
        if (c == '-') {
            c = next("missing flag");
            if (!inline_flag(c)) bad_flag(c, "missing flag");
            for (;;) {
                if (c == 'a' || c == 'u' || c == 'L')
                    fail("bad inline flags: cannot turn off flags 'a', 'u' and 'L'", i_);
                del |= inline_flag(c);
                c = next("missing :");
                if (c == ':') break;
                if (!inline_flag(c)) bad_flag(c, "missing :");
            }
        }
        if (del & kFlagTemplate) fail("bad inline flags: cannot turn off global flag", i_ - 1);
        if (add & del) fail("bad inline flags: flag turned on and off", i_ - 1);
        if ((add & ASCII) && !ascii()) fail("a scoped ASCII flag is not supported", start);
        at_start_ = false;
        std::string opts = "(?";
        for (auto [bit, letter] :
             {std::pair{uint32_t(IGNORECASE), 'i'}, {uint32_t(MULTILINE), 'm'}, {uint32_t(DOTALL), 's'}})
            if (add & bit) opts += letter;
        std::string off;
        for (auto [bit, letter] :
             {std::pair{uint32_t(IGNORECASE), 'i'}, {uint32_t(MULTILINE), 'm'}, {uint32_t(DOTALL), 's'}})
            if (del & bit) off += letter;
        if (!off.empty()) opts += "-" + off;
        push(0, start);
        emit(opts + ":");
        verbose_ = (verbose_ || (add & VERBOSE)) && !(del & VERBOSE);
        caseless_ = (caseless_ || (add & IGNORECASE)) && !(del & IGNORECASE);
        return true;
    }

    // "{m,n}" quantifiers; anything else is a literal "{" as in Python.
    void brace() {
        size_t j = i_ + 1;
        auto digits = [&] {
            size_t b = j;
            while (j < src_.size() && is_digit(src_[j])) ++j;
            return src_.substr(b, j - b);
        };
        std::string_view lo = digits(), hi;
        bool comma = j < src_.size() && src_[j] == ',';
        if (comma) ++j, hi = digits();
        if (j >= src_.size() || src_[j] != '}' || (lo.empty() && !comma)) {
            atom(out_.pcre.size());
            ++i_;
            return emit("\\{");
        }
        size_t start = i_;
        i_ = j + 1;
        if (!lo.empty() && !hi.empty() && std::stoull(std::string(lo)) > std::stoull(std::string(hi)))
            fail("min repeat greater than max repeat", start + 1);
        repeat(lo.empty() ? vt::cat("{0,", hi, "}") : std::string(src_.substr(start, j + 1 - start)), start);
    }

    std::string_view src_;
    uint32_t given_flags_;
    size_t i_ = 0;
    bool verbose_ = false;
    bool caseless_ = false;
    bool at_start_ = true;
    Last last_ = Last::Nothing;
    size_t last_start_ = 0;  // where the last atom or group begins in the translation
    std::vector<std::pair<uint32_t, uint32_t>> class_ranges_;
    Translation out_;
    std::vector<Frame> stack_;
    std::vector<bool> open_;  // by group index: still open
};

// -------------------------------------------------------------- matching --

// The work bound of the pattern call running on this thread (limit 0: none):
// the steps taken so far, and whether the call gave up.
struct WorkBound {
    uint32_t limit = 0;
    uint32_t steps = 0;
    bool hit = false;
};

// A bounded pattern is compiled with a callout before each of its items:
// one step each, counted over the whole call (PCRE2's own match limit counts
// one start position at a time, so a search that fails from every start of a
// long line would still cost the square of its length). The callout data is
// the bound of the thread the match context belongs to.
int count_step(pcre2_callout_block *, void *data) {
    WorkBound &bound = *static_cast<WorkBound *>(data);
    if (bound.limit == 0) return 0;
    if (++bound.steps <= bound.limit) return 0;
    bound.hit = true;
    return PCRE2_ERROR_MATCHLIMIT;  // abandons the match
}

// What matching keeps per thread: the match context (a JIT stack that grows
// to 8 MiB and no match or depth limits, as Python's engine has none; the
// step counter of bounded patterns), the running call's work bound, and one
// match-data block that the calls of this thread reuse, grown to the most
// groups seen. The block is lent to one call at a time: a call made while it
// is lent (a replacement function that matches) gets a block of its own.
// Constant-initialized, so that reaching it is a plain thread-local access;
// the first call on a thread sets it up.
struct ThreadState {
    pcre2_match_context *context = nullptr;
    pcre2_jit_stack *jit_stack = nullptr;
    pcre2_match_data *data = nullptr;
    uint32_t pairs = 0;  // of `data`
    bool lent = false;
    WorkBound bound;
};
constinit thread_local ThreadState t_state;

void free_thread_state(ThreadState &ts) {
    pcre2_match_data_free(ts.data);
    if (ts.jit_stack) pcre2_jit_stack_free(ts.jit_stack);
    pcre2_match_context_free(ts.context);
    ts.data = nullptr;
    ts.pairs = 0;
    ts.jit_stack = nullptr;
    ts.context = nullptr;
}

[[gnu::noinline]] void set_up_thread_state(ThreadState &ts) {
    // Frees this thread's state when the thread ends.
    struct Release {
        ~Release() { free_thread_state(t_state); }
    };
    thread_local Release release;
    (void)release;
    ts.context = pcre2_match_context_create(nullptr);
    if (!ts.context) throw std::bad_alloc();
    ts.jit_stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    if (ts.jit_stack) pcre2_jit_stack_assign(ts.context, nullptr, ts.jit_stack);
    pcre2_set_match_limit(ts.context, UINT32_MAX);
    pcre2_set_depth_limit(ts.context, UINT32_MAX);
    pcre2_set_callout(ts.context, count_step, &ts.bound);
}

ThreadState &thread_state() {
    ThreadState &ts = t_state;
    if (!ts.context) [[unlikely]]
        set_up_thread_state(ts);
    return ts;
}

// A match-data block for one call: the thread's own when it is free and
// large enough (else it is replaced by a larger one), a fresh one otherwise.
class MatchData {
  public:
    MatchData(ThreadState &ts, size_t pairs) : ts_(ts) {
        if (!ts.lent) {
            if (ts.pairs < pairs) {
                pcre2_match_data *grown = create(pairs);
                pcre2_match_data_free(ts.data);
                ts.data = grown;
                ts.pairs = static_cast<uint32_t>(pairs);
            }
            data = ts.data;
            ts.lent = true;
        } else {
            data = create(pairs);
        }
    }
    ~MatchData() {
        if (data != ts_.data) {
            pcre2_match_data_free(data);
            return;
        }
        ts_.lent = false;
        if (interpreted_) {
            // The interpreter keeps its frames in the block: a match deep
            // enough to exhaust the JIT stack leaves them large.
            pcre2_match_data_free(ts_.data);
            ts_.data = nullptr;
            ts_.pairs = 0;
        }
    }
    MatchData(const MatchData &) = delete;
    MatchData &operator=(const MatchData &) = delete;
    const PCRE2_SIZE *ovector() const { return pcre2_get_ovector_pointer(data); }
    ThreadState &thread() const { return ts_; }
    void mark_interpreted() { interpreted_ = true; }

    pcre2_match_data *data;

  private:
    static pcre2_match_data *create(size_t pairs) {
        pcre2_match_data *md = pcre2_match_data_create(static_cast<uint32_t>(pairs), nullptr);
        if (!md) throw std::bad_alloc();
        return md;
    }
    ThreadState &ts_;
    bool interpreted_ = false;
};

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n < 0 ? "unknown PCRE2 error " + std::to_string(code)
                 : std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
}

bool jit_compiled(const pcre2_code *code) {
    size_t size = 0;
    return code && pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &size) == 0 && size > 0;
}

// A compiled form of a pattern (owned; null when it could not be compiled),
// and whether PCRE2 made JIT code of it.
struct Compiled {
    pcre2_code *code = nullptr;
    bool jit = false;

    Compiled() = default;
    explicit Compiled(pcre2_code *compiled) : code(compiled), jit(jit_compiled(compiled)) {}
    Compiled(Compiled &&other) noexcept : code(std::exchange(other.code, nullptr)), jit(other.jit) {}
    Compiled &operator=(Compiled &&other) noexcept {
        std::swap(code, other.code);
        std::swap(jit, other.jit);
        return *this;
    }
    ~Compiled() { pcre2_code_free(code); }
};

// One match call; false when there is no match, or when the call's work
// bound ran out (recorded in the thread's bound). A subject known to be valid
// UTF-8 from `pos` (PCRE2_NO_UTF_CHECK in `options`, `pos` at a character)
// goes straight to the JIT code, past pcre2_match's own checks and set-up;
// a call anchored at match time (which JIT code ignores) is interpreted.
bool run(const Compiled &compiled, std::string_view subject, size_t pos, uint32_t options, MatchData &md) {
    auto *s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const pcre2_code *code = compiled.code;
    pcre2_match_context *context = md.thread().context;
    const bool direct =
        compiled.jit && (options & PCRE2_NO_UTF_CHECK) && !(options & (PCRE2_ANCHORED | PCRE2_ENDANCHORED));
    int rc = direct ? pcre2_jit_match(code, s, subject.size(), pos, options, md.data, context)
                    : pcre2_match(code, s, subject.size(), pos, options, md.data, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {  // the interpreter keeps its frames on the heap
        md.mark_interpreted();
        rc = pcre2_match(code, s, subject.size(), pos, options | PCRE2_NO_JIT, md.data, context);
    }
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT && md.thread().bound.hit) return false;
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21)
        throw nb::value_error(vt::cat("subject is not valid UTF-8 at byte ",
                                      std::to_string(pcre2_get_startchar(md.data)), ": ", pcre2_message(rc))
                                  .c_str());
    if (rc == PCRE2_ERROR_BADUTFOFFSET)
        throw nb::value_error(vt::cat("offset ", std::to_string(pos), " is not at a character boundary").c_str());
    // The interpreter's backtracking frames live on the heap: running out of
    // it is a MemoryError, as it is for Python's own engine on the same search.
    if (rc == PCRE2_ERROR_NOMEMORY || rc == PCRE2_ERROR_HEAPLIMIT) throw std::bad_alloc();
    throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
}

pcre2_code *compile_code(const std::string &pcre, uint32_t options, int &error, size_t &offset) {
    struct Context {
        pcre2_compile_context *ctx = pcre2_compile_context_create(nullptr);
        Context() {
            if (!ctx) throw std::bad_alloc();
            pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
        }
        ~Context() { pcre2_compile_context_free(ctx); }
    };
    static const Context context;
    PCRE2_SIZE off = 0;
    pcre2_code *code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre.data()), pcre.size(), options, &error, &off, context.ctx);
    offset = off;
    if (!code && error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();  // no memory, not a bad pattern
    if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter runs when JIT is unavailable
    return code;
}

}  // namespace

// --------------------------------------------------------------- Pattern --

namespace {

// The ASCII bytes a match may start with, from what PCRE2 worked out for its
// own start-up scan: a fixed first code unit, or else a table of the bytes
// any match opens with (a lead byte stands for its whole character). PCRE2
// does not tell whether a fixed first unit is caseless (it makes one of
// "[Pp]" as of a caseless "p"), so a letter admits both its cases. Nothing
// when the pattern can match the empty string, when it opens with a
// non-ASCII character, or when PCRE2 knows only that a match starts at a
// line start: that holds for a search, which takes the leftmost match, but
// not for a match at a later start (".*b" matches "ab" from 1).
std::optional<std::array<bool, 128>> leading_bytes(const pcre2_code *code) {
    uint32_t empty = 1, type = 0;
    pcre2_pattern_info(code, PCRE2_INFO_MATCHEMPTY, &empty);
    if (empty) return std::nullopt;
    std::array<bool, 128> set{};
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &type);
    if (type == 1) {
        uint32_t unit = 0;
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit);
        if (unit >= 0x80) return std::nullopt;
        const auto c = static_cast<unsigned char>(unit);
        set[c] = true;
        if (std::isalpha(c)) set[std::tolower(c)] = set[std::toupper(c)] = true;
        return set;
    }
    const uint8_t *bitmap = nullptr;
    if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap) != 0 || !bitmap) return std::nullopt;
    for (unsigned c = 0; c < 128; ++c) set[c] = (bitmap[c / 8] >> (c % 8)) & 1;
    return set;
}

}  // namespace

struct Pattern::Impl {
    Compiled main;
    // The most bytes a match from a start may read before it (its longest
    // lookbehind, \b included, in characters of four bytes at most).
    size_t behind = 0;
    std::string translated;
    uint32_t options = 0;
    size_t groups = 0;
    Names names;
    // The ASCII bytes a match may start with, when known. A subject whose
    // byte at the start position is another ASCII byte, or that ends there,
    // holds no match there; a byte outside ASCII (which may start a caseless
    // match of an ASCII letter, as the Kelvin sign does, or lie inside a
    // character) is left to the matcher.
    bool has_lead = false;
    std::array<bool, 128> lead{};

    bool cannot_start(std::string_view text, size_t pos) const {
        if (!has_lead) return false;
        if (pos >= text.size()) return true;
        const auto c = static_cast<unsigned char>(text[pos]);
        return c < 0x80 && !lead[c];
    }
    // Anchored variants for match() and fullmatch(), compiled on first use so
    // that they run on JIT code too (JIT ignores match-time anchoring). Once
    // a variant is published (its flag set, with release order), it is read
    // without the lock.
    mutable std::mutex variants_mutex;
    mutable std::atomic<bool> anchored_ready{false}, full_ready{false};
    mutable Compiled anchored, full;

    // `source()` gives the variant's translated pattern.
    template <class Source>
    const Compiled &variant(std::atomic<bool> &ready, Compiled &slot, Source &&source) const {
        if (!ready.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(variants_mutex);
            if (!ready.load(std::memory_order_relaxed)) {
                int e;
                size_t o;
                slot = Compiled(compile_code(source(), options | PCRE2_ANCHORED, e, o));
                ready.store(true, std::memory_order_release);
            }
        }
        return slot;
    }
    // The code of a match() or fullmatch() call; when its variant could not
    // be compiled, the pattern itself anchored at match time (`options`).
    const Compiled &anchored_code(uint32_t &options) const {
        const Compiled &c = variant(anchored_ready, anchored, [&] { return translated; });
        if (c.code) return c;
        options |= PCRE2_ANCHORED;
        return main;
    }
    const Compiled &full_code(uint32_t &options) const {
        const Compiled &c = variant(full_ready, full, [&] { return vt::cat("(?:", translated, ")\\z"); });
        if (c.code) return c;
        options |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
        return main;
    }

    // Whether all that a call from `pos` may read of `subject` is valid
    // UTF-8 and `pos` starts a character: what PCRE2 would check (from the
    // longest lookbehind before `pos` to the end), so that the call can skip
    // its check. Otherwise PCRE2 checks, and raises what it finds.
    bool readable(std::string_view subject, size_t pos) const {
        if (pos < subject.size() && is_utf8_continuation(subject[pos])) return false;
        size_t from = pos > behind ? pos - behind : 0;
        while (from > 0 && is_utf8_continuation(subject[from])) --from;
        return valid_utf8(subject.substr(from));
    }

    Match make(const Pattern *owner, std::string_view subject, const MatchData &md) const {
        Match m;
        init(m, owner, subject, md);
        return m;
    }
    void init(Match &m, const Pattern *owner, std::string_view subject, const MatchData &md) const;
};

Pattern::Pattern(std::string_view pattern, uint32_t flags)
    : impl_(std::make_unique<Impl>()), source_(pattern), flags_(flags) {
    if (!valid_utf8(pattern)) throw nb::value_error("regular expression is not valid UTF-8");
    if (flags & kFlagLocale) throw nb::value_error("cannot use LOCALE flag with a str pattern");
    if ((flags & ASCII) && (flags & kFlagUnicode)) throw nb::value_error("ASCII and UNICODE flags are incompatible");
    Translation t = Translator(pattern, flags).run();
    uint32_t options = PCRE2_UTF | PCRE2_ALT_CIRCUMFLEX;
    if (!(t.flags & ASCII)) options |= PCRE2_UCP;
    if (t.flags & IGNORECASE) options |= PCRE2_CASELESS;
    if (t.flags & MULTILINE) options |= PCRE2_MULTILINE;
    if (t.flags & DOTALL) options |= PCRE2_DOTALL;
    int error = 0;
    size_t offset = 0;
    impl_->main = Compiled(compile_code(t.pcre, options, error, offset));
    if (!impl_->main.code) {
        auto it = std::upper_bound(t.origin.begin(), t.origin.end(), std::pair{offset, SIZE_MAX});
        size_t src_pos = it == t.origin.begin() ? 0 : std::prev(it)->second;
        raise_re_error(pattern, pcre2_message(error), src_pos);
    }
    if (std::optional<std::array<bool, 128>> lead = leading_bytes(impl_->main.code)) {
        impl_->has_lead = true;
        impl_->lead = *lead;
    }
    uint32_t lookbehind = 0;
    pcre2_pattern_info(impl_->main.code, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
    impl_->behind = size_t{4} * lookbehind;
    impl_->translated = std::move(t.pcre);
    impl_->options = options;
    impl_->groups = t.groups;
    impl_->names = std::move(t.names);
}

Pattern::~Pattern() = default;
Pattern::Pattern(Pattern &&) noexcept = default;
Pattern &Pattern::operator=(Pattern &&) noexcept = default;

size_t Pattern::groups() const { return impl_->groups; }

int Pattern::group_index(std::string_view name) const {
    auto it = impl_->names.find(name);
    return it == impl_->names.end() ? -1 : it->second;
}

std::vector<std::pair<std::string, int>> Pattern::group_names() const {
    return {impl_->names.begin(), impl_->names.end()};
}

void Pattern::Impl::init(Match &m, const Pattern *owner, std::string_view subject, const MatchData &md) const {
    m.subject_ = subject;
    m.pattern_ = owner;
    const PCRE2_SIZE *ov = md.ovector();
    Match::Span *spans = m.spans(groups + 1);
    for (size_t g = 0; g <= groups; ++g) {
        if (ov[2 * g] == PCRE2_UNSET)
            spans[g] = {-1, -1};
        else
            spans[g] = {static_cast<ptrdiff_t>(ov[2 * g]), static_cast<ptrdiff_t>(ov[2 * g + 1])};
    }
}

namespace {

// Calls `on_match(ovector)` for the successive matches of `code` in
// `subject` as Python's finditer / sub / split find them: after an empty
// match the next one may not be empty at the same position. Stops after
// `limit` matches (0: no limit) or when `on_match` returns false. A subject
// not yet checked is checked once here (or by PCRE2, which raises what it
// finds wrong).
template <class F>
void each_match(ThreadState &ts, const Compiled &code, size_t groups, std::string_view subject, size_t limit,
                F &&on_match, size_t pos = 0, uint32_t options = 0) {
    if (!(options & PCRE2_NO_UTF_CHECK) && pos == 0 && valid_utf8(subject)) options |= PCRE2_NO_UTF_CHECK;
    MatchData md(ts, groups + 1);
    size_t n = 0;
    while (pos <= subject.size() && (limit == 0 || n < limit)) {
        if (!run(code, subject, pos, options, md)) break;
        const PCRE2_SIZE *ov = md.ovector();
        ++n;
        if (!on_match(md)) break;
        options = PCRE2_NO_UTF_CHECK | (ov[0] == ov[1] ? PCRE2_NOTEMPTY_ATSTART : 0);
        pos = ov[1];
    }
}

}  // namespace

void Pattern::set_work_limit(uint32_t limit, std::function<void(const Pattern &, size_t)> on_limit) {
    if (limit != 0 && !(impl_->options & PCRE2_AUTO_CALLOUT)) {
        int error = 0;
        size_t offset = 0;
        pcre2_code *counted = compile_code(impl_->translated, impl_->options | PCRE2_AUTO_CALLOUT, error, offset);
        if (!counted) throw std::runtime_error("regular expression recompilation failed: " + pcre2_message(error));
        impl_->main = Compiled(counted);
        impl_->options |= PCRE2_AUTO_CALLOUT;  // the anchored variants, compiled on first use, count too
    }
    work_limit_ = limit;
    on_work_limit_ = std::move(on_limit);
}

template <class F>
auto Pattern::bounded(size_t subject_size, F &&call) const {
    ThreadState &ts = thread_state();
    WorkBound &bound = ts.bound;
    if (work_limit_ == 0 && bound.limit == 0) return call(ts);  // the common case: no bound anywhere
    // A bounded call, or an unbounded one nested in a bounded call (a
    // replacement function that matches): each runs under its own bound.
    const WorkBound outer = bound;
    bound = {work_limit_, 0, false};
    auto leave = [&] {
        bool hit = bound.hit;
        bound = outer;
        return hit;
    };
    try {
        auto result = call(ts);
        if (leave() && on_work_limit_) on_work_limit_(*this, subject_size);
        return result;
    } catch (...) {
        leave();
        throw;
    }
}

std::optional<Match> Pattern::find_one(std::string_view text, size_t subject_size, size_t pos, uint32_t checked,
                                       Anchor anchor) const {
    // A start refused by the pattern's leading bytes is refused only on a
    // text PCRE2 would have checked without complaint.
    if (anchor != Anchor::None && checked && impl_->cannot_start(text, pos)) return std::nullopt;
    return bounded(subject_size, [&](ThreadState &ts) -> std::optional<Match> {
        MatchData md(ts, impl_->groups + 1);
        uint32_t options = checked;
        const Compiled &code = anchor == Anchor::None    ? impl_->main
                               : anchor == Anchor::Start ? impl_->anchored_code(options)
                                                         : impl_->full_code(options);
        if (!run(code, text, pos, options, md)) return std::nullopt;
        return impl_->make(this, text, md);
    });
}

std::optional<Match> Pattern::find_one(std::string_view subject, size_t pos, Anchor anchor) const {
    pos = std::min(pos, subject.size());
    return find_one(subject, subject.size(), pos, impl_->readable(subject, pos) ? PCRE2_NO_UTF_CHECK : 0, anchor);
}

std::optional<Match> Pattern::search(std::string_view subject, size_t pos) const {
    return find_one(subject, pos, Anchor::None);
}
std::optional<Match> Pattern::match(std::string_view subject, size_t pos) const {
    return find_one(subject, pos, Anchor::Start);
}
std::optional<Match> Pattern::fullmatch(std::string_view subject, size_t pos) const {
    return find_one(subject, pos, Anchor::Whole);
}

bool Pattern::may_start_at(std::string_view text, size_t pos) const {
    return !impl_->cannot_start(text, std::min(pos, text.size()));
}

Subject::Subject(std::string_view text) : text_(text) {
    if (!valid_utf8(text)) throw nb::value_error("subject is not valid UTF-8");
}

namespace {

// The checked subject cut at `endpos`, and `pos` within it; both must fall on
// character boundaries, since PCRE2 no longer checks them. Null when `pos`
// lies beyond `endpos` (Python then finds nothing).
std::optional<std::string_view> window(const Subject &subject, size_t &pos, size_t endpos) {
    std::string_view text = subject.text();
    auto check = [&](size_t offset) {
        if (offset < text.size() && is_utf8_continuation(text[offset]))
            throw nb::value_error(
                vt::cat("offset ", std::to_string(offset), " is not at a character boundary").c_str());
    };
    endpos = std::min(endpos, text.size());
    pos = std::min(pos, text.size());
    check(pos);
    check(endpos);
    if (pos > endpos) return std::nullopt;
    return text.substr(0, endpos);
}

}  // namespace

std::optional<Match> Pattern::find_one(const Subject &subject, size_t pos, size_t endpos, Anchor anchor) const {
    auto cut = window(subject, pos, endpos);
    if (!cut) return std::nullopt;
    return find_one(*cut, subject.size(), pos, PCRE2_NO_UTF_CHECK, anchor);
}

std::optional<Match> Pattern::search(const Subject &subject, size_t pos, size_t endpos) const {
    return find_one(subject, pos, endpos, Anchor::None);
}
std::optional<Match> Pattern::match(const Subject &subject, size_t pos, size_t endpos) const {
    return find_one(subject, pos, endpos, Anchor::Start);
}
std::optional<Match> Pattern::fullmatch(const Subject &subject, size_t pos, size_t endpos) const {
    return find_one(subject, pos, endpos, Anchor::Whole);
}

std::vector<Match> Pattern::finditer(const Subject &subject, size_t pos, size_t endpos) const {
    return bounded(subject.size(), [&](ThreadState &ts) -> std::vector<Match> {
        std::vector<Match> out;
        auto cut = window(subject, pos, endpos);
        if (!cut) return out;
        std::string_view text = *cut;
        each_match(
            ts, impl_->main, impl_->groups, text, 0,
            [&](const MatchData &md) {
                out.push_back(impl_->make(this, text, md));
                return true;
            },
            pos, PCRE2_NO_UTF_CHECK);
        return out;
    });
}

std::vector<Match> Pattern::finditer(std::string_view subject) const {
    return bounded(subject.size(), [&](ThreadState &ts) -> std::vector<Match> {
        std::vector<Match> out;
        each_match(ts, impl_->main, impl_->groups, subject, 0, [&](const MatchData &md) {
            out.push_back(impl_->make(this, subject, md));
            return true;
        });
        return out;
    });
}

namespace {

// A replacement template: literal text and group references in turn.
struct TemplatePiece {
    std::string literal;
    int group = -1;  // a group reference when >= 0
};

// Python's parse_template: \1..\99, \g<n>, \g<name>, \0 and three-digit
// octal escapes, the escapes \a \b \f \n \r \t \v \\; other escapes of ASCII
// letters are errors and other escapes are kept as they are.
std::vector<TemplatePiece> parse_template(std::string_view t, const Pattern &pattern) {
    std::vector<TemplatePiece> pieces;
    std::string literal;
    auto fail = [&](const std::string &message, size_t pos) { raise_re_error(t, message, pos); };
    auto add_group = [&](size_t index, size_t pos) {
        if (index > pattern.groups()) fail("invalid group reference " + std::to_string(index), pos);
        if (!literal.empty()) pieces.push_back({std::move(literal), -1}), literal.clear();
        pieces.push_back({{}, static_cast<int>(index)});
    };
    auto add_char = [&](uint32_t cp) {
        char buf[2];
        if (cp < 0x80) return void(literal += static_cast<char>(cp));
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));  // cp <= 0xFF here
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        literal.append(buf, 2);
    };
    size_t i = 0, n = t.size();
    while (i < n) {
        size_t backslash = t.find('\\', i);
        if (backslash == std::string_view::npos) backslash = n;
        literal.append(t.substr(i, backslash - i));
        i = backslash;
        if (i == n) break;
        size_t start = i;
        if (i + 1 >= n) fail("bad escape (end of pattern)", start);
        char e = t[i + 1];
        i += 2;
        if (e == 'g') {
            if (i >= n || t[i] != '<') fail("missing <", i);
            size_t begin = ++i;
            while (i < n && t[i] != '>') ++i;
            if (i == begin) fail("missing group name", i);
            if (i >= n) fail("missing >, unterminated name", begin);
            std::string name(t.substr(begin, i++ - begin));
            int index = pattern.group_index(name);
            if (index < 0) {
                if (is_identifier(name)) throw nb::index_error(("unknown group name " + python_repr(name)).c_str());
                bool digits = name.size() <= 9;
                for (char d : name) digits &= is_digit(d);
                if (!digits) fail("bad character in group name " + python_repr(name), begin);
                index = std::stoi(name);
            }
            add_group(static_cast<size_t>(index), begin);
        } else if (e == '0') {
            uint32_t v = 0;
            for (int k = 0; k < 2 && i < n && is_octal(t[i]); ++k) v = v * 8 + static_cast<uint32_t>(t[i++] - '0');
            add_char(v);
        } else if (is_digit(e)) {
            if (i < n && is_digit(t[i])) {
                char d = t[i++];
                if (is_octal(e) && is_octal(d) && i < n && is_octal(t[i])) {
                    uint32_t v = static_cast<uint32_t>((e - '0') * 64 + (d - '0') * 8 + (t[i++] - '0'));
                    if (v > 0377)
                        fail("octal escape value " + std::string(t.substr(start, i - start)) +
                                 " outside of range 0-0o377",
                             start);
                    add_char(v);
                    continue;
                }
                add_group(static_cast<size_t>((e - '0') * 10 + (d - '0')), start + 1);
            } else {
                add_group(static_cast<size_t>(e - '0'), start + 1);
            }
        } else {
            switch (e) {
                case 'a': literal += '\a'; break;
                case 'b': literal += '\b'; break;
                case 'f': literal += '\f'; break;
                case 'n': literal += '\n'; break;
                case 'r': literal += '\r'; break;
                case 't': literal += '\t'; break;
                case 'v': literal += '\v'; break;
                case '\\': literal += '\\'; break;
                default:
                    if (is_ascii_letter(e)) fail(vt::cat("bad escape \\", std::string(1, e)), start);
                    // kept with its backslash, the whole character
                    size_t len = char_length(static_cast<unsigned char>(e));
                    literal.append(t.substr(start, 1 + len));
                    i = start + 1 + len;
            }
        }
    }
    if (!literal.empty() || pieces.empty()) pieces.push_back({std::move(literal), -1});
    return pieces;
}

}  // namespace

std::string Pattern::sub(std::string_view repl_template, std::string_view subject, size_t count) const {
    return bounded(subject.size(), [&](ThreadState &ts) -> std::string {
        std::vector<TemplatePiece> pieces = parse_template(repl_template, *this);
        std::string out;
        size_t last = 0;
        each_match(ts, impl_->main, impl_->groups, subject, count, [&](const MatchData &md) {
            const PCRE2_SIZE *ov = md.ovector();
            out.append(subject.substr(last, ov[0] - last));
            for (const TemplatePiece &p : pieces) {
                if (p.group < 0)
                    out += p.literal;
                else if (size_t g = static_cast<size_t>(p.group); ov[2 * g] != PCRE2_UNSET)
                    out.append(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
            }
            last = ov[1];
            return true;
        });
        out.append(subject.substr(last));
        return out;
    });
}

std::string Pattern::sub_with(std::string_view subject, const std::function<std::string(const Match &)> &replace,
                              size_t count) const {
    return bounded(subject.size(), [&](ThreadState &ts) -> std::string {
        std::string out;
        size_t last = 0;
        Match m;
        each_match(ts, impl_->main, impl_->groups, subject, count, [&](const MatchData &md) {
            const PCRE2_SIZE *ov = md.ovector();
            out.append(subject.substr(last, ov[0] - last));
            impl_->init(m, this, subject, md);
            out += replace(m);
            last = ov[1];
            return true;
        });
        out.append(subject.substr(last));
        return out;
    });
}

std::vector<std::optional<std::string>> Pattern::split(std::string_view subject, size_t maxsplit) const {
    return bounded(subject.size(), [&](ThreadState &ts) -> std::vector<std::optional<std::string>> {
        std::vector<std::optional<std::string>> out;
        size_t last = 0;
        each_match(ts, impl_->main, impl_->groups, subject, maxsplit, [&](const MatchData &md) {
            const PCRE2_SIZE *ov = md.ovector();
            out.emplace_back(subject.substr(last, ov[0] - last));
            for (size_t g = 1; g <= impl_->groups; ++g) {
                if (ov[2 * g] == PCRE2_UNSET)
                    out.emplace_back(std::nullopt);
                else
                    out.emplace_back(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
            }
            last = ov[1];
            return true;
        });
        out.emplace_back(subject.substr(last));
        return out;
    });
}

// ----------------------------------------------------------------- Match --

Match::Span *Match::spans(size_t n) {
    size_ = n;
    if (n <= kInlineSpans) return inline_.data();
    more_.resize(n);
    return more_.data();
}

std::string_view Match::group(size_t group) const {
    if (group >= size_) throw nb::index_error("no such group");
    auto [s, e] = span(group);
    if (s < 0) return {};
    return subject_.substr(static_cast<size_t>(s), static_cast<size_t>(e - s));
}

std::string_view Match::group(std::string_view name) const {
    int index = pattern_ ? pattern_->group_index(name) : -1;
    if (index < 0) throw nb::index_error("no such group");
    return group(static_cast<size_t>(index));
}

// -------------------------------------------------------------- helpers --

nb::object compile_python(std::string_view pattern, uint32_t flags) {
    return vt::import_attr("re", "compile")(vt::str(pattern), flags);
}

size_t OffsetMap::to_code_points(size_t byte_offset) {
    byte_offset = std::min(byte_offset, text_.size());
    if (byte_offset < byte_) byte_ = cp_ = 0;
    for (; byte_ < byte_offset; ++byte_) cp_ += !is_utf8_continuation(text_[byte_]);
    return cp_;
}

size_t OffsetMap::to_bytes(size_t code_point_offset) {
    if (code_point_offset < cp_ || (byte_ < text_.size() && is_utf8_continuation(text_[byte_]))) byte_ = cp_ = 0;
    while (cp_ < code_point_offset && byte_ < text_.size()) {
        byte_ += char_length(static_cast<unsigned char>(text_[byte_]));
        ++cp_;
    }
    return std::min(byte_, text_.size());
}

// -------------------------------------------------------- test surface --

namespace {

nb::object spans(const std::optional<Match> &m, OffsetMap &map) {
    if (!m) return nb::none();
    nb::list out;
    for (size_t g = 0; g < m->size(); ++g) {
        if (!m->has(g))
            out.append(nb::make_tuple(-1, -1));
        else {
            size_t start = map.to_code_points(static_cast<size_t>(m->start(g)));
            out.append(nb::make_tuple(start, map.to_code_points(static_cast<size_t>(m->end(g)))));
        }
    }
    return out;
}

using Finder = std::optional<Match> (Pattern::*)(std::string_view, size_t) const;

template <Finder F>
nb::object find(nb::handle pattern, nb::handle subject, uint32_t flags, size_t pos) {
    Pattern p(vt::to_utf8(pattern), flags);
    std::string s = vt::to_utf8(subject);
    OffsetMap map(s);
    return spans((p.*F)(s, map.to_bytes(pos)), map);
}

}  // namespace

void init_regex_testing(nb::module_ &m) {
    using namespace nb::literals;
    m.def("_regex_search", &find<&Pattern::search>, "pattern"_a, "subject"_a, "flags"_a = 0, "pos"_a = 0);
    m.def("_regex_match", &find<&Pattern::match>, "pattern"_a, "subject"_a, "flags"_a = 0, "pos"_a = 0);
    m.def("_regex_fullmatch", &find<&Pattern::fullmatch>, "pattern"_a, "subject"_a, "flags"_a = 0, "pos"_a = 0);
    m.def(
        "_regex_search_bounded",
        [](nb::handle pattern, nb::handle subject, uint32_t flags, uint32_t limit) {
            Pattern p(vt::to_utf8(pattern), flags);
            size_t gave_up = 0;
            p.set_work_limit(limit, [&](const Pattern &, size_t size) { gave_up = size; });
            std::string s = vt::to_utf8(subject);
            OffsetMap map(s);
            nb::object found = spans(p.search(s), map);
            return nb::make_tuple(found, gave_up);
        },
        "pattern"_a, "subject"_a, "flags"_a, "limit"_a);
    m.def(
        "_regex_finditer",
        [](nb::handle pattern, nb::handle subject, uint32_t flags) {
            Pattern p(vt::to_utf8(pattern), flags);
            std::string s = vt::to_utf8(subject);
            OffsetMap map(s);
            nb::list out;
            for (const Match &match : p.finditer(s)) out.append(spans(match, map));
            return out;
        },
        "pattern"_a, "subject"_a, "flags"_a = 0);
    m.def(
        "_regex_sub",
        [](nb::handle pattern, nb::handle repl, nb::handle subject, size_t count, uint32_t flags) {
            Pattern p(vt::to_utf8(pattern), flags);
            return vt::str(p.sub(vt::to_utf8(repl), vt::to_utf8(subject), count));
        },
        "pattern"_a, "repl"_a, "subject"_a, "count"_a = 0, "flags"_a = 0);
    m.def(
        "_regex_sub_with",
        [](nb::handle pattern, nb::object replace, nb::handle subject, size_t count, uint32_t flags) {
            // `replace` gets the groups of each match as a tuple (None when unset).
            Pattern p(vt::to_utf8(pattern), flags);
            return vt::str(p.sub_with(
                vt::to_utf8(subject),
                [&](const Match &match) {
                    nb::list groups;
                    for (size_t g = 0; g < match.size(); ++g)
                        groups.append(match.has(g) ? nb::object(vt::str(match.group(g))) : nb::none());
                    return vt::to_utf8(replace(nb::tuple(groups)));
                },
                count));
        },
        "pattern"_a, "replace"_a, "subject"_a, "count"_a = 0, "flags"_a = 0);
    m.def(
        "_regex_split",
        [](nb::handle pattern, nb::handle subject, size_t maxsplit, uint32_t flags) {
            Pattern p(vt::to_utf8(pattern), flags);
            nb::list out;
            for (const auto &piece : p.split(vt::to_utf8(subject), maxsplit))
                out.append(piece ? nb::object(vt::str(*piece)) : nb::none());
            return out;
        },
        "pattern"_a, "subject"_a, "maxsplit"_a = 0, "flags"_a = 0);
    m.def(
        "_regex_threads_agree",
        [](nb::handle pattern, nb::handle subject, uint32_t flags, size_t threads) {
            // Every thread matches with the same fresh Pattern (so the lazy
            // anchored variants are compiled under contention) and must
            // find what one thread alone finds.
            Pattern p(vt::to_utf8(pattern), flags);
            std::string s = vt::to_utf8(subject);
            auto run_all = [&] {
                std::vector<ptrdiff_t> spans;
                for (size_t pos = 0; pos <= s.size(); ++pos) {
                    if (pos < s.size() && is_utf8_continuation(s[pos])) continue;
                    for (const auto &m : {p.match(s, pos), p.fullmatch(s, pos), p.search(s, pos)})
                        spans.push_back(m ? m->end() : -2);
                }
                for (const Match &m : p.finditer(s)) spans.push_back(m.start()), spans.push_back(m.end());
                return spans;
            };
            std::vector<std::vector<ptrdiff_t>> results(threads);
            {
                nb::gil_scoped_release release;
                std::vector<std::thread> pool;
                for (size_t t = 0; t < threads; ++t) pool.emplace_back([&, t] { results[t] = run_all(); });
                for (auto &th : pool) th.join();
            }
            std::vector<ptrdiff_t> alone = run_all();
            for (const auto &r : results)
                if (r != alone) return false;
            return true;
        },
        "pattern"_a, "subject"_a, "flags"_a = 0, "threads"_a = 8);
    m.def(
        "_regex_subject_find",
        [](nb::handle pattern, nb::handle subject, uint32_t flags, std::vector<std::pair<size_t, size_t>> windows) {
            // For each (pos, endpos) in code points: search, match, fullmatch
            // and finditer on one checked subject.
            Pattern p(vt::to_utf8(pattern), flags);
            std::string s = vt::to_utf8(subject);
            Subject checked(s);
            nb::list out;
            for (auto [pos, endpos] : windows) {
                OffsetMap to_bytes(s);
                size_t b_pos = to_bytes.to_bytes(pos);
                size_t b_end = OffsetMap(s).to_bytes(endpos);
                OffsetMap map(s);
                nb::list found;
                for (const auto &m : p.finditer(checked, b_pos, b_end)) found.append(spans(m, map));
                OffsetMap m1(s), m2(s), m3(s);
                out.append(nb::make_tuple(spans(p.search(checked, b_pos, b_end), m1),
                                          spans(p.match(checked, b_pos, b_end), m2),
                                          spans(p.fullmatch(checked, b_pos, b_end), m3), found));
            }
            return out;
        },
        "pattern"_a, "subject"_a, "flags"_a, "windows"_a);
    m.def(
        "_regex_subject_bytes",
        [](nb::bytes text, size_t pos) {
            // A checked subject made from raw bytes, searched at a byte offset.
            std::string_view view(text.c_str(), text.size());
            Subject checked(view);
            Pattern p(".");
            auto m = p.search(checked, pos);
            return m ? m->start() : -1;
        },
        "text"_a, "pos"_a = 0);
    m.def(
        "_regex_every_start",
        [](nb::handle pattern, uint32_t flags, std::vector<nb::str> subjects, nb::handle repl) {
            // For each subject: search, match and fullmatch from every start
            // (code points, the end included), then finditer, sub with
            // `repl` and split over the whole of it; one compiled pattern.
            Pattern p(vt::to_utf8(pattern), flags);
            std::string repl_template = vt::to_utf8(repl);
            nb::list out;
            for (const nb::str &subject : subjects) {
                std::string s = vt::to_utf8(subject);
                nb::list starts;
                OffsetMap to_bytes(s);
                for (size_t pos = 0, n = count_code_points(s); pos <= n; ++pos) {
                    size_t at = to_bytes.to_bytes(pos);
                    OffsetMap m1(s), m2(s), m3(s);
                    starts.append(nb::make_tuple(spans(p.search(s, at), m1), spans(p.match(s, at), m2),
                                                 spans(p.fullmatch(s, at), m3)));
                }
                OffsetMap map(s);
                nb::list found;
                for (const Match &match : p.finditer(s)) found.append(spans(match, map));
                nb::list pieces;
                for (const auto &piece : p.split(s)) pieces.append(piece ? nb::object(vt::str(*piece)) : nb::none());
                out.append(nb::make_tuple(starts, found, vt::str(p.sub(repl_template, s)), pieces));
            }
            return out;
        },
        "pattern"_a, "flags"_a, "subjects"_a, "repl"_a);
    m.def(
        "_regex_leading_bytes",
        [](nb::handle pattern, uint32_t flags) -> nb::object {
            // The ASCII bytes that a match of the pattern may start with, or
            // None when every start is left to the matcher.
            Pattern p(vt::to_utf8(pattern), flags);
            if (!p.impl_->has_lead) return nb::none();
            std::string bytes;
            for (unsigned c = 0; c < 128; ++c)
                if (p.impl_->lead[c]) bytes += static_cast<char>(c);
            return vt::str(bytes);
        },
        "pattern"_a, "flags"_a = 0);
    m.def(
        "_regex_view_calls",
        [](nb::handle pattern, nb::bytes text, size_t pos) {
            // On a plain view of raw bytes (checked by each call): the match
            // start of search, match and fullmatch from `pos` (-1: none), and
            // the number of matches of finditer, pieces of split and bytes of
            // sub over the whole; each a ValueError's message instead when
            // the call raises one.
            Pattern p(vt::to_utf8(pattern));
            std::string_view view(text.c_str(), text.size());
            nb::list out;
            auto add = [&](auto &&call) {
                try {
                    out.append(call());
                } catch (nb::builtin_exception &e) {
                    out.append(vt::str(e.what()));
                }
            };
            auto start = [](const std::optional<Match> &m) { return m ? m->start() : ptrdiff_t{-1}; };
            add([&] { return start(p.search(view, pos)); });
            add([&] { return start(p.match(view, pos)); });
            add([&] { return start(p.fullmatch(view, pos)); });
            add([&] { return static_cast<ptrdiff_t>(p.finditer(view).size()); });
            add([&] { return static_cast<ptrdiff_t>(p.split(view).size()); });
            add([&] { return static_cast<ptrdiff_t>(p.sub("", view).size()); });
            return out;
        },
        "pattern"_a, "text"_a, "pos"_a = 0);
    m.def(
        "_regex_groupindex",
        [](nb::handle pattern, uint32_t flags) {
            Pattern p(vt::to_utf8(pattern), flags);
            nb::dict names;
            for (const auto &[name, index] : p.group_names()) names[vt::str(name)] = index;
            return nb::make_tuple(p.groups(), names);
        },
        "pattern"_a, "flags"_a = 0);
}

}  // namespace vt::re
