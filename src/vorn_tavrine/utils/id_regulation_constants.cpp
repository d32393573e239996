// `vorn_tavrine.utils.id_regulation_constants`: the vocabulary shared by the
// regulation parser, chunker, data generators and graph indexer, so that
// they never import each other: string enumerations, metadata keys, number
// words and month names, and the patterns over the terms of Indonesian
// legislation. Each pattern is a Python re.Pattern for hosts; the library's
// own matching runs on the PCRE2 helper with the same source and flags.
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <nanobind/stl/pair.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"

namespace vt::utils {
namespace {

constexpr uint32_t I = re::IGNORECASE, S = re::DOTALL;

const std::vector<std::pair<std::string, int>> kNumberMap = {
    {"satu", 1},       {"dua", 2},         {"tiga", 3},          {"empat", 4},          {"lima", 5},
    {"enam", 6},       {"tujuh", 7},       {"delapan", 8},       {"sembilan", 9},       {"sepuluh", 10},
    {"sebelas", 11},   {"duabelas", 12},   {"tigabelas", 13},    {"empatbelas", 14},    {"limabelas", 15},
    {"enambelas", 16}, {"tujuhbelas", 17}, {"delapanbelas", 18}, {"sembilanbelas", 19},
};

// The fragments, in the order the module builds them.
struct Fragments {
    std::string number_vocab, ordinal_number_word, ordinal_word, structural_keyword, sub_point_marker, page_number,
        cited_type, cited_number, nomor_tahun_qualifier, revocation_item_opener, scope_unit_core;
    Fragments() {
        for (const auto &[word, value] : kNumberMap) number_vocab += word + "|";
        number_vocab += "belas|puluh";
        ordinal_number_word =
            cat(R"re((?:ke)?(?:)re", number_vocab, R"re()(?:\s+(?:)re", number_vocab, R"re()\b)*+)re");
        ordinal_word = cat("(?:", FIRST_ORDINAL_WORD, "|", ordinal_number_word, ")");
        structural_keyword =
            cat(R"re((?:BAB\s+[IVXLCDM]+(?-i:[A-Z])?|Bagian\s+)re", ordinal_word,
                R"re((?:\s+(?-i:[A-Z]))?|Subparagraf(?:\s+(?-i:[A-Z]))?|Paragraf\s+\d+(?-i:[A-Z])?))re");
        sub_point_marker = R"re((?:[a-z]+[.)]|\d+\)))re";
        page_number = "[-\u2013\u2014\u2212]\\s*\\d+\\s*[-\u2013\u2014\u2212]";
        cited_type = R"re((?:Peraturan|Undang-Undang|Keputusan|Instruksi|Surat\s+Edaran|Ketetapan))re";
        cited_number = R"re((?:[A-Z]+[-.])?\d+(?:\s*/\s*[\w.]+)*)re";
        nomor_tahun_qualifier = R"re((?:\s+[A-Za-z]{2,4}\.)?)re";
        revocation_item_opener = cat("(?:", cited_type, "|Paragraf|Subparagraf|Lampiran|Bab|Bagian|Pasal)");
        scope_unit_core =
            R"re((?:Pasal\s+(?P<pasal_num>\d+[A-Z]?|[IVXLCDM]+)|ayat\s*\(\s*\d+\s*\)|huruf\s+[A-Za-z]{1,3}|angka\s+(?:\d+|[IVXLCDM]+)|(?P<scope_anchor>Subbagian|Subparagraf|Bagian|Bab|Paragraf|Lampiran)(?:\s+(?:Ke\w+|[IVXLCDM]+|\d+))?))re";
    }
};

const Fragments &fragments() {
    static const Fragments *f = new Fragments();
    return *f;
}

std::vector<PatternDef> build_definitions() {
    const Fragments &f = fragments();
    const std::string ahc(ARTICLE_HEADER_CORE), arc(ARTICLE_ROMAN_CORE);
    // A signing formula of the closing block: capitalised, at the start of a
    // line or after the stop or comma that ends the text before it, and a
    // place of a few words, which older laws close with a full stop ("Disahkan
    // di Jakarta."), or none, before its date (prose such as "ditetapkan di
    // dalam pola umum" is none; nor is the "pada tanggal" inside "daripada
    // tanggal").
    auto signing = [](std::string_view word, std::string_view upper_word) {
        return cat(R"re((?m)(?:^|(?<=[.;,]))[^\S\n]*(?-i:)re", word, "|", upper_word,
                   R"re()(?: di [^.;:]{1,60}?(?:\.\s*)?|\s+)\bpada tanggal (\d{1,2}) (\w+) (\d{4}))re");
    };
    // The promulgation formula names its place, or, set apart as the signing
    // formulas are, none ("Diundangkan\npada tanggal 28 Desember 1953").
    const std::string promulgation =
        R"re((?:Diundangkan di [\s\S]+?|(?m:^|(?<=[.;,]))[^\S\n]*(?-i:Diundangkan|DIUNDANGKAN)\s+)pada tanggal (\d{1,2}) (\w+) (\d{4}))re";
    const std::string stops(HEADING_STOPS);
    return {
        // structure
        // Older laws end the heading with a full stop ("Pasal 1.", or "Pasal
        // 11 ." as a text layer spaces it): a heading still, where the stop
        // ends the heading's line, or where the article's text follows on the
        // line, its first clause "(1)" or, after a run of blanks, a capital
        // (one blank and a capital is a reference ending its sentence); so is
        // a heading whose stop the text layer doubled, where its first clause
        // follows ("Pasal 4..  (1) Pemerintah ...").
        {"ARTICLE_HEADER_RE", cat("^", ahc, "\\.?$"), 0},
        {"ARTICLE_HEADER_PREFIX_RE",
         cat("^", ahc,
             "\\b(?!\\s+(?:ayat|huruf|angka)\\b|[;,\u2026]|\\s*\\.(?![ "
             "\\t]*(?:\\n|$)|\\.\\s+\\(1\\)\\s|\\s+\\(1\\)|\\s{2,}[A-Z])|\\s+[;,\u2026]|\\s+[a-z])"),
         0},
        {"ARTICLE_SPLIT_RE", R"re((?m)(?=^Pasal\s+\d+[A-Z]?(?!\s+ayat)\b))re", 0},
        {"ARTICLE_ROMAN_RE", cat("^", arc, "$"), 0},
        {"ARTICLE_STRUCTURAL_TRAILING_RE",
         cat("(?P<title>", f.structural_keyword,
             R"re((?P<title_body>(?:\s.*?\S)?))\s+(?P<pasal>Pasal[ \t]+\d+[A-Z]?))re"),
         I | S},
        {"EXPLANATION_RE", cat("^", EXPLANATION_HEADING), 0},
        {"PASAL_DEMI_PASAL_RE", R"re(PASAL\s+DEMI\s+PASAL)re", I},
        {"EXPLANATION_AMENDMENT_ITEM_RE", R"re(^Pasal\s+([IVXLCDM]+)\s+Angka\s+(\d+)$)re", I},
        {"EXPLANATION_ANGKA_RE", R"re(^Angka\s+(\d+)[\s.]*$)re", 0},
        {"EXPLANATION_ANGKA_PREFIX_RE", R"re(^Angka\s+(\d+)[\s.]*([^\s.].*)$)re", S},
        // Older laws end the chapter's number with a full stop ("BAB I. KETENTUAN
        // PENDIRIAN.").
        {"CHAPTER_RE", R"re(^BAB\s+([IVXLCDM]+)\.?(?:\s+(.+))?)re", 0},
        {"PART_RE",
         cat(R"re(^Bagian\s+(?P<part_number>)re", f.ordinal_word, R"re()(?:\s+(?!(?-i:[a-z]))(?P<title>.+))?$)re"), I},
        {"PARAGRAPH_RE", R"re(^Paragraf\s+(\d+)(?:\s+(\S.*))?$)re", 0},
        {"SUBPARAGRAPH_RE", R"re(^Subparagraf\s+(\d+)(?:\s+(\S.*))?$)re", 0},
        {"OFFICIAL_MEMORANDUM_TITLE_RE", R"re(^SURAT EDARAN\b.*NOMOR)re", I | S},
        {"OFFICIAL_MEMORANDUM_POINT_HEADER_RE", R"re(^(\d+)\.\s)re", 0},
        {"OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE", cat("^", f.sub_point_marker, "\\s"), 0},
        {"OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE",
         cat(R"re(;\s*(?:dan|atau)\s+(?=)re", f.sub_point_marker, "\\s)"), I},
        {"OFFICIAL_MEMORANDUM_CLOSING_RE", R"re(^Demikian\b)re", I},
        {"DECISION_DECLARATION_RE", R"re(^MEMUTUSKAN[\s:]*$)re", I},
        {"DECISION_CLAUSE_HEADER_RE", cat("^(?P<clause_number>", f.ordinal_word, R"re()(?:\s*:.*)?$)re"), I | S},
        {"INSTRUCTION_DECLARATION_RE", R"re(menginstruksikan\s*:\s*$)re", I},
        {"INSTRUCTION_HEADER_RE",
         cat(R"re(^(?:UNTUK\s+)?(?P<instruction_number>)re", f.ordinal_word, R"re()(?:\s*:.*)?$)re"), I | S},
        {"PAGE_NUMBER_BOILERPLATE_RE", f.page_number, 0},
        {"PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE",
         cat(R"re(PRESIDEN\s+REPUBLIK\s+INDONESIA(?:\s+)re", f.page_number, ")?"), 0},
        {"SCANNER_WATERMARK_BOILERPLATE_RE",
         R"re((?:Scanned|Digitised|Digitized|Dipindai)\s+(?:by|with|using|dengan|oleh)\s+[a-z][\w.\- ]{0,24})re", I},
        {"PREAMBLE_LIST_RE", R"re(^(?:Kepada(?:\s+Yth\.?)?|Yth\.|Mengingat)\s*:?\s*(?=\d+\.\s|$))re", I},
        {"DISTRIBUTION_LIST_RE", R"re(^Tembusan\b)re", I},
        {"ANNEX_HEADING_RE", R"re(^(?:SALINAN\s+)?LAMPIRAN(?:\s+(?P<number>[IVXLCDM]+|\d+))?\s*$)re", I},
        {"ANNEX_REFERENCE_HEADING_RE",
         R"re(^(?:SALINAN\s+)?LAMPIRAN(?:\s+(?P<number>[IVXLCDM]+|\d+))?\s+(?:PERATURAN|UNDANG-UNDANG|KEPUTUSAN|INSTRUKSI|SURAT\s+EDARAN|KETETAPAN)\b.*\bNOMOR\b)re",
         I | S},
        {"CLOSING_START_RE", cat("^", CLOSING_FORMULA), I},
        // The closing formulas are capitalised; "ditetapkan di dalam ..." is prose.
        {"ENACTMENT_START_RE",
         R"re(^((?-i:A)gar\s+(?:supaya\s+)?setiap\s+orang\s+(?:dapat\s+)?mengetahuinya|(?-i:D)itetapkan di(?!\s*dalam\b)|(?-i:D)ikeluarkan di|(?-i:D)iundangkan di))re",
         I},
        {"GAZETTE_HEADER_START_RE", R"re(^LEMBARAN NEGARA)re", 0},
        // citations, amendments, revocations
        {"REGULATION_CITATION_RE",
         cat(R"re(\b(?P<type>)re", f.cited_type, R"re([\w\s-]{0,120}?)\s+Nomor\s+(?P<number>)re", f.cited_number, ")",
             f.nomor_tahun_qualifier, R"re((?:\s+Tahun\s+(?P<year>\d{4}))?)re"),
         I},
        {"AMENDMENT_INDICATOR_RE", "PERUBAHAN", I},
        {"AMENDMENT_SUBJECT_RE", R"re(^\s*PERUBAHAN(?:\s+\w+){0,2}?\s+ATAS\b)re", I},
        {"RATIFICATION_RE", R"re(^\s*PENETAPAN\b.*MENJADI\s+UNDANG)re", I},
        {"AMENDMENT_ITEM_RE", R"re(^(\d+)\.)re", 0},
        {"AMENDMENT_OPERATION_RE", R"re(\b(diubah|disisipkan|ditambahkan|dihapus|diganti)\b)re", I},
        {"AMENDMENT_DIRECTIVE_LEAD_RE",
         R"re(^\d+\.[\s.]*(?:Ketentuan|Pasal|Bagian|BAB|Bab|Paragraf|Di\s*antara|Setelah|Judul|Penjelasan|Lampiran)\b)re",
         0},
        {"GROUP_INSERT_KIND_RE", R"re(^\s*\d+\s*(?:\([^)]*\)\s*)?(?:Bagian|BAB|Paragraf)\b)re", I},
        {"AMENDMENT_GROUP_SUBJECT_RE",
         cat(R"re(^\d+\.[\s.]*Judul\s+(?:BAB\s+(?P<chapter>[IVXLCDM]+)|Bagian\s+(?P<part>)re", f.ordinal_word,
             R"re()|Subparagraf\s+(?P<subparagraph>\d+)|Paragraf\s+(?P<paragraph>\d+))\b)re"),
         I},
        {"AMENDMENT_GROUP_LOCATIVE_RE",
         cat(R"re(\bdalam\s+(?:BAB\s+(?P<chapter>[IVXLCDM]+)|Bagian\s+(?P<part>)re", f.ordinal_word,
             R"re()|Subparagraf\s+(?P<subparagraph>\d+)|Paragraf\s+(?P<paragraph>\d+))\b)re"),
         I},
        {"TETAP_ONLY_ITEM_RE", R"re(^(\d+)\.[^.]*\btetap\b)re", I},
        {"TARGET_ARTICLE_RE", R"re(\bPasal\s+(\d+[A-Z]?)\b)re", 0},
        {"INSERT_SECTION_HEADER_RES[0]", R"re(^Bagian\s+(?:Ke\w+|Pertama)\b)re", 0},
        {"INSERT_SECTION_HEADER_RES[1]", R"re(^BAB\s+[IVXLCDM]+[A-Z]?\b)re", 0},
        {"INSERT_SECTION_HEADER_RES[2]", R"re(^Paragraf\s+\d+[A-Z]?\b)re", 0},
        {"AMENDMENT_DECLARATION_RE",
         cat(R"re((?P<opener>beberapa\s+ketentuan\s+dalam)|(?P<verb>(?m:^)[ \t]*mengubah\s+(?=)re", f.cited_type, "))"),
         I},
        {"AMENDMENT_QUOTED_ITEM_RE", R"re((?m)^\s*\d+\.\s)re", 0},
        {"AMENDMENT_ROMAN_ARTICLE_BOUND_RE", cat("(?m)^", arc, "\\s*$"), 0},
        {"REVOCATION_INDICATOR_RE", R"re(dicabut\s+dan\s+dinyatakan\s+tidak\s+berlaku)re", I},
        {"REVOCATION_ITEM_SPLIT_RE",
         cat(R"re((?m)(?:^|(?<=[:;])\s*)([a-z]+)[.)]\s+)re", f.revocation_item_opener, "\\b"), I},
        {"REVOCATION_SCOPE_UNIT_RE", cat(f.scope_unit_core, "$"), I},
        {"REVOCATION_SCOPE_UNIT_LEADING_RE", f.scope_unit_core, I},
        {"REVOCATION_SCOPE_CONNECTOR_RE", R"re((?:sampai\s+dengan|dan\s*/\s*atau|serta|\bdan\b|,|;)$)re", I},
        {"REVOCATION_ARBITRARY_SCOPE_RE", R"re(Pasal\s+(?:\d+[A-Z]?|[IVXLCDM]+)\b.*\bsepanjang\b|,\s*sepanjang\b)re",
         I},
        // numbers, dates, clause citations
        {"REGULATION_NUMBER_RE", R"re(NOMOR\s+((?:[A-Z]+-)?\d+(?:\s*/\s*[\w.]+)*))re", I},
        {"NOMOR_TAHUN_ALPHA_RE", R"re(NOMOR\s+(?-i:([A-Z]{1,5}\.?\s+\d+[A-Z]?))\s+TAHUN\s+(\d{4}))re", I},
        {"NOMOR_TAHUN_ROMAN_RE", R"re(NOMOR\s+(?-i:([IVXLCDM]+))\s+TAHUN\s+(\d{4}))re", I},
        // Older laws abbreviate the word: "Undang-undang No. 65 tahun 1958".
        {"NOMOR_TAHUN_RE",
         cat(R"re((?:NOMOR\s+|\bNO\.\s*)(\d+))re", f.nomor_tahun_qualifier, R"re(\s+TAHUN\s+(\d{4}))re"), I},
        {"YEAR_RE", R"re(\b(20\d{2}|19\d{2})\b)re", 0},
        {"LEGISLATION_TYPE_FROM_NUMBER_RE", R"re(/([A-Z]+)\.)re", I},
        {"STATE_GAZETTE_CONTEXT_RE", R"re((LEMBARAN NEGARA|TAMBAHAN LEMBARAN NEGARA))re", I},
        {"COURT_CONTEXT_RE", R"re(\b(Putusan|Mahkamah)\b)re", I},
        {"TENTANG_RE", cat(R"re((?i)TENTANG\s+((?:(?!)re", stops, R"re()[\s\S])+))re"), 0},
        {"LEGAL_BASIS_BLOCK_RE", cat(R"re((?i)Mengingat\s*:\s*((?:(?!)re", DECISION_WORD, R"re()[\s\S])+))re"), 0},
        // An item opens a line, or follows the ";", ":", "," or "." that closed
        // the one before it when the list stands on one line; a lettered item
        // ("b. Undang-undang ...") follows the ";" that closed the one before.
        {"LEGAL_BASIS_ITEM_SPLIT_RE", R"re((?m)(?:^|(?<=[;:,.])[^\S\n]*)(?=\d+\.\s)|(?<=;)\s*(?=[a-z]\.\s))re", 0},
        {"DITETAPKAN_RE", signing("Ditetapkan", "DITETAPKAN"), I},
        {"DISAHKAN_RE", signing("Disahkan", "DISAHKAN"), I},
        {"DIUNDANGKAN_RE", promulgation, I},
        {"ISSUANCE_RE", signing("Dikeluarkan", "DIKELUARKAN"), I},
        {"EFFECTIVE_DATE_RE",
         R"re((?:mulai|ini) berlaku pada tanggal (?:(\d{1,2}) (\w+) (\d{4})|(diundangkan)|(ditetapkan|dikeluarkan)))re",
         I},
        {"CLAUSE_SPLIT_RE", R"re((?m)^(\(\d+[a-z]?\))\s*)re", 0},
        {"CITATION_ARTICLE_CLAUSE_RE", R"re(\bPasal\s+(\d+[A-Z]?)\s+ayat\s+\((\d+[a-z]?)\))re", I},
        // The number ends at a word boundary, so it never gives digits back
        // to the look-ahead ("Pasal 12 ayat (3)" is no bare citation of 1).
        {"CITATION_ARTICLE_RE", R"re(\bPasal\s+(\d+[A-Z]?)\b(?!\s+ayat\b))re", I},
        {"CITATION_CLAUSE_ONLY_RE", R"re(\bayat\s+\((\d+[a-z]?)\))re", I},
        {"CITATION_COORDINATED_CLAUSE_RE", R"re((?:dan|,|atau|serta)\s+ayat\s+\((\d+[a-z]?)\))re", I},
        {"ARTICLE_KEYWORD_RE", R"re(\bPasal\b)re", I},
        {"CITATION_TAX_TERM_PREFIX_RE", R"re(\b(?:PPh|Pajak\s+Penghasilan)\s+$)re", I},
    };
}

constexpr const char *kModule = "vorn_tavrine.utils.id_regulation_constants";

// The patterns whose nested repetition can backtrack for minutes on one long
// hostile line (a run of lines or words that almost match): their matching
// is bounded far above what any real regulation text needs, and a call that
// gives up finds no match and is logged.
constexpr std::array<std::string_view, 3> kBoundedPatterns = {
    "AMENDMENT_QUOTED_ITEM_RE", "REVOCATION_ARBITRARY_SCOPE_RE", "ARTICLE_STRUCTURAL_TRAILING_RE"};
constexpr uint32_t kPatternWorkLimit = 10'000'000;

void log_work_limit(const re::Pattern &pattern, std::string_view name, size_t subject_bytes) noexcept {
    nb::gil_scoped_acquire gil;
    try {
        import(kModule).attr("logger").attr("warning")(
            "Pattern %s gave up on a text of %d bytes after %d steps of matching; it is taken as no match", str(name),
            subject_bytes, pattern.work_limit());
    } catch (nb::python_error &e) {
        e.discard_as_unraisable(name.data());
    } catch (...) {}
}

// Looked up by name on every use from the tagger's and chunker's hot paths.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Compiled {
    std::vector<PatternDef> defs = build_definitions();
    std::unordered_map<std::string, std::unique_ptr<re::Pattern>, NameHash, std::equal_to<>> patterns;
    Compiled() {
        for (const auto &d : defs) {
            auto p = std::make_unique<re::Pattern>(d.source, d.flags);
            for (std::string_view bounded : kBoundedPatterns)
                if (d.name == bounded)
                    p->set_work_limit(kPatternWorkLimit, [bounded](const re::Pattern &pattern, size_t size) {
                        log_work_limit(pattern, bounded, size);
                    });
            patterns.emplace(d.name, std::move(p));
        }
    }
};

const Compiled &compiled() {
    static const Compiled *c = new Compiled();  // kept for the process
    return *c;
}

// A string enumeration from (name, value) pairs, members in order.
nb::object str_enum(nb::module_ &m, const char *name, const std::vector<std::pair<std::string, std::string>> &members) {
    nb::list items;
    for (const auto &[member, value] : members) items.append(nb::make_tuple(str(member), str(value)));
    nb::object cls =
        import_attr("enum", "StrEnum")(name, items, nb::arg("module") = m.attr("__name__"), nb::arg("qualname") = name);
    nb::setattr(m, name, cls);
    return cls;
}

std::vector<std::pair<std::string, std::string>> same_values(std::initializer_list<const char *> names) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char *n : names) out.emplace_back(n, n);
    return out;
}

std::vector<std::pair<std::string, std::string>> lower_values(std::initializer_list<const char *> names) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char *n : names) {
        std::string v(n);
        for (char &c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        out.emplace_back(n, v);
    }
    return out;
}

nb::tuple str_tuple(std::initializer_list<const char *> values) {
    nb::list l;
    for (const char *v : values) l.append(nb::str(v));
    return nb::tuple(l);
}

nb::object frozen(nb::handle enum_cls, std::initializer_list<const char *> members) {
    nb::list l;
    for (const char *n : members) l.append(enum_cls.attr(n));
    return builtin("frozenset")(l);
}

// Spans of every group of a helper match in code points, (-1, -1) for an
// unset group; None without a match.
nb::object match_spans(const std::optional<re::Match> &m, const std::vector<size_t> &cp) {
    if (!m) return nb::none();
    nb::list out;
    for (size_t g = 0; g < m->size(); ++g) {
        if (!m->has(g))
            out.append(nb::make_tuple(-1, -1));
        else
            out.append(nb::make_tuple(cp[static_cast<size_t>(m->start(g))], cp[static_cast<size_t>(m->end(g))]));
    }
    return out;
}

// What the library's own compiled pattern gives on a text: per (pos, endpos)
// window in code points, the search, match and fullmatch spans and the
// finditer spans; then the split pieces and the text with every match
// replaced by the template. The differential tests compare it with `re`.
nb::object helper_results(std::string_view name, nb::handle text_obj,
                          const std::vector<std::pair<size_t, size_t>> &windows, nb::handle repl) {
    const re::Pattern &p = regulation_pattern(name);
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    std::vector<size_t> cp(text.size() + 1);  // code-point offset of every byte offset
    for (size_t i = 0, n = 0; i <= text.size(); ++i) {
        cp[i] = n;
        if (i < text.size() && !is_utf8_continuation(text[i])) ++n;
    }
    nb::list per_window;
    for (auto [pos, endpos] : windows) {
        size_t b_pos = re::OffsetMap(text).to_bytes(pos), b_end = re::OffsetMap(text).to_bytes(endpos);
        nb::list found;
        for (const auto &m : p.finditer(subject, b_pos, b_end)) found.append(match_spans(m, cp));
        per_window.append(nb::make_tuple(match_spans(p.search(subject, b_pos, b_end), cp),
                                         match_spans(p.match(subject, b_pos, b_end), cp),
                                         match_spans(p.fullmatch(subject, b_pos, b_end), cp), found));
    }
    nb::list pieces;
    for (const auto &piece : p.split(text)) pieces.append(piece ? nb::object(str(*piece)) : nb::none());
    return nb::make_tuple(per_window, pieces, str(p.sub(to_utf8(repl), text)));
}

// The number of matches of the library's compiled pattern in a text, with
// nothing else built: the benchmark's measure of the helper engine.
size_t helper_count(std::string_view name, nb::handle text_obj) {
    const re::Pattern &p = regulation_pattern(name);
    re::Subject subject(utf8(text_obj));
    return p.finditer(subject).size();
}

void init(nb::module_ &m) {
    m.doc() =
        "The shared vocabulary of Indonesian regulations: enumerations, metadata keys, number words and "
        "month names, and the compiled patterns over the terms of Indonesian legislation.";

    // enumerations
    nb::object op =
        str_enum(m, "AmendmentOperation", {{"UPDATE", "update"}, {"INSERT", "insert"}, {"DELETE", "delete"}});
    nb::object level =
        str_enum(m, "AmendmentGroupLevel", lower_values({"CHAPTER", "PART", "PARAGRAPH", "SUBPARAGRAPH"}));
    str_enum(m, "CitationType", {{"INTRA", "intra"}});
    str_enum(m, "VersionType", lower_values({"ORIGINAL", "AMENDED", "REPEALED"}));
    nb::object structure = str_enum(m, "RegulationStructure",
                                    lower_values({"FRONT_MATTER",
                                                  "CHAPTER_HEADER",
                                                  "CHAPTER_TITLE",
                                                  "PART_HEADER",
                                                  "PART_TITLE",
                                                  "PARAGRAPH_HEADER",
                                                  "PARAGRAPH_TITLE",
                                                  "SUBPARAGRAPH_HEADER",
                                                  "SUBPARAGRAPH_TITLE",
                                                  "ARTICLE_HEADER",
                                                  "POINT_HEADER",
                                                  "DECISION_CLAUSE_HEADER",
                                                  "INSTRUCTION_HEADER",
                                                  "BODY",
                                                  "AMENDMENT_ITEM_DIRECTIVE",
                                                  "AMENDMENT_ITEM_SKIPPED",
                                                  "AMENDMENT_TARGET_ARTICLE_HEADER",
                                                  "AMENDMENT_GROUP_HEADER",
                                                  "AMENDMENT_GROUP_TITLE",
                                                  "EXPLANATION",
                                                  "EXPLANATION_ARTICLE_HEADER",
                                                  "EXPLANATION_AMENDMENT_ITEM",
                                                  "EXPLANATION_BODY",
                                                  "ENACTMENT_TAIL",
                                                  "ANNEX_HEADER",
                                                  "ANNEX",
                                                  "UNKNOWN"}));
    str_enum(m, "NodeLabel",
             {{"REGULATION", "Regulation"},
              {"CHAPTER", "Chapter"},
              {"PART", "Part"},
              {"PARAGRAPH", "Paragraph"},
              {"SUBPARAGRAPH", "Subparagraph"},
              {"ARTICLE", "Article"},
              {"ARTICLE_VERSION", "ArticleVersion"},
              {"CLAUSE", "Clause"},
              {"CONCEPT", "Concept"},
              {"OBLIGATION", "Obligation"},
              {"CHUNK", "Chunk"},
              {"EXPLANATION", "Explanation"}});
    nb::object relation =
        str_enum(m, "RelationType",
                 same_values({"AMENDS", "REVOKES", "CITES", "CONTAINS_OBLIGATION", "HAS_ARTICLE", "HAS_CHAPTER",
                              "HAS_CLAUSE", "HAS_PARAGRAPH", "HAS_SUBPARAGRAPH", "HAS_PART", "HAS_VERSION",
                              "IMPLEMENTS", "MENTIONS", "MENTIONS_CONCEPT", "HAS_EXPLANATION"}));

    nb::dict depth;
    int position = 0;
    for (nb::handle member : level) depth[member] = position++;
    m.attr("GROUP_LEVEL_DEPTH") = depth;
    nb::dict operations;
    // The verbs of the directives and their operations; older laws replace an
    // article ("Ketentuan Pasal 45 diganti dengan ketentuan yang berbunyi").
    static constexpr std::pair<const char *, const char *> verbs[] = {{"diubah", "UPDATE"},
                                                                      {"disisipkan", "INSERT"},
                                                                      {"ditambahkan", "INSERT"},
                                                                      {"dihapus", "DELETE"},
                                                                      {"diganti", "UPDATE"}};
    for (const auto &[verb, member] : verbs) operations[verb] = op.attr(member);
    m.attr("OPERATION_MAP") = operations;
    m.attr("DOCUMENT_TAIL_STRUCTURES") = frozen(structure, {"ENACTMENT_TAIL", "ANNEX_HEADER", "ANNEX"});
    m.attr("STRUCTURAL_ANCHOR_STRUCTURES") =
        frozen(structure, {"ARTICLE_HEADER", "POINT_HEADER", "DECISION_CLAUSE_HEADER", "INSTRUCTION_HEADER",
                           "CHAPTER_HEADER", "ANNEX_HEADER", "EXPLANATION_ARTICLE_HEADER"});
    m.attr("OWNED_RELATION_TYPES") = frozen(relation, {"CITES", "MENTIONS_CONCEPT", "CONTAINS_OBLIGATION"});

    // keys
    m.attr("AMENDMENT_ITEM_NUMBER_KEY") = "amendment_item_number";
    m.attr("OPERATION_KEY") = "operation";
    m.attr("TARGET_ARTICLE_NUMBER_KEY") = "target_article_number";
    m.attr("CHUNK_ELEMENT_JSON_KEY") = "element_json";
    m.attr("CHUNK_ORDER_KEY") = "order";
    m.attr("AMENDMENT_GROUP_EXTRAS_KEYS") =
        str_tuple({"amendment_group_level", "amendment_group_number", "amendment_group_title",
                   "amendment_group_parent_chapter_number", "amendment_group_parent_part_number",
                   "amendment_group_parent_paragraph_number"});
    m.attr("STRUCTURAL_METADATA_KEYS") = str_tuple({"regulation_chapter_number",
                                                    "regulation_chapter_title",
                                                    "regulation_part_number",
                                                    "regulation_part_title",
                                                    "regulation_paragraph_number",
                                                    "regulation_paragraph_title",
                                                    "regulation_subparagraph_number",
                                                    "regulation_subparagraph_title",
                                                    "regulation_article_number",
                                                    "regulation_amendment_item_number",
                                                    "regulation_amendment_item_inline_body",
                                                    "regulation_amendment_operation",
                                                    "regulation_amendment_target",
                                                    "regulation_amendment_group_level",
                                                    "regulation_amendment_group_number",
                                                    "regulation_amendment_group_title",
                                                    "regulation_amendment_group_parent_chapter_number",
                                                    "regulation_amendment_group_parent_part_number",
                                                    "regulation_amendment_group_parent_paragraph_number",
                                                    "regulation_annex_number",
                                                    "regulation_point_number",
                                                    "regulation_decision_clause_number",
                                                    "regulation_instruction_number"});

    // word tables and fragments
    nb::dict numbers;
    for (const auto &[word, value] : kNumberMap) numbers[str(word)] = value;
    m.attr("INDONESIAN_NUMBER_MAP") = numbers;
    const Fragments &f = fragments();
    m.attr("_NUMBER_VOCAB") = str(f.number_vocab);
    m.attr("FIRST_ORDINAL_WORD") = str(FIRST_ORDINAL_WORD);
    m.attr("_ORDINAL_NUMBER_WORD") = str(f.ordinal_number_word);
    m.attr("_ORDINAL_WORD") = str(f.ordinal_word);
    nb::dict months;
    for (size_t i = 0; i < MONTH_NAMES.size(); ++i) months[str(MONTH_NAMES[i])] = i + 1;
    m.attr("MONTH_ID") = months;
    m.attr("MIN_LIST_RUN") = 3;
    m.attr("MAX_MARKER_GAP") = 2;
    m.attr("POINT_MARKER_KIND") = "point";
    m.attr("ORDINAL_MARKER_KIND") = "ordinal";
    m.attr("EFFECTIVE_DATE_ESTABLISHED_INDEX") = EFFECTIVE_DATE_ESTABLISHED_INDEX;

    m.attr("ARTICLE_HEADER_CORE") = str(ARTICLE_HEADER_CORE);
    m.attr("ARTICLE_ROMAN_CORE") = str(ARTICLE_ROMAN_CORE);
    m.attr("_STRUCTURAL_KEYWORD_PATTERN") = str(f.structural_keyword);
    m.attr("_OFFICIAL_MEMORANDUM_SUB_POINT_MARKER") = str(f.sub_point_marker);
    m.attr("PAGE_NUMBER_BOILERPLATE_PATTERN") = str(f.page_number);
    m.attr("_CITED_REGULATION_TYPE") = str(f.cited_type);
    m.attr("_CITED_REGULATION_NUMBER") = str(f.cited_number);
    m.attr("_NOMOR_TAHUN_QUALIFIER") = str(f.nomor_tahun_qualifier);
    m.attr("_REVOCATION_ITEM_OPENER") = str(f.revocation_item_opener);
    m.attr("_REVOCATION_SCOPE_UNIT_CORE") = str(f.scope_unit_core);

    // patterns, in source order; the three section-header patterns form one tuple
    nb::list section_headers;
    for (const PatternDef &d : regulation_pattern_definitions()) {
        nb::object p = re::compile_python(d.source, d.flags);
        if (d.name.rfind("INSERT_SECTION_HEADER_RES", 0) == 0) {
            section_headers.append(p);
            if (nb::len(section_headers) == 3) m.attr("INSERT_SECTION_HEADER_RES") = nb::tuple(section_headers);
        } else {
            nb::setattr(m, d.name.c_str(), p);
        }
    }
    log::bind_logger_manager(m);
    m.attr("logger") = log::get_logger(m, kModule);
    compiled();
    m.def("_helper_count", &helper_count, nb::arg("name"), nb::arg("text"));
    m.def("_helper_results", &helper_results, nb::arg("name"), nb::arg("text"), nb::arg("windows"), nb::arg("repl"));
}

}  // namespace

const std::vector<PatternDef> &regulation_pattern_definitions() { return compiled().defs; }

const re::Pattern &regulation_pattern(std::string_view name) {
    const auto &c = compiled();
    auto it = c.patterns.find(name);
    if (it == c.patterns.end()) throw std::logic_error(cat("no regulation pattern named ", name));
    return *it->second;
}

long bare_item_number(std::string_view line) {
    static const re::Pattern *bare = new re::Pattern(R"re(\s*(\d{1,4})\.\s*)re");
    auto m = bare->fullmatch(line);
    return m ? std::stol(std::string(m->group(1))) : -1;
}

const std::vector<std::pair<std::string, int>> &indonesian_number_map() { return kNumberMap; }

}  // namespace vt::utils

VT_MODULE(vt::utils::kModule, vt::utils::init);
