// `extract_regulation_metadata`: the document facts of one Indonesian
// regulation read from its joined plain text: title, subject and amendment
// status, number and year, legislation type and issuing body, signing,
// promulgation and effective dates, the regulations it amends, revokes in
// their entirety and rests on, its identifier and its version tag.
//
// The work runs on UTF-8 views of the host's str (byte offsets inside, code
// points at the windows) and on the vocabulary's helper patterns. Every text
// is checked for UTF-8 once and then searched at positions without being
// checked again, and the promulgation formula and the legal-basis block,
// whose patterns would rescan the rest of the text from every opening word,
// are found by one forward scan that gives the same match.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/parser/id_regulation/models.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.metadata_extractor";
const ModuleHandle this_module{kModule};

namespace names {
const Name upper{"upper"}, lower{"lower"}, logger{"logger"}, warning{"warning"}, isoformat{"isoformat"}, group{"group"},
    stem{"stem"}, extract_candidates{"_extract_regulation_number_candidates"}, synthesize{"_synthesize_number_year"},
    resolve_number{"_resolve_regulation_number"}, strip_body{"_strip_amendment_item_body"},
    extract_revoked{"_extract_revoked_regulations"}, extract_type{"_extract_legislation_type"},
    extract_sub_type{"_extract_legislation_sub_type"}, extract_amended{"_extract_amended_regulations"},
    derive_amends{"_derive_amends_regulation"}, qualify_amends{"_qualify_amends_regulation"},
    extract_dates{"_extract_dates"}, extract_legal_bases{"_extract_legal_bases"}, build_id{"_build_regulation_id"},
    build_version_tag{"_build_version_tag"}, exc_info{"exc_info"}, get{"get"}, legislation_type{"legislation_type"},
    legislation_sub_type{"legislation_sub_type"}, about{"about"};
}  // namespace names

constexpr size_t kTitleScanWindow = 3000, kNumberScanWindow = 10000, kHeaderNumberWindow = 1000, kTailScanWindow = 5000,
                 kYearScanWindow = 500, kHeaderScanWindow = 2000, kSubTypeMaxLength = 80,
                 kUnstructuredWindowMaxLines = 6, kAmendmentCitationWindow = 160, kMinCandidatesForAmendment = 2,
                 kContextWindow = 120;
constexpr std::string_view kUnknownNumber = "UNKNOWN", kUnknownType = "UNKNOWN";

struct Rule {
    std::string_view keyword;
    std::string_view type;  // a LegislationType code
};
constexpr std::array<Rule, 14> kRules = {{
    {"SURAT EDARAN", "SE"},
    {"OTORITAS JASA KEUANGAN", "POJK"},
    {"BANK INDONESIA", "PBI"},
    {"PERATURAN MENTERI", "Permen"},
    {"BADAN PENYELENGGARA JAMINAN SOSIAL", "PerBPJS"},
    {"PERATURAN DIREKTUR JENDERAL", "Perdirjen"},
    {"PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG", "Perppu"},
    {"PERATURAN PEMERINTAH", "PP"},
    {"PERATURAN PRESIDEN", "Perpres"},
    {"KEPUTUSAN", "Kep"},
    {"INSTRUKSI PRESIDEN", "Inpres"},
    {"UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA", "UUD"},
    {"UNDANG-UNDANG DASAR", "UUD"},
    {"UNDANG-UNDANG", "UU"},
}};

// ------------------------------------------------------------ patterns --

const std::string kStops(utils::HEADING_STOPS);
const std::string kRevocationBoundSource = cat("(?m)^", utils::ARTICLE_HEADER_CORE, "\\s*$");
constexpr const char *kPreambleBoundarySource = "DENGAN RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN";

struct Patterns {
    // Some laws write their type with a blank: "UNDANG UNDANG REPUBLIK INDONESIA".
    re::Pattern heading{cat("(?i)(?:UNDANG[-\\s]\\s*UNDANG|PERATURAN|SURAT EDARAN|KEPUTUSAN|INSTRUKSI PRESIDEN)(?:(?!",
                            kStops, ")[\\s\\S])+")};
    re::Pattern preamble_boundary{kPreambleBoundarySource};
    re::Pattern revocation_bound{kRevocationBoundSource};
    re::Pattern sub_type_rest{R"re(\s*(.*?)\s*(?=\bREPUBLIK\s+INDONESIA\b|\bRI\b|\bNOMOR\b|\bTENTANG\b|$))re"};
    re::Pattern hyphen_ws{R"re(-\s+)re"};
    // "UNDANG UNDANG" with a blank, in upper-cased text, reads as the keyword.
    re::Pattern undang_blank{R"re(\bUNDANG\s+UNDANG\b)re"};
    // A constitution's own year: "UNDANG-UNDANG DASAR 1945", "UNDANG-UNDANG DASAR
    // NEGARA REPUBLIK INDONESIA TAHUN 1945" (upper-cased, blanks collapsed).
    re::Pattern constitution_year{
        R"re(UNDANG-UNDANG DASAR(?: NEGARA REPUBLIK INDONESIA)?(?: TAHUN)? ((?:19|20)\d{2})\b)re"};
    re::Pattern provisional_constitution{R"re(UNDANG-UNDANG DASAR SEMENTARA\b)re"};
    re::Pattern line_indent{R"re((?m)^[ \t]+)re"};
    // The pieces of the legal-basis block and the place-and-date patterns,
    // for the forward scans below.
    re::Pattern legal_basis_opener{R"re((?i)Mengingat\s*:(\s*))re"};
    re::Pattern legal_basis_stop{cat("(?i)", utils::DECISION_WORD)};
    re::Pattern date_tail{R"re(pada tanggal (\d{1,2}) (\w+) (\d{4}))re", re::IGNORECASE};
    re::Pattern opener_diundangkan{"Diundangkan di ", re::IGNORECASE};
    // The promulgation formula without a place, set apart as a signing formula is.
    re::Pattern promulgation_no_place{
        R"re((?m)(?:^|(?<=[.;,]))[^\S\n]*(?-i:Diundangkan|DIUNDANGKAN)\s+pada tanggal (\d{1,2}) (\w+) (\d{4}))re",
        re::IGNORECASE};
    // The capitalised openers of the signing formulas, where their matches
    // begin (with a place after "di", or none).
    re::Pattern opener_ditetapkan{"(?-i:Ditetapkan|DITETAPKAN)\\s", re::IGNORECASE};
    re::Pattern opener_disahkan{"(?-i:Disahkan|DISAHKAN)\\s", re::IGNORECASE};
    re::Pattern opener_dikeluarkan{"(?-i:Dikeluarkan|DIKELUARKAN)\\s", re::IGNORECASE};
    // The document's own number stands in its header, before the preamble:
    // a decree's slash-and-letters number ("NOMOR : 04-P/Ka-BAPETEN/I-03"),
    // a number a text layer glued to its year ("NOMOR 42TAHUN2022"), and the
    // two-digit year that ends a decree number ("VI-99").
    // The header ends where its subject (TENTANG) or the preamble begins: a
    // number past it is one the title's subject or the preamble cites.
    re::Pattern number_boundary{R"re((?i)\bTENTANG\b|DENGAN\s+RA[CK]?HMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN)re"};
    re::Pattern subject_word{R"re((?i)\bTENTANG\b)re"};
    re::Pattern decree_number{R"re((?i)NOMOR\s*:?\s*([\w.\-]*\d[\w.\-]*(?:\s*/\s*[\w.\-]+)+))re"};
    // The year may be glued to TAHUN ("TAHUN1953") or read by a text layer
    // with the letter O for a zero ("TAHUN 2O2O").
    re::Pattern glued_number{R"re((?i)NOMOR\s*(\d+)\s*TAHUN\s*(\d[\dO]{3})(?!\w))re"};
    re::Pattern decree_year{R"re((?:^|/)[IVX]+-(\d{2})$)re"};
};

const Patterns &P() {
    static const Patterns *p = new Patterns();  // compiled once, kept for the process
    return *p;
}

const re::Pattern &V(const char *name) { return utils::regulation_pattern(name); }

// ---------------------------------------------------------------- text --

// The UTF-8 text of a str, viewed in place (the str must outlive the view).
std::string_view view(nb::handle text) { return utf8(text); }

// Byte offset `n` code points after `pos` (or the end).
size_t advance(std::string_view s, size_t pos, size_t n) {
    while (n > 0 && pos < s.size()) {
        ++pos;
        while (pos < s.size() && is_utf8_continuation(s[pos])) ++pos;
        --n;
    }
    return pos;
}

// Byte offset `n` code points before `pos` (or 0).
size_t retreat(std::string_view s, size_t pos, size_t n) {
    while (n > 0 && pos > 0) {
        --pos;
        while (pos > 0 && is_utf8_continuation(s[pos])) --pos;
        --n;
    }
    return pos;
}

std::string_view first_chars(std::string_view s, size_t n) { return s.substr(0, advance(s, 0, n)); }
std::string_view last_chars(std::string_view s, size_t n) { return s.substr(retreat(s, s.size(), n)); }

size_t code_points(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += !is_utf8_continuation(c);
    return n;
}

bool is_space_before(std::string_view s, size_t end) {
    size_t start = retreat(s, end, 1), len = 0;
    return Py_UNICODE_ISSPACE(vt::utf8_code_point(s, start, len));
}

// str.strip() / rstrip() / lstrip() of white space.
std::string_view rstrip(std::string_view s) {
    size_t end = s.size();
    while (end > 0 && is_space_before(s, end)) end = retreat(s, end, 1);
    return s.substr(0, end);
}
std::string_view lstrip(std::string_view s) {
    size_t i = 0, len = 0;
    while (i < s.size() && Py_UNICODE_ISSPACE(vt::utf8_code_point(s, i, len))) i += len;
    return s.substr(i);
}
std::string_view strip(std::string_view s) { return lstrip(rstrip(s)); }

std::string_view strip_chars(std::string_view s, std::string_view set, bool left, bool right) {
    size_t b = 0, e = s.size();
    while (left && b < e && set.find(s[b]) != std::string_view::npos) ++b;
    while (right && e > b && set.find(s[e - 1]) != std::string_view::npos) --e;
    return s.substr(b, e - b);
}

std::string upper(std::string_view s) { return to_utf8(str(s).attr(names::upper)()); }

// `re.sub(r"\s+", replacement, s)`, or `re.sub(r"[^\S\n]+", replacement, s)`
// with `keep_line_feeds`, on valid UTF-8 (the whole-text passes would
// otherwise make one pattern call per blank): white space is what `\s`
// matches in a str pattern, Python's `str.isspace`.
std::string replace_space_runs(std::string_view s, std::string_view replacement, bool keep_line_feeds) {
    auto space_at = [&](size_t i, size_t &len) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            len = 1;
            return vt::is_ascii_space(b) && !(keep_line_feeds && b == '\n');
        }
        return static_cast<bool>(Py_UNICODE_ISSPACE(vt::utf8_code_point(s, i, len)));
    };
    // The bytes the byte loop stops at: those past ASCII and the ASCII white
    // space (a line feed not, while line feeds are kept).
    static constexpr auto stops = [](bool keep) {
        std::array<bool, 256> t{};
        for (int b = 0; b < 0x100; ++b) t[b] = b >= 0x80 || vt::is_ascii_space(static_cast<unsigned char>(b));
        t['\n'] = !keep;
        return t;
    };
    static constexpr std::array<bool, 256> stop_all = stops(false), stop_kept = stops(true);
    const std::array<bool, 256> &stop = keep_line_feeds ? stop_kept : stop_all;
    // A lone blank before a byte the loop passes is its own replacement when
    // that is one blank: the words of ordinary text are passed over without
    // leaving the byte loop.
    const bool blank_is_own = replacement == " ";
    const auto *bytes = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    std::string out;
    out.reserve(s.size());
    size_t i = 0, kept = 0, len = 0;  // s[kept, i) is text still to copy
    while (i < n) {
        // Ordinary ASCII text is passed over a byte at a time.
        while (i < n) {
            if (!stop[bytes[i]]) {
                ++i;
                continue;
            }
            if (bytes[i] == ' ' && blank_is_own && (i + 1 == n || !stop[bytes[i + 1]])) {
                i = std::min(i + 2, n);
                continue;
            }
            break;
        }
        if (i >= n) break;
        if (!space_at(i, len)) {
            i += len;
            continue;
        }
        const size_t run = i;
        i += len;
        while (i < s.size() && space_at(i, len)) i += len;
        // A run that is its own replacement (one blank for one blank) stays in the text still to copy.
        if (s.substr(run, i - run) == replacement) continue;
        out.append(s.substr(kept, run - kept));
        out.append(replacement);
        kept = i;
    }
    out.append(s.substr(kept));
    return out;
}

std::string collapse_ws(std::string_view s) { return replace_space_runs(s, " ", false); }
std::string remove_ws(std::string_view s) { return replace_space_runs(s, "", false); }

// int() of a run of decimal digits (any script).
long long digits_value(std::string_view s) { return nb::cast<long long>(nb::int_(str(s))); }

bool has_digit(std::string_view s) {
    for (size_t i = 0, len = 0; i < s.size(); i += len)
        if (Py_UNICODE_ISDIGIT(vt::utf8_code_point(s, i, len))) return true;
    return false;
}

std::optional<std::string> opt_str(nb::handle value) {
    if (value.is_none()) return std::nullopt;
    return std::string(view(value));
}
nb::object py_opt(const std::optional<std::string> &value) { return value ? nb::object(str(*value)) : nb::none(); }

nb::list py_list(const std::vector<std::string> &values) {
    nb::list out;
    for (const auto &v : values) out.append(str(v));
    return out;
}

std::vector<std::string> str_vector(nb::handle values) {
    std::vector<std::string> out;
    for (nb::handle v : values) out.emplace_back(view(v));
    return out;
}

// Identifiers in order of first appearance, each once.
class UniqueList {
  public:
    void add(std::string value) {
        if (seen_.insert(value).second) values_.push_back(std::move(value));
    }
    std::vector<std::string> take() { return std::move(values_); }

  private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> values_;
};

std::string_view group_view(const re::Match &m, size_t g) { return m.has(g) ? m.group(g) : std::string_view(); }

// ------------------------------------------------------ type and sub-type --

std::optional<size_t> earliest_keyword(std::string_view keyword, std::string_view header) {
    size_t pos = header.find(keyword);
    if (pos == std::string_view::npos) return std::nullopt;
    return pos;
}

std::string_view type_by_earliest_rule(std::string_view header) {
    std::string_view best = kUnknownType;
    size_t best_pos = header.size();
    for (const Rule &rule : kRules) {
        auto pos = earliest_keyword(rule.keyword, header);
        if (pos && *pos < best_pos) best = rule.type, best_pos = *pos;
    }
    return best;
}

// The first `_HEADER_SCAN_WINDOW` characters, upper-cased and cut where the
// preamble begins.
std::string header_of(std::string_view text) {
    std::string header = P().undang_blank.sub("UNDANG-UNDANG", upper(first_chars(text, kHeaderScanWindow)));
    re::Subject subject(header);
    if (auto m = P().preamble_boundary.search(subject)) header.resize(static_cast<size_t>(m->start()));
    return header;
}

std::string_view extract_legislation_type(std::string_view number, std::string_view full_text) {
    re::Subject n(number);
    if (auto m = V("LEGISLATION_TYPE_FROM_NUMBER_RE").search(n)) {
        std::string code = upper(m->group(1));
        if (code == "POJK") return "POJK";
        if (code == "PBI") return "PBI";
    }
    return type_by_earliest_rule(header_of(full_text));
}

std::optional<std::string> extract_legislation_sub_type(std::string_view type, std::string_view text) {
    std::string header = collapse_ws(header_of(text));
    for (const Rule &rule : kRules) {
        if (rule.type != type) continue;  // the type's variants, in rule order
        auto pos = earliest_keyword(rule.keyword, header);
        if (!pos) continue;
        std::string_view rest = std::string_view(header).substr(*pos + rule.keyword.size());
        re::Subject subject(rest);
        auto m = P().sub_type_rest.match(subject);
        std::string_view sub = strip_chars(m ? group_view(*m, 1) : std::string_view(), " :,-", true, true);
        if (sub.empty() || sub.rfind("ATAS ", 0) == 0 || has_digit(sub) || code_points(sub) > kSubTypeMaxLength)
            return std::nullopt;
        return std::string(sub);
    }
    return std::nullopt;
}

std::string regulation_id_prefix(std::string_view type, const std::optional<std::string> &sub) {
    if ((type == "Permen" || type == "PerBPJS") && sub && !sub->empty()) return cat(type, " ", *sub);
    return std::string(type);
}

std::optional<std::string> build_regulation_id(std::string_view type, std::string_view number, long long year,
                                               const std::optional<std::string> &sub) {
    if (type == "UUD" && year != 0) return cat("UUD ", std::to_string(year));
    if (number == kUnknownNumber || type == kUnknownType || year == 0) return std::nullopt;
    std::string prefix = regulation_id_prefix(type, sub);
    if (number.find('/') != std::string_view::npos) return cat(prefix, " ", number);
    return cat(prefix, " ", number, "/", std::to_string(year));
}

// --------------------------------------------------- number and year --

std::vector<std::string> number_candidates(std::string_view text) {
    std::vector<std::string> out;
    re::Subject subject(text);
    for (const re::Match &m : V("REGULATION_NUMBER_RE").finditer(subject)) {
        std::string number = remove_ws(m.group(1));
        if (number.find('/') == std::string::npos) continue;
        size_t s = static_cast<size_t>(m.start());
        size_t from = retreat(text, s, kContextWindow);
        re::Subject context(text.substr(from, s - from));
        if (V("STATE_GAZETTE_CONTEXT_RE").search(context) || V("COURT_CONTEXT_RE").search(context)) continue;
        out.push_back(std::move(number));
    }
    return out;
}

std::optional<std::string> synthesize_number_year(std::string_view text) {
    re::Subject subject(text);
    std::optional<re::Match> best;
    for (const char *name : {"NOMOR_TAHUN_RE", "NOMOR_TAHUN_ALPHA_RE", "NOMOR_TAHUN_ROMAN_RE"}) {
        auto m = V(name).search(subject);
        if (m && (!best || m->start() < best->start())) best = std::move(m);
    }
    if (!best) return std::nullopt;
    return cat(collapse_ws(best->group(1)), "/", best->group(2));
}

std::optional<long long> first_year(std::string_view text) {
    re::Subject subject(text);
    if (auto m = V("YEAR_RE").search(subject)) return digits_value(m->group(1));
    return std::nullopt;
}

// The first `window` characters of a text, cut where its preamble begins
// (the enacting formula, the considerations, the legal bases or the
// decision): the header, where a regulation prints its own number. Numbers
// past it are those of the regulations it cites.
std::string_view own_header(std::string_view text, size_t window) {
    std::string_view head = first_chars(text, window);
    re::Subject subject(head);
    if (auto m = P().number_boundary.search(subject)) head = head.substr(0, static_cast<size_t>(m->start()));
    return head;
}

// The header's own number when the "NOMOR X TAHUN YYYY" forms do not read it:
// a decree's slash-and-letters number outside state-gazette and court context
// (read, like the candidates, from the text as given), else a number glued
// to its year.
std::optional<std::string> header_number_fallback(std::string_view given_header, std::string_view header) {
    re::Subject given(given_header);
    for (const re::Match &m : P().decree_number.finditer(given)) {
        size_t s = static_cast<size_t>(m.start());
        size_t from = retreat(given_header, s, kContextWindow);
        re::Subject context(given_header.substr(from, s - from));
        if (V("STATE_GAZETTE_CONTEXT_RE").search(context) || V("COURT_CONTEXT_RE").search(context)) continue;
        return remove_ws(m.group(1));
    }
    re::Subject subject(header);
    auto m = P().glued_number.search(subject);
    if (!m) return std::nullopt;
    std::string year(m->group(2));
    std::replace_if(
        year.begin(), year.end(), [](char c) { return c == 'O' || c == 'o'; }, '0');
    re::Subject y(year);
    if (!V("YEAR_RE").fullmatch(y)) return std::nullopt;
    return cat(m->group(1), "/", year);
}

// A decree number ending in its month and a two-digit year ("10/Ka-BAPETEN/VI-99").
std::optional<long long> decree_year(std::string_view number) {
    re::Subject subject(number);
    auto m = P().decree_year.search(subject);
    if (!m) return std::nullopt;
    long long yy = digits_value(m->group(1));
    return yy >= 50 ? 1900 + yy : 2000 + yy;
}

std::pair<std::string, long long> resolve_regulation_number(const std::optional<std::string> &title_number,
                                                            const std::optional<std::string> &header_number,
                                                            const std::vector<std::string> &candidates,
                                                            std::string_view full_text) {
    std::string number(kUnknownNumber);
    bool synthesized = false;  // written "NOMOR X TAHUN YYYY": the year is the one after TAHUN
    std::optional<std::string> late;
    // The last resort and the year are read from the header only.
    std::string_view header = own_header(full_text, kTitleScanWindow);
    if (title_number && !title_number->empty())
        number = *title_number;
    else if (header_number && !header_number->empty())
        number = *header_number, synthesized = true;
    else if (!candidates.empty() && !candidates.front().empty())
        number = candidates.front();
    else if ((late = synthesize_number_year(header)) && !late->empty())
        number = *late, synthesized = true;
    std::optional<long long> year;
    if (synthesized) year = first_year(std::string_view(number).substr(number.rfind('/') + 1));
    if (!year) year = first_year(number);
    if (!year) year = decree_year(number);
    if (!year) year = first_year(first_chars(header, kYearScanWindow));
    return {number, year.value_or(0)};
}

// ---------------------------------------------------- citations and bases --

// A cited regulation's words as the keyword rules read them: upper-cased; a
// compound broken after its hyphen, or written with a blank ("Undang Undang"),
// and words broken over lines or spaced twice, as written on one line.
std::string citation_text(std::string_view item) {
    const Patterns &p = P();
    return collapse_ws(p.undang_blank.sub("UNDANG-UNDANG", p.hyphen_ws.sub("-", upper(item))));
}

std::string_view resolve_citation_type(std::string_view item) { return type_by_earliest_rule(citation_text(item)); }

long long citation_year(std::string_view number, std::string_view year_group) {
    const re::Pattern &year = V("YEAR_RE");
    std::string_view source = year_group;
    if (year_group.empty()) {
        size_t slash = number.rfind('/');
        source = slash == std::string_view::npos ? number : number.substr(slash + 1);
    }
    re::Subject subject(source);
    if (auto m = year.fullmatch(subject)) return digits_value(m->group(1));
    return 0;
}

std::optional<std::string> resolve_citation(std::string_view type_text, std::string_view number_text,
                                            std::string_view year_text) {
    std::string_view type = resolve_citation_type(type_text);
    if (type == kUnknownType) return std::nullopt;
    std::string number = remove_ws(number_text);
    long long year = citation_year(number, year_text);
    return build_regulation_id(type, number, year, extract_legislation_sub_type(type, type_text));
}

std::optional<std::string> resolve_citation(const re::Match &m) {
    const re::Pattern &p = V("REGULATION_CITATION_RE");
    auto g = [&](const char *name) { return group_view(m, static_cast<size_t>(p.group_index(name))); };
    return resolve_citation(g("type"), g("number"), g("year"));
}

// The span of the legal-basis block (group 1 of LEGAL_BASIS_BLOCK_RE) found
// by one forward scan: after the opener, the block runs to the first stop
// word, or to the end; when nothing follows the opener's white space, the
// block is the last white-space character it gave back.
std::optional<std::pair<size_t, size_t>> legal_basis_block(const re::Subject &text) {
    const Patterns &p = P();
    size_t pos = 0;
    while (auto opener = p.legal_basis_opener.search(text, pos)) {
        size_t e = static_cast<size_t>(opener->end()), colon_end = static_cast<size_t>(opener->start(1));
        auto stop = p.legal_basis_stop.search(text, e);
        size_t stop_at = stop ? static_cast<size_t>(stop->start()) : text.size();
        if (stop_at > e) return std::pair{e, stop_at};
        if (e > colon_end) return std::pair{retreat(text.text(), e, 1), e};
        pos = advance(text.text(), static_cast<size_t>(opener->start()), 1);
    }
    return std::nullopt;
}

// The year the header gives the document itself ("NOMOR 6 TAHUN 1962"), 0
// when it gives none.
long long document_year(std::string_view full_text) {
    std::string_view header = own_header(full_text, kHeaderNumberWindow);
    std::optional<std::string> number = synthesize_number_year(header);
    if (!number) number = header_number_fallback(header, header);
    if (number) {
        if (auto year = first_year(std::string_view(*number).substr(number->rfind('/') + 1))) return *year;
        if (auto year = decree_year(*number)) return *year;
    }
    return first_year(own_header(full_text, kYearScanWindow)).value_or(0);
}

// The year of the constitution a legal-basis item names, from the item's own
// words. Older laws cite it without one ("Undang-undang Dasar;"): the 1945
// constitution was in force again from 1959, so a law of that year or later
// means it; an earlier law (under the constitutions of 1949 and 1950), or one
// whose year is unknown, gives none, nor does the provisional constitution
// without its year.
long long constitution_year(std::string_view item, long long year_of_document) {
    std::string text = citation_text(item);
    re::Subject subject(text);
    if (auto m = P().constitution_year.search(subject)) return digits_value(m->group(1));
    if (P().provisional_constitution.search(subject)) return 0;
    return year_of_document >= 1959 ? 1945 : 0;
}

std::vector<std::string> extract_legal_bases(std::string_view full_text) {
    re::Subject subject(full_text);
    auto block = legal_basis_block(subject);
    if (!block) return {};
    std::optional<long long> year_of_document;
    std::string text = P().line_indent.sub("", full_text.substr(block->first, block->second - block->first));
    UniqueList out;
    for (const auto &piece : V("LEGAL_BASIS_ITEM_SPLIT_RE").split(text)) {
        if (!piece) continue;
        std::string_view item = strip(*piece);
        if (item.empty()) continue;
        std::string_view type = resolve_citation_type(item);
        if (type == kUnknownType) continue;
        re::Subject s(item);
        std::string number;
        long long year = 0;
        if (type == "UUD") {
            // Another regulation's year in the same item is not the constitution's.
            if (!year_of_document) year_of_document = document_year(full_text);
            year = constitution_year(item, *year_of_document);
            if (year == 0) continue;
            number = std::string(kUnknownNumber);
        } else if (auto m = V("NOMOR_TAHUN_RE").search(s)) {
            number = std::string(m->group(1));
            year = digits_value(m->group(2));
        } else if (auto y = V("YEAR_RE").search(s)) {
            number = std::string(kUnknownNumber);
            year = digits_value(y->group(1));
        } else {
            continue;
        }
        auto id = build_regulation_id(type, number, year, extract_legislation_sub_type(type, item));
        if (id && !id->empty()) out.add(std::move(*id));
    }
    return out.take();
}

// --------------------------------------------------------------- dates --

struct PlaceDate {
    size_t start, end;
    std::string day, month, year;
};

// The first match of a place-and-date pattern ("<opener> <place>pada tanggal
// D M Y", the place as short as possible), by one forward scan: only the
// leftmost opener can match, at the first date formula one character or more
// after it.
std::optional<PlaceDate> place_date(const re::Pattern &opener, std::string_view text) {
    re::Subject subject(text);
    auto o = opener.search(subject);
    if (!o) return std::nullopt;
    size_t from = advance(text, static_cast<size_t>(o->end()), 1);
    if (from == static_cast<size_t>(o->end())) return std::nullopt;
    auto t = P().date_tail.search(subject, from);
    if (!t) return std::nullopt;
    return PlaceDate{static_cast<size_t>(o->start()), static_cast<size_t>(t->end()), std::string(t->group(1)),
                     std::string(t->group(2)), std::string(t->group(3))};
}

// The first match of the promulgation pattern: the formula with its place
// ("Diundangkan di ... pada tanggal D M Y", by the forward scan above) or the
// one without a place, which opens a line or follows a stop or a comma,
// whichever begins first. `lines` is `text` with the line feeds that the
// formula without a place may stand after (the same offsets).
std::optional<PlaceDate> promulgation_date(std::string_view lines, std::string_view text) {
    std::optional<PlaceDate> found = place_date(P().opener_diundangkan, text);
    re::Subject subject(lines);
    // Only a formula without a place that begins before the one with it can come first.
    size_t end = found ? found->start : lines.size();
    if (auto m = P().promulgation_no_place.search(subject))
        if (static_cast<size_t>(m->start()) < end)
            return PlaceDate{static_cast<size_t>(m->start()), static_cast<size_t>(m->end()), std::string(m->group(1)),
                             std::string(m->group(2)), std::string(m->group(3))};
    return found;
}

std::optional<PlaceDate> promulgation_tail_then_full(std::string_view tail_lines, std::string_view tail,
                                                     std::string_view full_lines, std::string_view full) {
    if (auto m = promulgation_date(tail_lines, tail)) return m;
    return promulgation_date(full_lines, full);
}

// The first match of a signing formula's pattern, tried only where one can
// begin: at the blanks before a capitalised opener (the pattern's start, a
// line start or a sentence end, stands there). The same match as a search of
// the whole text, without trying the pattern at every character.
std::optional<PlaceDate> signing_place_date(const re::Pattern &pattern, const re::Pattern &opener,
                                            std::string_view text) {
    re::Subject subject(text);
    size_t pos = 0;
    while (auto o = opener.search(subject, pos)) {
        const size_t at = static_cast<size_t>(o->start());
        size_t begin = at, len = 0;
        while (begin > 0) {
            size_t before = retreat(text, begin, 1);
            Py_UCS4 ch = vt::utf8_code_point(text, before, len);
            if (ch == '\n' || !Py_UNICODE_ISSPACE(ch)) break;
            begin = before;
        }
        if (auto m = pattern.match(subject, begin))
            return PlaceDate{static_cast<size_t>(m->start()), static_cast<size_t>(m->end()), std::string(m->group(1)),
                             std::string(m->group(2)), std::string(m->group(3))};
        pos = advance(text, at, 1);
    }
    return std::nullopt;
}

struct SigningKind {
    const char *pattern;
    const re::Pattern Patterns::*opener;
};
constexpr std::array<SigningKind, 3> kSigningKinds = {{{"DITETAPKAN_RE", &Patterns::opener_ditetapkan},
                                                       {"DISAHKAN_RE", &Patterns::opener_disahkan},
                                                       {"ISSUANCE_RE", &Patterns::opener_dikeluarkan}}};

std::optional<PlaceDate> signing_place_date(const SigningKind &kind, std::string_view text) {
    return signing_place_date(V(kind.pattern), P().*kind.opener, text);
}

// The document's own signing formula: the first "Ditetapkan di", "Disahkan
// di" or "Dikeluarkan di" of its closing block in the text (the patterns take
// only a capitalised formula that opens a line or a sentence, with a place of
// a few words). A regulation that the document reprints (an enacted
// emergency law in its annex) signs after the document's own closing.
std::optional<PlaceDate> signing_formula(std::string_view text) {
    std::optional<PlaceDate> first;
    for (const SigningKind &kind : kSigningKinds) {
        auto m = signing_place_date(kind, text);
        if (m && (!first || m->start < first->start)) first = std::move(m);
    }
    return first;
}

// `re.sub(r"\s+", " ", s)`, except that a run holding a line feed becomes one
// line feed: the same offsets as the blank-only form, and the line starts kept.
std::string collapse_ws_keeping_breaks(std::string_view s) {
    const std::string blanks = replace_space_runs(s, " ", true);  // runs without a line feed: one blank
    std::string out;
    out.reserve(blanks.size());
    for (size_t i = 0; i < blanks.size();) {
        if (blanks[i] != ' ' && blanks[i] != '\n') {
            out.push_back(blanks[i++]);
            continue;
        }
        bool line_feed = false;
        for (; i < blanks.size() && (blanks[i] == ' ' || blanks[i] == '\n'); ++i) line_feed |= blanks[i] == '\n';
        out.push_back(line_feed ? '\n' : ' ');
    }
    return out;
}

// Month names in the older spelling that laws print, by today's name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kOldMonthSpellings = {{
    {"pebruari", "februari"},
    {"nopember", "november"},
}};

nb::object parse_id_date(nb::handle day, nb::handle month_name, nb::handle year) {
    nb::object months = this_module.attr("MONTH_ID"), name = month_name.attr(names::lower)();
    nb::object month = months.attr(names::get)(name);
    if (month.is_none()) {
        std::string_view spelled = view(name);
        for (const auto &[old, now] : kOldMonthSpellings)
            if (spelled == old) month = months.attr(names::get)(str(now));
    }
    if (month.is_none()) return nb::none();
    try {
        return this_module.attr("date")(nb::int_(year), month, nb::int_(day));
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        nb::object error = nb::borrow(e.value());
        nb::dict kwargs;
        kwargs[names::exc_info] = error;
        call(this_module.attr(names::logger).attr(names::warning),
             nb::make_tuple("Failed to parse date_id (day=%s, month_name=%s, year=%s): %s", day, month_name, year,
                            str(plain_text(error))),
             kwargs);
        return nb::none();
    }
}

nb::object parse_date(const PlaceDate &m) { return parse_id_date(str(m.day), str(m.month), str(m.year)); }

using Clause = std::array<std::string, 5>;

std::vector<Clause> effective_clauses(std::string_view text) {
    std::vector<Clause> out;
    re::Subject subject(text);
    for (const re::Match &m : V("EFFECTIVE_DATE_RE").finditer(subject)) {
        Clause c;
        for (size_t g = 0; g < 5; ++g) c[g] = std::string(group_view(m, g + 1));
        out.push_back(std::move(c));
    }
    return out;
}

nb::tuple extract_dates(std::string_view given_full_text, std::string_view given_tail) {
    // The closing formulas are written with single blanks, but page text breaks
    // their lines and pads their words anywhere ("mulai\nberlaku pada tanggal",
    // "pada tanggal  20 Oktober 2008"): they are read with every run of white
    // space taken as one blank, or, for the signing formula, which opens a
    // line, as one line feed where the run breaks the line. The two texts have
    // the same offsets.
    const std::string line_blanks = collapse_ws_keeping_breaks(given_full_text);
    std::string full_blanks = line_blanks;
    std::replace(full_blanks.begin(), full_blanks.end(), '\n', ' ');
    const std::string tail_lines = collapse_ws_keeping_breaks(given_tail);
    std::string tail_blanks = tail_lines;
    std::replace(tail_blanks.begin(), tail_blanks.end(), '\n', ' ');
    std::string_view full_text = full_blanks, tail = tail_blanks;
    nb::object signing = nb::none(), enacted = nb::none(), effective = nb::none();
    std::optional<PlaceDate> enactment;
    if (auto m = signing_formula(line_blanks)) {
        signing = parse_date(*m);
        // The promulgation that follows the document's own signing.
        enactment = promulgation_date(std::string_view(line_blanks).substr(m->start), full_text.substr(m->start));
    }
    if (!enactment) enactment = promulgation_tail_then_full(tail_lines, tail, line_blanks, full_text);
    if (enactment) enacted = parse_date(*enactment);

    std::vector<Clause> tail_clauses = effective_clauses(tail), full_clauses = effective_clauses(full_text);
    auto strong = [](const std::vector<Clause> &clauses) {
        std::vector<Clause> out;
        for (const Clause &c : clauses)
            if (c[utils::EFFECTIVE_DATE_ESTABLISHED_INDEX].empty()) out.push_back(c);
        return out;
    };
    std::vector<Clause> strong_tail = strong(tail_clauses), strong_full = strong(full_clauses);
    const std::vector<Clause> *chosen = nullptr;
    for (const auto *list : {&strong_tail, &strong_full, &tail_clauses, &full_clauses})
        if (!list->empty()) {
            chosen = list;
            break;
        }
    if (chosen) {
        const Clause &c = chosen->back();
        if (!c[4].empty())
            effective = signing;
        else if (!c[3].empty())
            effective = enacted;
        else
            effective = parse_id_date(str(c[0]), str(c[1]), str(c[2]));
    }
    return nb::make_tuple(signing, enacted, effective);
}

nb::object build_version_tag(nb::handle effective, nb::handle enacted, nb::handle signing, long long year) {
    for (nb::handle d : {effective, enacted, signing})
        if (!d.is_none()) return d.attr(names::isoformat)();
    if (year != 0) return str(std::to_string(year));
    return nb::none();
}

// ----------------------------------------------------------- amendments --

using Span = std::pair<size_t, size_t>;

bool is_within(size_t offset, const std::vector<Span> &spans) {
    for (const auto &[s, e] : spans)
        if (s <= offset && offset < e) return true;
    return false;
}

std::vector<Span> item_body_spans(const re::Subject &text, bool is_amendment) {
    std::vector<Span> out;
    if (!is_amendment) return out;
    std::vector<re::Match> bounds = V("AMENDMENT_ROMAN_ARTICLE_BOUND_RE").finditer(text);
    // The start of the first header after each one whose numeral is not I.
    std::vector<size_t> next_other(bounds.size() + 1, text.size());
    for (size_t i = bounds.size(); i-- > 0;)
        next_other[i] = bounds[i].group(1) == "I" ? next_other[i + 1] : static_cast<size_t>(bounds[i].start());
    for (size_t i = 0; i < bounds.size(); ++i)
        if (bounds[i].group(1) == "I") out.emplace_back(static_cast<size_t>(bounds[i].start()), next_other[i + 1]);
    return out;
}

std::vector<Span> quoted_payload_spans(const re::Subject &text, bool is_amendment) {
    std::vector<Span> out;
    const re::Pattern &item = V("AMENDMENT_QUOTED_ITEM_RE");
    // Nested spans share their end: the first item after a later start is
    // the one already found, when it lies at or after that start.
    std::optional<size_t> last_end, last_found;
    for (const auto &[start, end] : item_body_spans(text, is_amendment)) {
        std::optional<size_t> found;
        if (last_end == end && (!last_found || *last_found >= start)) {
            found = last_found;
        } else if (auto m = item.search(text, start, end)) {
            found = static_cast<size_t>(m->start());
        }
        last_end = end, last_found = found;
        if (found) out.emplace_back(*found, end);
    }
    return out;
}

std::string strip_item_bodies(std::string_view full_text, const std::vector<Span> &spans) {
    std::string out;
    size_t cursor = 0;
    for (const auto &[start, end] : spans) {
        if (start > cursor) out.append(full_text.substr(cursor, start - cursor));
        cursor = end;
    }
    if (cursor < full_text.size()) out.append(full_text.substr(cursor));
    return out;
}

std::optional<std::string> resolve_amended_id(std::string_view window) {
    re::Subject subject(window);
    auto m = V("REGULATION_CITATION_RE").search(subject);
    if (!m) return std::nullopt;
    return resolve_citation(*m);
}

std::vector<std::string> extract_amended_regulations(std::string_view text, bool is_amendment) {
    re::Subject subject(text);
    std::vector<Span> payloads = quoted_payload_spans(subject, is_amendment);
    const re::Pattern &declaration = V("AMENDMENT_DECLARATION_RE");
    size_t verb = static_cast<size_t>(declaration.group_index("verb"));
    UniqueList out;
    for (const re::Match &m : declaration.finditer(subject)) {
        if (m.has(verb) && is_within(static_cast<size_t>(m.start()), payloads)) continue;
        size_t from = static_cast<size_t>(m.end());
        std::string_view window = text.substr(from, advance(text, from, kAmendmentCitationWindow) - from);
        if (auto id = resolve_amended_id(window)) out.add(std::move(*id));
    }
    return out.take();
}

// ----------------------------------------------------------- revocations --

bool is_provision_scoped(std::string_view pre) {
    if (strip(pre).empty()) return false;
    std::string_view tail = rstrip(pre);
    {
        re::Subject s(tail);
        if (V("REVOCATION_ARBITRARY_SCOPE_RE").search(s)) return true;
    }
    const re::Pattern &unit = V("REVOCATION_SCOPE_UNIT_RE"), &connector = V("REVOCATION_SCOPE_CONNECTOR_RE");
    size_t pasal = static_cast<size_t>(unit.group_index("pasal_num")),
           anchor = static_cast<size_t>(unit.group_index("scope_anchor"));
    bool seen_anchor = false;
    while (!tail.empty()) {
        re::Subject s(tail);
        if (auto m = unit.search(s)) {
            if (m->has(pasal) || m->has(anchor)) seen_anchor = true;
            tail = rstrip(tail.substr(0, static_cast<size_t>(m->start())));
        } else if (auto c = connector.search(s)) {
            tail = rstrip(tail.substr(0, static_cast<size_t>(c->start())));
        } else {
            break;
        }
    }
    return seen_anchor;
}

bool is_provision_scoped_after(std::string_view post) {
    {
        re::Subject s(post);
        if (V("REVOCATION_ARBITRARY_SCOPE_RE").search(s)) return true;
    }
    std::string_view rest = strip_chars(post, " ,;", true, false);
    re::Subject s(rest);
    const re::Pattern &leading = V("REVOCATION_SCOPE_UNIT_LEADING_RE");
    auto m = leading.match(s);
    return m && m->has(static_cast<size_t>(leading.group_index("pasal_num")));
}

bool holds_citation(std::string_view text) {
    re::Subject s(text);
    return V("REGULATION_CITATION_RE").search(s).has_value();
}

// The window of one clause in text without a heading above it: the lines
// before the verb, taken backwards; at most six until one holds a citation,
// then on while each further line holds a citation of its own. A citation
// found in the window stays in every larger window, so the window is only
// searched until one is found.
std::string_view unstructured_window(std::string_view preceding) {
    // The start of the line that ends at `end` (a line break or the text's end).
    auto start_of = [&](size_t end) -> size_t {
        if (end == 0) return 0;
        size_t nl = preceding.rfind('\n', end - 1);
        return nl == std::string_view::npos ? 0 : nl + 1;
    };
    size_t window_start = preceding.size(), end = preceding.size(), count = 0;
    bool found = false;
    while (true) {
        size_t start = start_of(end);
        ++count;
        if (found) {
            if (!holds_citation(preceding.substr(start, end - start))) break;
        } else if (count > kUnstructuredWindowMaxLines) {
            break;
        }
        window_start = start;
        if (!found) found = holds_citation(preceding.substr(window_start));
        if (start == 0) break;
        end = start - 1;
    }
    return preceding.substr(window_start);
}

std::vector<std::string> revoked_ids_in_window(std::string_view window) {
    re::Subject subject(window);
    std::vector<size_t> bounds{0};
    for (const re::Match &m : V("REVOCATION_ITEM_SPLIT_RE").finditer(subject))
        bounds.push_back(static_cast<size_t>(m.start()));
    bounds.push_back(window.size());
    std::vector<std::string> out;
    const re::Pattern &citation = V("REGULATION_CITATION_RE");
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        std::string_view item = window.substr(bounds[i], bounds[i + 1] - bounds[i]);
        re::Subject s(item);
        auto m = citation.search(s);
        if (!m) continue;
        if (is_provision_scoped(item.substr(0, static_cast<size_t>(m->start())))) continue;
        if (is_provision_scoped_after(item.substr(static_cast<size_t>(m->end())))) continue;
        if (auto id = resolve_citation(*m)) out.push_back(std::move(*id));
    }
    return out;
}

std::vector<std::string> extract_revoked_regulations(std::string_view text) {
    re::Subject subject(text);
    UniqueList revoked;
    size_t floor = 0;
    for (const re::Match &indicator : V("REVOCATION_INDICATOR_RE").finditer(subject)) {
        size_t start = static_cast<size_t>(indicator.start());
        std::string_view preceding = text.substr(floor, start - floor);
        re::Subject p(preceding);
        std::vector<re::Match> bounds = P().revocation_bound.finditer(p);
        std::string_view window = bounds.empty() ? unstructured_window(preceding)
                                                 : preceding.substr(static_cast<size_t>(bounds.back().end()));
        for (auto &id : revoked_ids_in_window(window)) revoked.add(std::move(id));
        floor = static_cast<size_t>(indicator.end());
    }
    return revoked.take();
}

// ---------------------------------------------------------------- driver --

std::string truncate_at_first_lowercase_line(std::string_view text) {
    size_t pos = 0;
    while (true) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        std::string_view trimmed = strip(line);
        if (!trimmed.empty() && upper(trimmed) != trimmed) return std::string(text.substr(0, pos == 0 ? 0 : pos - 1));
        if (nl == std::string_view::npos) return std::string(text);
        pos = nl + 1;
    }
}

// Whether a heading found at `start` of the text's head opens the document:
// its type keyword begins a line, and only page matter stands above it (lines
// without lower-case letters, such as "SALINAN" or a masthead, and element
// placeholders "[...]"). A heading not in capitals is then still the header;
// a keyword inside prose or inside a numbered item of the legal bases is not.
bool opens_the_text(std::string_view head, size_t start) {
    std::string_view before = head.substr(0, start);
    size_t pos = 0;
    while (true) {
        size_t nl = before.find('\n', pos);
        std::string_view line = strip(before.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
        if (nl == std::string_view::npos) return line.empty();
        const bool placeholder = line.size() >= 2 && line.front() == '[' && line.back() == ']';
        if (!line.empty() && !placeholder && upper(line) != line) return false;
        pos = nl + 1;
    }
}

std::string heading_treatment(std::string_view capture) {
    std::string collapsed = collapse_ws(truncate_at_first_lowercase_line(capture));
    return std::string(strip(strip_chars(collapsed, " :,-", false, true)));
}

// The regulations an amending text changes: those its declarations name, else
// the one its title names (the second number of its opening text, else the
// number in its subject), taken to be of the document's own type.
nb::object amended_regulations(nb::handle full_text, nb::handle amendment, nb::handle candidates, nb::handle about,
                               nb::handle legislation_type, nb::handle sub_type) {
    auto step = [&](const Name &name) { return this_module.attr(name); };
    nb::object amends = step(names::extract_amended)(full_text, amendment);
    if (truthy(amends)) return amends;
    nb::object derived = step(names::qualify_amends)(step(names::derive_amends)(amendment, candidates, about),
                                                     legislation_type, sub_type);
    nb::list out;
    if (!derived.is_none()) out.append(derived);
    return out;
}

nb::object extract_regulation_metadata(nb::handle given_text, nb::handle pdf_path) {
    // Page text of real PDFs often spaces words with runs of blanks ("pada  tanggal",
    // "DENGAN  RAHMAT"), which the formulas, written with single blanks, would miss.
    // Runs of blanks within a line become one blank; line breaks stay.
    std::string_view given = view(given_text);
    std::string single_blanks = replace_space_runs(given, " ", true);
    nb::object full_text_obj = single_blanks == given ? nb::borrow(given_text) : str(single_blanks);
    std::string_view full_text = view(full_text_obj);
    auto step = [&](const Name &name) { return this_module.attr(name); };

    std::string_view head = first_chars(full_text, kTitleScanWindow);
    re::Subject head_subject(head);
    std::string title;
    bool heading_in_prose = false;
    if (auto m = P().heading.search(head_subject)) {
        title = heading_treatment(m->group(0));
        heading_in_prose = title.empty() && !opens_the_text(head, static_cast<size_t>(m->start()));
    } else
        title = to_utf8(import_attr("pathlib", "PurePath")(pdf_path).attr(names::stem));

    // The candidates' state-gazette and court context is the 120 characters
    // the page has before each "NOMOR", so they are read from the text as given.
    nb::object candidates = step(names::extract_candidates)(str(first_chars(given, kNumberScanWindow)));
    nb::object title_number = nb::none();
    {
        // The title's own number stands before its subject.
        std::string_view own = title;
        re::Subject whole(own);
        if (auto subject = P().subject_word.search(whole)) own = own.substr(0, static_cast<size_t>(subject->start()));
        re::Subject t(own);
        if (auto m = V("REGULATION_NUMBER_RE").search(t)) {
            std::string number = remove_ws(m->group(1));
            if (number.find('/') != std::string::npos) title_number = str(number);
        }
    }
    // The number is read from the header alone, before its subject. A text
    // whose first type keyword stands in prose (the first page lost, or no
    // header at all) has no header in it; a heading not in capitals that
    // opens the text is one.
    const bool has_header = !heading_in_prose;
    std::string_view header = has_header ? own_header(full_text, kHeaderNumberWindow) : std::string_view();
    nb::object header_number = step(names::synthesize)(str(header));
    if (header_number.is_none() && has_header)
        header_number = py_opt(header_number_fallback(own_header(given, kHeaderNumberWindow), header));
    nb::object header_candidates =
        step(names::extract_candidates)(str(has_header ? own_header(given, kNumberScanWindow) : std::string_view()));
    nb::object header_text = str(has_header ? own_header(full_text, kTitleScanWindow) : std::string_view());
    nb::tuple number_year =
        nb::cast<nb::tuple>(step(names::resolve_number)(title_number, header_number, header_candidates, header_text));
    nb::object regulation_number = number_year[0], year = number_year[1];

    std::string about;
    if (auto m = V("TENTANG_RE").search(head_subject)) about = heading_treatment(m->group(1));
    bool is_amendment = false;
    {
        re::Subject a(about);
        if (!V("RATIFICATION_RE").match(a)) is_amendment = V("AMENDMENT_SUBJECT_RE").match(a).has_value();
    }
    nb::bool_ amendment(is_amendment);

    nb::object operative = step(names::strip_body)(full_text_obj, amendment);
    nb::object revokes = step(names::extract_revoked)(operative);
    nb::object legislation_type =
        step(names::extract_type)(regulation_number, has_header ? full_text_obj : nb::object(str("")));
    nb::object sub_type = step(names::extract_sub_type)(legislation_type, full_text_obj);
    nb::object amends =
        amended_regulations(full_text_obj, amendment, candidates, str(about), legislation_type, sub_type);
    nb::tuple dates =
        nb::cast<nb::tuple>(step(names::extract_dates)(full_text_obj, str(last_chars(full_text, kTailScanWindow))));
    nb::object legal_bases = step(names::extract_legal_bases)(full_text_obj);
    nb::object regulation_id = step(names::build_id)(legislation_type, regulation_number, year, sub_type);
    nb::object version_tag = step(names::build_version_tag)(dates[2], dates[1], dates[0], year);

    nb::dict f;
    f["title"] = str(title);
    f["regulation_number"] = regulation_number;
    f["year"] = year;
    f["is_amendment"] = amendment;
    f["legislation_type"] = legislation_type;
    f["legislation_sub_type"] = sub_type;
    f["about"] = str(about);
    f["date"] = dates[0];
    f["enacted_on"] = dates[1];
    f["effective_date"] = dates[2];
    f["amends_regulations"] = amends;
    f["revokes_regulations"] = revokes;
    f["legal_bases"] = legal_bases;
    f["regulation_id"] = regulation_id;
    f["version_tag"] = version_tag;
    return call_kw(metadata_class(), f);
}

// ------------------------------------------------- Python-facing steps --

nb::object type_member(std::string_view code) { return legislation_type_class()(str(code)); }

// Code-point spans of byte spans of a text.
nb::list cp_spans(std::string_view text, const std::vector<Span> &spans) {
    nb::list out;
    for (const auto &[s, e] : spans)
        out.append(nb::make_tuple(code_points(text.substr(0, s)), code_points(text.substr(0, e))));
    return out;
}

nb::object py_strip_item_body(nb::handle full_text, bool is_amendment) {
    std::string_view text = view(full_text);
    re::Subject subject(text);
    std::vector<Span> spans = item_body_spans(subject, is_amendment);
    if (spans.empty()) return nb::borrow(full_text);
    return str(strip_item_bodies(text, spans));
}

nb::object py_resolve_citation(nb::handle match) {
    auto g = [&](const char *name) {
        nb::object v = match.attr(names::group)(name);
        return v.is_none() ? std::string() : std::string(view(v));
    };
    return py_opt(resolve_citation(g("type"), g("number"), g("year")));
}

nb::object py_find_earliest(nb::handle keywords, nb::handle header) {
    std::optional<Py_ssize_t> best;
    for (nb::handle kw : keywords) {
        Py_ssize_t pos = PyUnicode_Find(header.ptr(), kw.ptr(), 0, PY_SSIZE_T_MAX, 1);
        if (pos == -2) throw nb::python_error();
        if (pos < 0) return nb::none();
        if (!best || pos < *best) best = pos;
    }
    return best ? nb::object(nb::int_(*best)) : nb::none();
}

nb::object py_search_tail_then_full(nb::handle pattern, nb::handle tail, nb::handle full_text) {
    nb::object m = pattern.attr("search")(tail);
    if (!m.is_none()) return m;
    return pattern.attr("search")(full_text);
}

void init(nb::module_ &m) {
    m.doc() = "Reads the document facts of one Indonesian regulation from its plain text.";
    m.attr("date") = import_attr("datetime", "date");
    bind_names(m, "vorn_tavrine.parser.id_regulation.models",
               {"LegislationType", "RODevizizozaVizezoMetadata", "UNKNOWN_REGULATION_NUMBER"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"MONTH_ID", "EFFECTIVE_DATE_ESTABLISHED_INDEX"});
    log::bind_logger_manager(m);
    m.attr("logger") = log::get_logger(m, kModule);

    m.attr("_TITLE_SCAN_WINDOW") = kTitleScanWindow;
    m.attr("_NUMBER_SCAN_WINDOW") = kNumberScanWindow;
    m.attr("_HEADER_NUMBER_WINDOW") = kHeaderNumberWindow;
    m.attr("_TAIL_SCAN_WINDOW") = kTailScanWindow;
    m.attr("_YEAR_SCAN_WINDOW") = kYearScanWindow;
    m.attr("_HEADER_SCAN_WINDOW") = kHeaderScanWindow;
    m.attr("_SUB_TYPE_MAX_LENGTH") = kSubTypeMaxLength;
    m.attr("_UNSTRUCTURED_WINDOW_MAX_LINES") = kUnstructuredWindowMaxLines;
    m.attr("_AMENDMENT_CITATION_WINDOW") = kAmendmentCitationWindow;
    m.attr("_MIN_CANDIDATES_FOR_AMENDMENT") = kMinCandidatesForAmendment;
    m.attr("_PREAMBLE_BOUNDARY_RE") = re::compile_python(kPreambleBoundarySource);
    m.attr("_REVOCATION_ARTICLE_BOUND_RE") = re::compile_python(kRevocationBoundSource);
    nb::object types = m.attr("LegislationType");
    nb::list rules;
    nb::dict variants;
    for (const Rule &rule : kRules) {
        nb::tuple keywords = nb::make_tuple(str(rule.keyword));
        nb::object type = types(str(rule.type));
        rules.append(nb::make_tuple(keywords, type));
        if (!contains(variants, type)) variants[type] = nb::list();
        nb::cast<nb::list>(variants[type]).append(keywords);
    }
    m.attr("_LEGISLATION_TYPE_KEYWORD_RULES") = nb::tuple(rules);
    m.attr("_TYPE_TO_KEYWORD_VARIANTS") = variants;
    P();

    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("extract_regulation_metadata", &extract_regulation_metadata, a("full_text"), a("pdf_path"),
          nb::sig("def extract_regulation_metadata(full_text: str, pdf_path: str | os.PathLike[str]) -> "
                  "RODevizizozaVizezoMetadata"),
          "The document facts of one regulation read from its text (element texts joined by line breaks); the "
          "path's stem is the title when the text has no heading.");
    m.def(
        "_truncate_at_first_lowercase_line",
        [](nb::handle text) { return str(truncate_at_first_lowercase_line(view(text))); }, a("text"));
    m.def(
        "_extract_regulation_number_candidates", [](nb::handle text) { return py_list(number_candidates(view(text))); },
        a("text"));
    m.def(
        "_synthesize_number_year", [](nb::handle text) { return py_opt(synthesize_number_year(view(text))); },
        a("text"));
    m.def(
        "_resolve_regulation_number",
        [](nb::handle title_number, nb::handle header_number, nb::handle candidates, nb::handle full_text) {
            auto [number, year] = resolve_regulation_number(opt_str(title_number), opt_str(header_number),
                                                            str_vector(candidates), view(full_text));
            return nb::make_tuple(str(number), year);
        },
        a("title_number"), a("header_number"), a("number_candidates"), a("full_text"));
    m.def(
        "_is_within",
        [](long long offset, nb::handle spans) {
            for (nb::handle span : spans)
                if (nb::cast<long long>(item(span, 0)) <= offset && offset < nb::cast<long long>(item(span, 1)))
                    return true;
            return false;
        },
        a("offset"), a("spans"));
    m.def(
        "_extract_legislation_type",
        [](nb::handle number, nb::handle full_text) {
            return type_member(extract_legislation_type(view(number), view(full_text)));
        },
        a("regulation_number"), a("full_text"));
    m.def("_find_earliest_keyword_position", &py_find_earliest, a("keywords"), a("header"));
    m.def(
        "_extract_legislation_sub_type",
        [](nb::handle type, nb::handle text) { return py_opt(extract_legislation_sub_type(view(type), view(text))); },
        a("legislation_type"), a("text"));
    m.def(
        "_regulation_id_prefix",
        [](nb::handle type, nb::handle sub) { return str(regulation_id_prefix(view(type), opt_str(sub))); },
        a("legislation_type"), nb::arg("legislation_sub_type").none() = nb::none());
    m.def(
        "_build_regulation_id",
        [](nb::handle type, nb::handle number, long long year, nb::handle sub) {
            return py_opt(build_regulation_id(view(type), view(number), year, opt_str(sub)));
        },
        a("legislation_type"), a("regulation_number"), a("year"), nb::arg("legislation_sub_type").none() = nb::none());
    m.def(
        "_resolve_citation_legislation_type",
        [](nb::handle text) { return type_member(resolve_citation_type(view(text))); }, a("item"));
    m.def(
        "_get_citation_year",
        [](nb::handle number, nb::handle year_group) {
            return citation_year(view(number), year_group.is_none() ? std::string_view() : view(year_group));
        },
        a("number"), a("year_group"));
    m.def("_resolve_regulation_id_from_citation", &py_resolve_citation, a("citation"));
    m.def(
        "_extract_legal_bases", [](nb::handle text) { return py_list(extract_legal_bases(view(text))); },
        a("full_text"));
    m.def(
        "_replace_space_runs",
        [](nb::handle text, nb::handle replacement, bool keep_line_feeds) {
            return str(replace_space_runs(view(text), view(replacement), keep_line_feeds));
        },
        a("text"), a("replacement"), nb::arg("keep_line_feeds"));
    m.def("_search_tail_then_full", &py_search_tail_then_full, a("pattern"), a("tail"), a("full_text"));
    m.def("_parse_id_date", &parse_id_date, a("day"), a("month_name"), a("year"));
    m.def(
        "_extract_dates", [](nb::handle full, nb::handle tail) { return extract_dates(view(full), view(tail)); },
        a("full_text"), a("tail"));
    m.def("_build_version_tag", &build_version_tag, a("effective_date"), a("enacted_on"), a("signing_date"), a("year"));
    m.def(
        "_find_amendment_item_body_spans",
        [](nb::handle full_text, bool is_amendment) {
            std::string_view text = view(full_text);
            re::Subject s(text);
            return cp_spans(text, item_body_spans(s, is_amendment));
        },
        a("full_text"), a("is_amendment"));
    m.def(
        "_find_amendment_quoted_payload_spans",
        [](nb::handle full_text, bool is_amendment) {
            std::string_view text = view(full_text);
            re::Subject s(text);
            return cp_spans(text, quoted_payload_spans(s, is_amendment));
        },
        a("full_text"), a("is_amendment"));
    m.def("_strip_amendment_item_body", &py_strip_item_body, a("full_text"), a("is_amendment"));
    m.def(
        "_extract_amended_regulations",
        [](nb::handle text, bool is_amendment) {
            return py_list(extract_amended_regulations(view(text), is_amendment));
        },
        a("text"), a("is_amendment"));
    m.def(
        "_resolve_amended_id", [](nb::handle window) { return py_opt(resolve_amended_id(view(window))); }, a("window"));
    // The regulations that `record`'s text changes, read as the text of an
    // amending law whatever its title says (a law that prints roman articles).
    m.def(
        "_amended_regulations_of_amending_text",
        [](nb::handle given_text, nb::handle record) {
            std::string_view given = view(given_text);
            std::string single_blanks = replace_space_runs(given, " ", true);
            nb::object candidates =
                this_module.attr(names::extract_candidates)(str(first_chars(given, kNumberScanWindow)));
            return amended_regulations(str(single_blanks), nb::bool_(true), candidates, record.attr(names::about),
                                       record.attr(names::legislation_type), record.attr(names::legislation_sub_type));
        },
        a("full_text"), a("record"));
    m.def(
        "_derive_amends_regulation",
        [](bool is_amendment, nb::handle candidates, nb::handle about) -> nb::object {
            if (!is_amendment) return nb::none();
            if (nb::len(candidates) >= kMinCandidatesForAmendment) return item(candidates, 1);
            return py_opt(synthesize_number_year(view(about)));
        },
        a("is_amendment"), a("number_candidates"), a("about"));
    m.def(
        "_qualify_amends_regulation",
        [](nb::handle number, nb::handle type, nb::handle sub) -> nb::object {
            if (number.is_none() || view(number).empty() || view(type) == kUnknownType) return nb::none();
            return str(cat(regulation_id_prefix(view(type), opt_str(sub)), " ", view(number)));
        },
        a("amends_number"), a("legislation_type"), a("legislation_sub_type"));
    m.def(
        "_extract_revoked_regulations",
        [](nb::handle text) { return py_list(extract_revoked_regulations(view(text))); }, a("text"));
    m.def(
        "_build_unstructured_revocation_window",
        [](nb::handle preceding) { return str(unstructured_window(view(preceding))); }, a("preceding"));
    m.def(
        "_revoked_ids_in_window", [](nb::handle window) { return py_list(revoked_ids_in_window(view(window))); },
        a("window"));
    m.def(
        "_is_provision_scoped", [](nb::handle pre) { return is_provision_scoped(view(pre)); }, a("pre_citation"));
    m.def(
        "_is_provision_scoped_after", [](nb::handle post) { return is_provision_scoped_after(view(post)); },
        a("post_citation"));
    // The forward scans, for the tests that hold them to the patterns they replace.
    m.def(
        "_scan_legal_basis_block",
        [](nb::handle text) -> nb::object {
            std::string_view t = view(text);
            re::Subject s(t);
            auto span = legal_basis_block(s);
            if (!span) return nb::none();
            return nb::make_tuple(code_points(t.substr(0, span->first)), code_points(t.substr(0, span->second)));
        },
        a("text"));
    m.def(
        "_scan_place_date",
        [](nb::handle opener_name, nb::handle text) -> nb::object {
            std::string_view name = view(opener_name), t = view(text);
            std::optional<PlaceDate> found;
            if (name == "DIUNDANGKAN_RE") found = promulgation_date(t, t);
            for (const SigningKind &kind : kSigningKinds)
                if (name == kind.pattern) found = signing_place_date(kind, t);
            if (!found) return nb::none();
            return nb::make_tuple(code_points(t.substr(0, found->start)), code_points(t.substr(0, found->end)),
                                  str(found->day), str(found->month), str(found->year));
        },
        a("name"), a("text"));
}

}  // namespace
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
