// The clause markers of an article text, for clause extraction and for the
// preamble of citation extraction. A marker is a clause number in
// parentheses, "(1)" or "(2a)"; a text layer may set blanks inside them
// ("( 1)"), which the clause number drops. A marker opens a clause when it
// stands
//  - at the start of a line ("(1)", "( 2)"), unless it finishes a clause
//    reference that the text above left open: a page often breaks a line
//    between "ayat" and its number ("sebagaimana dimaksud pada ayat\n(1)
//    huruf a"), so when the last line above a marker that is not blank ends
//    in the word "ayat" (any letter case), the marker is part of that
//    reference;
//  - on the article heading's line, directly after the heading or after the
//    article's title ("Pasal 2    (1) ...", "Pasal 4 Izin instalasi (1) ..."):
//    the first clause, which a text layer put on the heading's line;
//  - directly behind another marker that opens a clause ("(2) (1) ..."): the
//    markers are cut as printed, the first one without a body;
//  - inside a line, when its number comes next in the article's ascending
//    order (or, after a page number, repeats the last one: the page's first
//    clause carries on the stub above it), after
//      - the end of a sentence: a full stop or a semicolon, then blanks
//        ("... radiasi. (2) Kebijakan"): a text layer that joined the lines;
//      - a page number ("... - 5 - (2) ..."): the joined top of a page;
//      - the last item of a list that ends without a stop ("c. sampah
//        spesifik (2) Sampah ..."), unless it finishes a clause reference;
//      - blanks, after an opened clause, when no word or comma of a
//        reference stands before them: a text layer that joined the lines
//        of a clause that ends without a stop, after an amount ("...
//        Rp 31.583.600.000.000,00 (3) Pendapatan ...") or a sentence, while
//        "ayat (1) dan (2)", "pada (2)", "ayat (2), (3)" cite clauses.
#pragma once
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::chunker::id_regulation::grouper::clause_markers {

// The code point that ends at byte `end` of valid UTF-8, and where it starts.
inline Py_UCS4 code_point_before(std::string_view text, size_t end, size_t &start) {
    start = end - 1;
    while (start > 0 && is_utf8_continuation(text[start])) --start;
    auto lead = static_cast<unsigned char>(text[start]);
    size_t size = end - start;
    Py_UCS4 c = size == 1 ? lead : size == 2 ? lead & 0x1F : size == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = start + 1; k < end; ++k) c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    return c;
}

// Whether the marker at byte `start` continues a reference: one backward
// scan over the white space in front of it, then the word "ayat".
inline bool continues_reference(std::string_view text, size_t start) {
    size_t end = start, from = 0;
    while (end > 0 && Py_UNICODE_ISSPACE(code_point_before(text, end, from))) end = from;
    constexpr std::string_view word = "ayat";
    if (end < word.size()) return false;
    size_t at = end - word.size();
    for (size_t k = 0; k < word.size(); ++k)
        if ((static_cast<unsigned char>(text[at + k]) | 0x20) != static_cast<unsigned char>(word[k])) return false;
    if (at == 0) return true;
    Py_UCS4 before = code_point_before(text, at, from);
    return before != '_' && !Py_UNICODE_ISALNUM(before);
}

// A marker that opens a clause: where it starts, where its clause body starts
// (after the marker and the white space behind it), the marker ("(2a)",
// "( 1)"), and where the text before it ends: at the marker, or at the page
// number in front of it, which belongs to no clause.
struct Marker {
    size_t start, end;
    std::string_view marker;
    size_t before_end;
};

// Whether the marker at byte `start`, inside a line, follows a word that cites
// clauses ("ayat", "dan", "atau", "serta", "pada", "dalam", "dengan" of "sampai
// dengan", "hingga") or a comma: one backward scan over the white space in front of it.
inline bool follows_citing_word(std::string_view text, size_t start) {
    size_t end = start, from = 0;
    while (end > 0 && Py_UNICODE_ISSPACE(code_point_before(text, end, from))) end = from;
    if (end == 0) return false;
    if (text[end - 1] == ',') return true;
    // The ASCII letters before the white space, a whole word (no letter, digit
    // or "_" in front of it).
    auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    size_t at = end;
    while (at > 0 && letter(text[at - 1])) --at;
    if (at > 0) {
        const auto before = static_cast<unsigned char>(text[at - 1]);
        if (before >= 0x80 || before == '_' || (before >= '0' && before <= '9')) return false;
    }
    std::string word(text.substr(at, end - at));
    for (char &c : word) c = static_cast<char>(c | 0x20);
    for (std::string_view w : {"ayat", "dan", "atau", "serta", "pada", "dalam", "dengan", "hingga"})
        if (word == w) return true;
    return false;
}

// A marker, blanks allowed inside its parentheses; the patterns below capture
// it as their group 1.
#define VT_CLAUSE_MARKER R"re((\([ \t]*\d+[a-z]?[ \t]*\)))re"

inline const re::Pattern &line_marker_pattern() {
    static const re::Pattern *p = new re::Pattern(R"re((?m)^)re" VT_CLAUSE_MARKER R"re(\s*)re");
    return *p;
}

inline const re::Pattern &heading_marker_pattern() {
    static const re::Pattern *p =
        // the heading, the title (no reference in it: no "Pasal", no "ayat"), the marker
        new re::Pattern(
            R"re((?m)^[^\S\n]*Pasal[^\S\n]+\d+[A-Z]?(?:[^\S\n]+(?:(?!\b(?:ayat|Pasal)\b)[^\n(])*?[^\s(])?[^\S\n]+(\([ \t]*1[ \t]*\))\s*)re");
    return *p;
}

// Any marker, for one directly behind an opening marker.
inline const re::Pattern &any_marker_pattern() {
    static const re::Pattern *p = new re::Pattern(VT_CLAUSE_MARKER R"re(\s*)re");
    return *p;
}

inline const re::Pattern &sentence_marker_pattern() {
    static const re::Pattern *p = new re::Pattern(R"re([.;][^\S\n]+)re" VT_CLAUSE_MARKER R"re(\s*)re");
    return *p;
}

// A page number as the page furniture pattern reads it ("- 5 -"), then the marker.
inline const re::Pattern &page_marker_pattern() {
    static const re::Pattern *p = [] {
        std::string source;
        for (const utils::PatternDef &d : utils::regulation_pattern_definitions())
            if (d.name == "PAGE_NUMBER_BOILERPLATE_RE") source = d.source;
        // An empty source would take any blank before a marker for a page number.
        if (source.empty()) throw std::logic_error("PAGE_NUMBER_BOILERPLATE_RE is not among the regulation patterns");
        return new re::Pattern("(?:" + source + R"re()[^\S\n]+)re" VT_CLAUSE_MARKER R"re(\s*)re");
    }();
    return *p;
}

// A list item ("c.", "b)", "2.") whose text holds no stop, no semicolon and
// no parenthesis up to the marker.
inline const re::Pattern &list_item_marker_pattern() {
    static const re::Pattern *p = new re::Pattern(
        R"re((?m)(?:^|(?<=\s))(?:[a-z]|\d{1,3})[.)][^\S\n]+[^\n.;()]*[^\S\n])re" VT_CLAUSE_MARKER R"re(\s*)re");
    return *p;
}

// A marker after blanks inside a line.
inline const re::Pattern &blank_marker_pattern() {
    static const re::Pattern *p = new re::Pattern(R"re((?<=\S)[^\S\n]+)re" VT_CLAUSE_MARKER R"re(\s*)re");
    return *p;
}

#undef VT_CLAUSE_MARKER

// The clause number of a marker: what its parentheses hold, blanks removed
// ("( 2a)" gives "2a").
inline std::string_view marker_number(std::string_view marker) {
    std::string_view inner = marker.substr(1, marker.size() - 2);
    while (!inner.empty() && (inner.front() == ' ' || inner.front() == '\t')) inner.remove_prefix(1);
    while (!inner.empty() && (inner.back() == ' ' || inner.back() == '\t')) inner.remove_suffix(1);
    return inner;
}

// The number and letter of a marker "(12a)"; a number too long to be a
// clause's reads as none.
struct MarkerOrder {
    long number;
    char letter;
    bool operator==(const MarkerOrder &) const = default;
};
inline MarkerOrder marker_order(std::string_view marker) {
    std::string_view inner = marker_number(marker);
    char letter = 0;
    if (!inner.empty() && inner.back() >= 'a' && inner.back() <= 'z') letter = inner.back(), inner.remove_suffix(1);
    if (inner.size() > 6) return {-1, letter};
    long n = 0;
    for (char c : inner) n = n * 10 + (c - '0');
    return {n, letter};
}

// Whether a marker inside a line comes next after the last opened clause:
// the next number, or the same number with a later letter ("(2a)" after "(2)").
inline bool comes_next(const std::optional<MarkerOrder> &last, MarkerOrder next) {
    if (next.number < 0) return false;
    if (!last) return next.number == 1 && next.letter == 0;
    if (next.number == last->number + 1) return next.letter == 0;
    return next.number == last->number && next.letter > last->letter;
}

// The markers that open clauses, in text order; `subject` is the article text.
inline std::vector<Marker> opening(const re::Subject &subject) {
    std::string_view text = subject.text();
    enum class Kind {
        unconditional,  // opens whatever its number
        behind_marker,  // opens when it starts where an opening marker's body starts
        in_order,       // opens when its number comes next
        page_top,       // opens when its number comes next or repeats the last one
        after_clause,   // opens when a clause is open and its number comes next
    };
    struct Found {
        Marker marker;
        Kind kind;
    };
    std::vector<Found> found;
    auto collect = [&](const re::Pattern &pattern, Kind kind, bool unless_reference) {
        for (const re::Match &m : pattern.finditer(subject)) {
            size_t start = static_cast<size_t>(m.start(1));
            if (unless_reference && continues_reference(text, start)) continue;
            size_t before_end = kind == Kind::page_top ? static_cast<size_t>(m.start()) : start;
            found.push_back({{start, static_cast<size_t>(m.end()), m.group(1), before_end}, kind});
        }
    };
    collect(line_marker_pattern(), Kind::unconditional, true);
    collect(heading_marker_pattern(), Kind::unconditional, false);
    collect(any_marker_pattern(), Kind::behind_marker, false);
    collect(sentence_marker_pattern(), Kind::in_order, false);
    collect(page_marker_pattern(), Kind::page_top, false);
    collect(list_item_marker_pattern(), Kind::in_order, true);
    for (const re::Match &m : blank_marker_pattern().finditer(subject)) {
        size_t start = static_cast<size_t>(m.start(1));
        if (follows_citing_word(text, start)) continue;
        found.push_back({{start, static_cast<size_t>(m.end()), m.group(1), start}, Kind::after_clause});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &a, const Found &b) { return a.marker.start < b.marker.start; });
    std::vector<Marker> markers;
    std::optional<MarkerOrder> last;
    for (const Found &f : found) {
        if (!markers.empty() && f.marker.start < markers.back().end) continue;     // inside the previous marker
        if (!markers.empty() && f.marker.start == markers.back().start) continue;  // found twice
        MarkerOrder order = marker_order(f.marker.marker);
        bool opens = f.kind == Kind::unconditional ||
                     (f.kind == Kind::behind_marker && !markers.empty() && f.marker.start == markers.back().end) ||
                     (f.kind != Kind::behind_marker && f.kind != Kind::after_clause && comes_next(last, order)) ||
                     (f.kind == Kind::after_clause && last && comes_next(last, order)) ||
                     (f.kind == Kind::page_top && last && order.number >= 0 && order == *last);
        if (!opens) continue;
        markers.push_back(f.marker);
        last = order;
    }
    return markers;
}

// Where the text before the first clause ends (the preamble), if there is a clause.
inline std::optional<size_t> first_opening(const re::Subject &subject) {
    std::vector<Marker> markers = opening(subject);
    if (markers.empty()) return std::nullopt;
    return markers.front().before_end;
}

}  // namespace vt::chunker::id_regulation::grouper::clause_markers
