// Regular expressions on PCRE2 (UTF, UCP, JIT) with the semantics of Python's
// `re` module for str patterns: the same syntax for the constructs the
// library uses ((?P<name>...), (?P=name), \d \w \s \b as Unicode classes,
// \A \Z, lookarounds, lazy and possessive quantifiers), the same flags, the
// same search / match / fullmatch anchoring, the same iteration over empty
// matches and the same replacement templates (\1, \g<1>, \g<name>, \n ...).
// Subjects and results are UTF-8; offsets are byte offsets into the subject.
//
// Compiling needs the GIL (a bad pattern raises Python's `re.error`);
// matching does not, and a Pattern may be shared between threads. A subject
// that is not valid UTF-8 raises ValueError (text from a Python str always
// is); a search / match call on a plain string_view checks it from `pos` on.
// Code that searches one long text many times with positions wraps it once in
// a `Subject`, which is checked when it is made and never again. A Match views
// its subject and refers to its Pattern: both must outlive it.
//
// Like Python's engine, a pattern has no bound on the work of a match unless
// it is given one (`set_work_limit`): then a call whose matching exceeds the
// bound finds no match from the point where it gave up (search, match and
// fullmatch give none; finditer, sub, split and sub_with keep what they found
// before it), and the pattern's handler is told, so that its owner logs it. A
// pattern whose source can backtrack for a long time on hostile text gets a
// bound that ordinary text never comes near.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::re {

// Python's flag values.
enum Flag : uint32_t {
    IGNORECASE = 2,
    MULTILINE = 8,
    DOTALL = 16,
    VERBOSE = 64,
    ASCII = 256,  // \d \w \s \b ASCII-only
};

class Match {
  public:
    // Group 0 is the whole match; an unset group has no value.
    bool has(size_t group) const { return span(group).first >= 0; }
    std::string_view group(size_t group = 0) const;
    std::string_view group(std::string_view name) const;
    ptrdiff_t start(size_t group = 0) const { return span(group).first; }
    ptrdiff_t end(size_t group = 0) const { return span(group).second; }
    size_t size() const { return size_; }  // groups + 1

  private:
    friend class Pattern;
    using Span = std::pair<ptrdiff_t, ptrdiff_t>;
    // The spans of a pattern with few groups are held in the match itself, so
    // that making one allocates nothing; more go to `more_`.
    static constexpr size_t kInlineSpans = 6;
    const Span &span(size_t group) const { return size_ <= kInlineSpans ? inline_[group] : more_[group]; }
    Span *spans(size_t n);
    std::string_view subject_;
    const class Pattern *pattern_ = nullptr;
    size_t size_ = 0;
    std::array<Span, kInlineSpans> inline_;
    std::vector<Span> more_;
};

// A text checked once for valid UTF-8 (ValueError otherwise). Searches on it
// skip PCRE2's own check, so repeated searches of a long text at increasing
// positions cost what the matching costs. The Subject views the text, which
// must outlive it.
class Subject {
  public:
    explicit Subject(std::string_view text);
    std::string_view text() const { return text_; }
    size_t size() const { return text_.size(); }

  private:
    std::string_view text_;
};

class Pattern {
  public:
    // Compiles once (JIT when available); a bad pattern raises Python's
    // `re.error` with a message naming the problem.
    explicit Pattern(std::string_view pattern, uint32_t flags = 0);
    ~Pattern();
    Pattern(Pattern &&) noexcept;
    Pattern &operator=(Pattern &&) noexcept;

    std::optional<Match> search(std::string_view subject, size_t pos = 0) const;
    std::optional<Match> match(std::string_view subject, size_t pos = 0) const;
    std::optional<Match> fullmatch(std::string_view subject, size_t pos = 0) const;
    std::vector<Match> finditer(std::string_view subject) const;
    // The same on a checked subject; `endpos` is Python's: the text is seen as
    // ending there (`$`, `\b` and lookaheads stop at it). `pos` and `endpos` are
    // byte offsets clamped to the text; one inside a character raises ValueError,
    // and a `pos` beyond `endpos` finds nothing.
    std::optional<Match> search(const Subject &subject, size_t pos = 0, size_t endpos = SIZE_MAX) const;
    std::optional<Match> match(const Subject &subject, size_t pos = 0, size_t endpos = SIZE_MAX) const;
    std::optional<Match> fullmatch(const Subject &subject, size_t pos = 0, size_t endpos = SIZE_MAX) const;
    std::vector<Match> finditer(const Subject &subject, size_t pos = 0, size_t endpos = SIZE_MAX) const;
    // Whether a match may start at byte `pos` of `text`, which must be valid
    // UTF-8, told from that byte alone: false when it is an ASCII byte no match
    // opens with, or when the text ends there and no match is empty; true when
    // only the matcher can tell. The calls above make this test themselves; it
    // lets a caller skip the work of getting a subject ready for them.
    bool may_start_at(std::string_view text, size_t pos = 0) const;
    // `re.sub(pattern, template, subject, count)`.
    std::string sub(std::string_view repl_template, std::string_view subject, size_t count = 0) const;
    // `re.sub(pattern, function, subject, count)`: each match is replaced by
    // what `replace` returns for it.
    std::string sub_with(std::string_view subject, const std::function<std::string(const Match &)> &replace,
                         size_t count = 0) const;
    // `re.split(pattern, subject, maxsplit)`; unset groups come back as nullopt.
    std::vector<std::optional<std::string>> split(std::string_view subject, size_t maxsplit = 0) const;

    // Bounds each later call of this pattern to `limit` steps of matching
    // (one step per pattern item tried, counted over the whole call, every
    // start position included); `on_limit` gets the pattern and the
    // subject's size in bytes when a call gives up, may need to take the GIL,
    // and must not throw. Set it once, before the pattern's first match and
    // before it is shared between threads.
    void set_work_limit(uint32_t limit, std::function<void(const Pattern &, size_t)> on_limit);
    uint32_t work_limit() const { return work_limit_; }

    size_t groups() const;
    // Index of a named group, or -1.
    int group_index(std::string_view name) const;
    // The named groups and their indexes, ordered by name.
    std::vector<std::pair<std::string, int>> group_names() const;
    const std::string &pattern() const { return source_; }
    uint32_t flags() const { return flags_; }

  private:
    friend void init_regex_testing(nb::module_ &private_module);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string source_;
    uint32_t flags_ = 0;
    uint32_t work_limit_ = 0;  // 0: none
    std::function<void(const Pattern &, size_t)> on_work_limit_;
    // Runs one call under this pattern's bound (or under none).
    template <class F>
    auto bounded(size_t subject_size, F &&call) const;
    // One search, match or fullmatch call from `pos` of `text`, under the
    // bound of a subject of `subject_size` bytes; `checked` is
    // PCRE2_NO_UTF_CHECK when `text` needs no check from `pos` on.
    enum class Anchor { None, Start, Whole };
    std::optional<Match> find_one(std::string_view text, size_t subject_size, size_t pos, uint32_t checked,
                                  Anchor anchor) const;
    std::optional<Match> find_one(std::string_view subject, size_t pos, Anchor anchor) const;
    std::optional<Match> find_one(const Subject &subject, size_t pos, size_t endpos, Anchor anchor) const;
};

// `re.compile(pattern, flags)`: the Python pattern object for constants that
// hosts import.
nb::object compile_python(std::string_view pattern, uint32_t flags = 0);

// Converts byte offsets of a UTF-8 text to code-point offsets (Python str
// indexes) and back. Cheap for offsets visited in increasing order (it keeps
// a cursor); an offset behind the cursor restarts from the beginning.
class OffsetMap {
  public:
    explicit OffsetMap(std::string_view text) : text_(text) {}
    size_t to_code_points(size_t byte_offset);
    size_t to_bytes(size_t code_point_offset);

  private:
    std::string_view text_;
    size_t byte_ = 0;
    size_t cp_ = 0;
};

// Adds the private `_regex_*` functions (str in, Python-style results out)
// that the tests compare with Python's `re`.
void init_regex_testing(nb::module_ &private_module);

}  // namespace vt::re
