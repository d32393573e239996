// Same-regulation citations in the text of one regulation chunk: "Pasal N
// ayat (M)" with the clauses coordinated behind it, bare "Pasal N", and bare
// "ayat (M)", each tied to the clause of the chunk in which it stands. The
// text before the first clause and every clause body are scanned apart, and
// a reference is reported once per segment. The amendment directive that
// opens an amendment item's text is not scanned.
#include "vorn_tavrine/chunker/id_regulation/citation_extractor.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/name_literal.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/chunker/id_regulation/grouper/clause_markers.hpp"
#include "vorn_tavrine/chunker/id_regulation/grouper/grouping.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::chunker::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.chunker.id_regulation.citation_extractor";
const ModuleHandle this_module{kModule};

namespace names {
const Name clause_number{"clause_number"}, text{"text"}, citation_type{"citation_type"}, raw{"raw"}, article{"article"},
    clause{"clause"}, source_clause{"source_clause"}, type{"type"}, value{"value"}, citation_type_enum{"CitationType"},
    intra{"INTRA"};
}  // namespace names

// The citation record, built in place while its class is the module's own.
const record::Builder citation_class{this_module, "CitationData"};

using Span = std::pair<ptrdiff_t, ptrdiff_t>;

// One citation found in a segment, before it becomes a record: views into
// the segment's text.
struct Hit {
    ptrdiff_t start;
    std::string_view raw;
    std::optional<std::string_view> article, clause;
};

// The spans that later passes must not match again. They never overlap one
// another (article-with-clause matches, the clauses coordinated behind them,
// which hold no "Pasal", and bare articles that overlap none of those), so
// the one that starts last before a span's end is the only one it can meet.
class ConsumedSpans {
  public:
    void add(ptrdiff_t start, ptrdiff_t end) { spans_.emplace(start, end); }
    bool overlaps(ptrdiff_t start, ptrdiff_t end) const {
        auto it = spans_.lower_bound(end);  // the first span that starts at or after `end`
        if (it == spans_.begin()) return false;
        return std::prev(it)->second > start;
    }

  private:
    std::map<ptrdiff_t, ptrdiff_t> spans_;
};

// What a citation is reported once per segment by: its raw text, and for a
// coordinated clause the article it inherits ("dan ayat (2)" behind Pasal 5
// and behind Pasal 7 are two different references).
struct SeenKey {
    bool coordinated;
    std::string_view article, raw;
    bool operator==(const SeenKey &) const = default;
};
struct SeenKeyHash {
    size_t operator()(const SeenKey &k) const {
        std::hash<std::string_view> h;
        return h(k.raw) ^ (h(k.article) * 31) ^ static_cast<size_t>(k.coordinated);
    }
};

// The keys seen in one segment: a short list searched in turn, moved into a
// hash set once it grows long.
class SeenKeys {
  public:
    bool contains(const SeenKey &key) const {
        return set_.empty() ? std::find(list_.begin(), list_.end(), key) != list_.end() : set_.count(key) > 0;
    }
    // Adds a key that is not there yet.
    void add(const SeenKey &key) {
        if (!set_.empty()) {
            set_.insert(key);
            return;
        }
        list_.push_back(key);
        if (list_.size() > kShort) set_.insert(list_.begin(), list_.end());
    }
    // Adds the key; false when it was there already.
    bool insert(const SeenKey &key) {
        if (contains(key)) return false;
        add(key);
        return true;
    }

  private:
    static constexpr size_t kShort = 16;
    std::vector<SeenKey> list_;
    std::unordered_set<SeenKey, SeenKeyHash> set_;
};

// The working collections of one segment.
struct SegmentScan {
    std::string_view text;
    re::Subject subject;
    SeenKeys seen;
    ConsumedSpans consumed;
    std::vector<Hit> hits;
};

// The patterns of a scan, looked up once.
struct Patterns {
    const re::Pattern &tax_prefix = utils::regulation_pattern("CITATION_TAX_TERM_PREFIX_RE");
    const re::Pattern &keyword = utils::regulation_pattern("ARTICLE_KEYWORD_RE");
    const re::Pattern &coordinated = utils::regulation_pattern("CITATION_COORDINATED_CLAUSE_RE");
    const re::Pattern &article_clause = utils::regulation_pattern("CITATION_ARTICLE_CLAUSE_RE");
    const re::Pattern &article = utils::regulation_pattern("CITATION_ARTICLE_RE");
    const re::Pattern &clause_only = utils::regulation_pattern("CITATION_CLAUSE_ONLY_RE");
};
const Patterns &patterns() {
    static const Patterns p;
    return p;
}

// The byte offset `count` characters before `offset` (or 0).
size_t back_chars(std::string_view text, size_t offset, size_t count) {
    for (size_t from = offset; count > 0 && offset > 0; --count, offset = from)
        grouper::clause_markers::code_point_before(text, offset, from);
    return offset;
}

// The byte offset where the run of white space that ends at `offset` begins.
size_t back_over_space(std::string_view text, size_t offset) {
    size_t from = offset;
    while (offset > 0 && Py_UNICODE_ISSPACE(grouper::clause_markers::code_point_before(text, offset, from)))
        offset = from;
    return offset;
}

// Whether the text before `match_start` ends in a tax name ("PPh", "Pajak
// Penghasilan") and white space. The tax prefix pattern can only match at the
// end of that text, so it is searched from a start just far enough back for
// the longest form (the trailing blanks, "Penghasilan", the blanks between
// the two words, "Pajak"), not over the whole segment before every match.
bool is_tax_category_reference(const SegmentScan &scan, ptrdiff_t match_start) {
    std::string_view prefix = scan.text.substr(0, static_cast<size_t>(match_start));
    size_t from = back_over_space(prefix, prefix.size());
    from = back_over_space(prefix, back_chars(prefix, from, 11));  // "Penghasilan"
    from = back_chars(prefix, from, 5);                            // "Pajak"
    // Both tax names hold an "h", which the case-blind pattern reads as "h" or "H" only.
    if (prefix.find_first_of("hH", from) == std::string_view::npos) return false;
    // The checked segment cut at the match: the text before it, as a subject of its own.
    return patterns().tax_prefix.search(scan.subject, from, prefix.size()).has_value();
}

SeenKey plain_key(std::string_view raw) { return {false, {}, raw}; }
SeenKey coordinated_key(std::string_view article, std::string_view raw) { return {true, article, raw}; }

// The clauses coordinated behind an article-with-clause match, up to the
// first "Pasal" between two of them. A coordinated clause holds no "Pasal",
// so every one that can still count ends before the end of the next "Pasal"
// of the segment: the search looks no further, and the scans behind all the
// matches of a segment together read it about once.
void append_coordinated_clauses(SegmentScan &scan, const re::Match &article_clause) {
    std::string_view article = article_clause.group(1);
    size_t scan_start = static_cast<size_t>(article_clause.end());
    auto next_keyword = patterns().keyword.search(scan.subject, scan_start);
    size_t horizon = next_keyword ? static_cast<size_t>(next_keyword->end()) : scan.text.size();
    const re::Pattern &coordinated = patterns().coordinated;
    while (scan_start <= horizon) {
        auto c = coordinated.search(scan.subject, scan_start, horizon);
        if (!c) break;
        std::string_view between = scan.text.substr(scan_start, static_cast<size_t>(c->start()) - scan_start);
        if (patterns().keyword.search(between)) break;
        std::string_view raw = c->group(0);
        if (scan.seen.insert(coordinated_key(article, raw)))
            scan.hits.push_back({c->start(), raw, article, c->group(1)});
        scan.consumed.add(c->start(), c->end());
        scan_start = static_cast<size_t>(c->end());
    }
}

void extract_article_clause(SegmentScan &scan) {
    for (const re::Match &m : patterns().article_clause.finditer(scan.subject)) {
        if (is_tax_category_reference(scan, m.start())) {
            scan.consumed.add(m.start(), m.end());
            continue;
        }
        std::string_view raw = m.group(0);
        if (scan.seen.insert(plain_key(raw))) scan.hits.push_back({m.start(), raw, m.group(1), m.group(2)});
        scan.consumed.add(m.start(), m.end());
        append_coordinated_clauses(scan, m);
    }
}

// Whether an article reference is followed by a dot leader or an ellipsis:
// a page-foot catchword ("Pasal 19 . . .", the next page's first words),
// which the next page repeats, is no reference of its own.
bool is_catchword(const SegmentScan &scan, ptrdiff_t match_end) {
    // The match call refuses a start byte no leader opens with before any matching work.
    static const re::Pattern *leader = new re::Pattern("\\s*(?:\u2026|\\.\\s*\\.)");
    return leader->match(scan.subject, static_cast<size_t>(match_end)).has_value();
}

void append_article_citations(SegmentScan &scan) {
    for (const re::Match &m : patterns().article.finditer(scan.subject)) {
        std::string_view raw = m.group(0);
        SeenKey key = plain_key(raw);
        if (scan.seen.contains(key) || scan.consumed.overlaps(m.start(), m.end()) ||
            is_tax_category_reference(scan, m.start()) || is_catchword(scan, m.end()))
            continue;
        scan.seen.add(key);
        scan.consumed.add(m.start(), m.end());
        scan.hits.push_back({m.start(), raw, m.group(1), std::nullopt});
    }
}

void append_clause_only_citations(SegmentScan &scan) {
    for (const re::Match &m : patterns().clause_only.finditer(scan.subject)) {
        std::string_view raw = m.group(0);
        SeenKey key = plain_key(raw);
        if (scan.seen.contains(key) || scan.consumed.overlaps(m.start(), m.end())) continue;
        scan.seen.add(key);
        scan.hits.push_back({m.start(), raw, std::nullopt, m.group(1)});
    }
}

nb::object optional_str(const std::optional<std::string_view> &value) {
    return value ? nb::object(str(*value)) : nb::none();
}

// Builds the citation records of one call.
class CitationMaker {
  public:
    CitationMaker()
        : run_(citation_class.run()), intra_(this_module.attr(names::citation_type_enum).attr(names::intra)) {}

    nb::object operator()(const Hit &h, nb::handle source_clause) const {
        return (*this)(str(h.raw), optional_str(h.article), optional_str(h.clause), source_clause);
    }

    nb::object operator()(nb::handle raw, nb::handle article, nb::handle clause, nb::handle source_clause) const {
        return run_.make({{names::citation_type, intra_},
                          {names::raw, raw},
                          {names::article, article},
                          {names::clause, clause},
                          {names::source_clause, source_clause}});
    }

  private:
    record::Builder::Run run_;
    nb::object intra_;
};

// Which of the two words a citation needs a segment holds. Every match of
// the article-with-clause and the bare article patterns holds "Pasal", every
// match of the article-with-clause, the coordinated clause and the bare
// clause patterns holds "ayat", each as it is written in the pattern. The
// patterns ignore case, and under that the letters of the two words match
// their two ASCII cases only, save the "s", which also matches the long s
// (U+017F). One pass of byte tests: a segment without either word has no
// citation, one without "ayat" only bare articles, one without "Pasal" only
// bare clauses.
struct Words {
    bool pasal = false, ayat = false;
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

Words words_in(std::string_view t) {
    Words w;
    const size_t n = t.size();
    auto is = [&](size_t i, char lower) { return i < n && ascii_lower(t[i]) == lower; };
    for (size_t i = 0; i < n && !(w.pasal && w.ayat); ++i) {
        const char c = ascii_lower(t[i]);
        if (c == 'a') {
            w.ayat = w.ayat || (is(i + 1, 'y') && is(i + 2, 'a') && is(i + 3, 't'));
        } else if (c == 'p' && !w.pasal && is(i + 1, 'a')) {
            size_t j = i + 2;
            if (is(j, 's'))
                j += 1;
            else if (j + 1 < n && t[j] == '\xc5' && t[j + 1] == '\xbf')  // the long s
                j += 2;
            else
                continue;
            w.pasal = is(j, 'a') && is(j + 1, 'l');
        }
    }
    return w;
}

// The hits of one segment in text order (views into `text`).
std::vector<Hit> scan_segment(std::string_view text) {
    const Words words = words_in(text);
    if (!words.pasal && !words.ayat) return {};
    SegmentScan scan{text, re::Subject(text), {}, {}, {}};
    if (words.pasal && words.ayat) extract_article_clause(scan);
    if (words.pasal) append_article_citations(scan);
    if (words.ayat) append_clause_only_citations(scan);
    std::stable_sort(scan.hits.begin(), scan.hits.end(), [](const Hit &a, const Hit &b) { return a.start < b.start; });
    return std::move(scan.hits);
}

// The text of a chunk before its first clause (the whole text without
// clauses), as UTF-8.
std::string preamble_text(nb::handle text, nb::handle clauses) {
    std::string utf8 = to_utf8(nb::str(text));
    if (!truthy(clauses)) return utf8;
    // The first marker that opens a clause: one that finishes a clause
    // reference ("ayat\n(1)") is part of the preamble.
    std::optional<size_t> first = grouper::clause_markers::first_opening(re::Subject(utf8));
    if (first) utf8.resize(*first);
    return utf8;
}

nb::str get_preamble(nb::handle text, nb::handle clauses) {
    return truthy(clauses) ? str(preamble_text(text, clauses)) : nb::str(text);
}

const ModuleStep extract_citations_step{this_module, "extract_citations"},
    get_preamble_step{this_module, "_get_preamble"};

// Where the amendment directive that opens a chunk text ends, or 0. An
// amendment item's text begins with its directive ("2. Ketentuan Pasal 2 ayat
// (2), ayat (3), dan ayat (5) diubah, sehingga Pasal 2 berbunyi sebagai
// berikut:"), the element that the tagger read as one: an item number and a
// lead word, and an operation in it. The articles and clauses it names are
// what the item changes, not references of the text it brings.
size_t directive_end(std::string_view text) {
    size_t end = text.find(grouper::grouping::element_join_separator);
    std::string_view first = text.substr(0, end == std::string_view::npos ? text.size() : end);
    re::Subject subject(first);
    if (!utils::regulation_pattern("AMENDMENT_DIRECTIVE_LEAD_RE").match(subject)) return 0;
    if (!utils::regulation_pattern("AMENDMENT_OPERATION_RE").search(subject)) return 0;
    return first.size();
}

// `emit(hit, source_clause)` for every citation of the chunk text, segment by segment.
template <class Emit>
void scan_chunk(nb::handle text, nb::handle clauses, Emit &&emit) {
    const std::string preamble =
        get_preamble_step.is_own() ? preamble_text(text, clauses) : to_utf8(get_preamble_step.call(text, clauses));
    for (const Hit &h : scan_segment(std::string_view(preamble).substr(directive_end(preamble)))) emit(h, nb::none());
    for (nb::handle clause : clauses) {
        nb::object source_clause = clause.attr(names::clause_number);
        const std::string body = to_utf8(clause.attr(names::text));
        for (const Hit &h : scan_segment(body)) emit(h, source_clause);
    }
}

nb::list extract_citations(nb::handle text, nb::handle clauses) {
    nb::list result;
    const CitationMaker make;
    scan_chunk(text, clauses, [&](const Hit &h, nb::handle source_clause) { result.append(make(h, source_clause)); });
    return result;
}

}  // namespace

namespace citations {

bool entries_are_own() {
    return extract_citations_step.is_own() && get_preamble_step.is_own() && citation_class.is_own();
}

Citations found(nb::handle text, nb::handle clauses) {
    Citations result;
    nb::object type = this_module.attr(names::citation_type_enum).attr(names::intra);
    scan_chunk(text, clauses, [&](const Hit &h, nb::handle source_clause) {
        result.push_back({type, str(h.raw), optional_str(h.article), optional_str(h.clause), nb::borrow(source_clause),
                          nb::object()});
    });
    return result;
}

Citations read(nb::handle records) {
    Citations result;
    for (nb::handle c : records)
        result.push_back({c.attr(names::citation_type), c.attr(names::raw), c.attr(names::article),
                          c.attr(names::clause), c.attr(names::source_clause), nb::borrow(c)});
    return result;
}

nb::list entries(const Citations &citations) {
    nb::list result;
    // The type's value, read once per type.
    nb::handle last_type;
    nb::object value;
    for (const Citation &c : citations) {
        if (!c.type.is(last_type)) {
            last_type = c.type;
            value = c.type.is_none() ? nb::none() : nb::object(c.type.attr(names::value));
        }
        nb::dict entry;
        set_item(entry, names::type, value);
        set_item(entry, names::raw, c.raw);
        set_item(entry, names::article, c.article);
        set_item(entry, names::clause, c.clause);
        set_item(entry, names::source_clause, c.source_clause);
        result.append(entry);
    }
    return result;
}

nb::list records(Citations &citations) {
    nb::list result;
    std::optional<CitationMaker> make;
    for (Citation &c : citations) {
        if (!c.record.is_valid()) {
            if (!make) make.emplace();
            c.record = (*make)(c.raw, c.article, c.clause, c.source_clause);
        }
        result.append(c.record);
    }
    return result;
}

}  // namespace citations

namespace {

void init(nb::module_ &m) {
    m.doc() = "Same-regulation citations (Pasal, ayat) of a regulation chunk, each with the clause it stands in.";
    bind_names(
        m, "vorn_tavrine.utils.id_regulation_constants",
        {"CitationType", "CITATION_ARTICLE_CLAUSE_RE", "CITATION_ARTICLE_RE", "CITATION_CLAUSE_ONLY_RE",
         "CITATION_COORDINATED_CLAUSE_RE", "CITATION_TAX_TERM_PREFIX_RE", "ARTICLE_KEYWORD_RE", "CLAUSE_SPLIT_RE"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.models", {"CitationData", "ClauseData"});
    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("extract_citations", &extract_citations, a("text"), a("clauses"),
          nb::sig("def extract_citations(text: str, clauses: list[ClauseData]) -> list[CitationData]"),
          "The intra-regulation citations of a chunk text: the text before the first clause, then each clause, "
          "each segment's citations in text order.");
    m.def("_get_preamble", &get_preamble, a("text"), a("clauses"),
          nb::sig("def _get_preamble(text: str, clauses: list[ClauseData]) -> str"),
          "The text before the first clause marker (the whole text when there are no clauses).");
    citation_class.remember(m);
    for (const ModuleStep *step : {&extract_citations_step, &get_preamble_step}) step->remember(m);
}

}  // namespace
}  // namespace vt::chunker::id_regulation

VT_MODULE(vt::chunker::id_regulation::kModule, vt::chunker::id_regulation::init);
