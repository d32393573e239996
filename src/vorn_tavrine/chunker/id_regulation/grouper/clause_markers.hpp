// The clause markers of an article text, for clause extraction and for the
// preamble of citation extraction: the matches of CLAUSE_SPLIT_RE ("(1)",
// "(2a)" at a line start), less those that finish a clause reference which
// the text above left open. A page often breaks a line between "ayat" and its
// number ("sebagaimana dimaksud pada ayat\n(1) huruf a"): when the last line
// above a marker that is not blank ends in the word "ayat" (any letter case),
// the marker is part of that reference and opens no clause.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "core/py.hpp"
#include "core/regex.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::chunker::id_regulation::grouper::clause_markers {

// The code point that ends at byte `end` of valid UTF-8, and where it starts.
inline Py_UCS4 code_point_before(std::string_view text, size_t end, size_t &start) {
    start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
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

// The markers that open clauses, in text order; `subject` is the article text.
inline std::vector<re::Match> opening(const re::Subject &subject) {
    std::vector<re::Match> markers;
    for (re::Match &m : utils::regulation_pattern("CLAUSE_SPLIT_RE").finditer(subject))
        if (!continues_reference(subject.text(), static_cast<size_t>(m.start()))) markers.push_back(std::move(m));
    return markers;
}

// Where the first clause opens, if anywhere.
inline std::optional<size_t> first_opening(const re::Subject &subject) {
    const re::Pattern &split = utils::regulation_pattern("CLAUSE_SPLIT_RE");
    for (size_t pos = 0; pos <= subject.size();) {
        auto m = split.search(subject, pos);
        if (!m) break;
        auto start = static_cast<size_t>(m->start());
        if (!continues_reference(subject.text(), start)) return start;
        pos = static_cast<size_t>(m->end());  // a marker match is never empty
    }
    return std::nullopt;
}

}  // namespace vt::chunker::id_regulation::grouper::clause_markers
