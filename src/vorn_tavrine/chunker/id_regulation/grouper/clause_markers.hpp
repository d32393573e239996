// The clause markers of an article text, for clause extraction and for the
// preamble of citation extraction. A marker opens a clause when it stands
//  - at the start of a line (CLAUSE_SPLIT_RE: "(1)", "(2a)"), unless it
//    finishes a clause reference that the text above left open: a page often
//    breaks a line between "ayat" and its number ("sebagaimana dimaksud pada
//    ayat\n(1) huruf a"), so when the last line above a marker that is not
//    blank ends in the word "ayat" (any letter case), the marker is part of
//    that reference;
//  - on the article heading's line, directly after the heading or after the
//    article's title ("Pasal 2    (1) ...", "Pasal 4 Izin instalasi (1) ..."):
//    the first clause, which a text layer put on the heading's line;
//  - inside a line after the end of a sentence (a full stop or a semicolon,
//    then blanks) when its number comes next in the article's ascending order
//    ("... radiasi. (2) Kebijakan"): a text layer that joined the lines.
#pragma once
#include <algorithm>
#include <optional>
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
// (after the marker and the white space behind it), and the marker ("(2a)").
struct Marker {
    size_t start, end;
    std::string_view marker;
};

inline const re::Pattern &heading_marker_pattern() {
    static const re::Pattern *p =
        // the heading, the title (no reference in it: no "Pasal", no "ayat"), the marker
        new re::Pattern(
            R"re((?m)^[^\S\n]*Pasal[^\S\n]+\d+[A-Z]?(?:[^\S\n]+(?:(?!\b(?:ayat|Pasal)\b)[^\n(])*?[^\s(])?[^\S\n]+(\(1\))\s*)re");
    return *p;
}

inline const re::Pattern &sentence_marker_pattern() {
    static const re::Pattern *p = new re::Pattern(R"re([.;][^\S\n]+(\(\d+[a-z]?\))\s*)re");
    return *p;
}

// The number and letter of a marker "(12a)"; a number too long to be a
// clause's reads as none.
struct MarkerOrder {
    long number;
    char letter;
};
inline MarkerOrder marker_order(std::string_view marker) {
    std::string_view inner = marker.substr(1, marker.size() - 2);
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
    struct Found {
        Marker marker;
        bool unconditional;  // opens whatever its number
    };
    std::vector<Found> found;
    for (const re::Match &m : utils::regulation_pattern("CLAUSE_SPLIT_RE").finditer(subject))
        if (!continues_reference(text, static_cast<size_t>(m.start())))
            found.push_back({{static_cast<size_t>(m.start()), static_cast<size_t>(m.end()), m.group(1)}, true});
    for (const re::Match &m : heading_marker_pattern().finditer(subject))
        found.push_back({{static_cast<size_t>(m.start(1)), static_cast<size_t>(m.end()), m.group(1)}, true});
    for (const re::Match &m : sentence_marker_pattern().finditer(subject))
        found.push_back({{static_cast<size_t>(m.start(1)), static_cast<size_t>(m.end()), m.group(1)}, false});
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &a, const Found &b) { return a.marker.start < b.marker.start; });
    std::vector<Marker> markers;
    std::optional<MarkerOrder> last;
    for (const Found &f : found) {
        if (!markers.empty() && f.marker.start < markers.back().end) continue;  // inside the previous marker
        MarkerOrder order = marker_order(f.marker.marker);
        if (!f.unconditional && !comes_next(last, order)) continue;
        markers.push_back(f.marker);
        last = order;
    }
    return markers;
}

// Where the first clause opens, if anywhere.
inline std::optional<size_t> first_opening(const re::Subject &subject) {
    std::vector<Marker> markers = opening(subject);
    if (markers.empty()) return std::nullopt;
    return markers.front().start;
}

}  // namespace vt::chunker::id_regulation::grouper::clause_markers
