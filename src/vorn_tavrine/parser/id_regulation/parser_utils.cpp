// Stateless helpers of the regulation taggers: the page-boilerplate test and
// the boilerplate output element, the content walk that hands a tagger only
// content elements (boilerplate goes straight into the output at its place),
// the content texts, the document metadata mapping, the anchor count, and the
// presplit of elements at line-start article headers.
#include "vorn_tavrine/parser/id_regulation/parser_utils.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/name_literal.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.parser_utils";
const ModuleHandle this_module{kModule};

namespace names {
const Name text{"text"}, metadata{"metadata"}, is_page_boilerplate{"is_page_boilerplate"},
    build_boilerplate{"_build_page_boilerplate_element"}, structural_keys{"STRUCTURAL_METADATA_KEYS"},
    structure_enum{"RegulationStructure"}, anchors{"STRUCTURAL_ANCHOR_STRUCTURES"},
    regulation_structure{"regulation_structure"}, isoformat{"isoformat"}, split{"split"}, strip{"strip"},
    append{"append"}, trailing{"match_article_structural_trailing_re"}, group{"group"}, start{"start"},
    elements{"_elements"}, result{"_result"}, document_metadata{"_document_metadata"}, position{"_position"},
    index{"_index"}, amendment_group_level{"AmendmentGroupLevel"}, amendment_group_target{"AmendmentGroupTarget"},
    amendment_operation{"AmendmentOperation"}, insert{"INSERT"}, ordinal_marker_kind{"ORDINAL_MARKER_KIND"}, end{"end"},
    parse_indonesian_part_number{"parse_indonesian_part_number"}, parse_roman_numeral{"parse_roman_numeral"},
    regulation_id{"regulation_id"}, regulation_number{"regulation_number"},
    resolve_inline_title{"resolve_inline_title"}, version_tag{"version_tag"};
}  // namespace names

// The names the standard walk's own content walk stands in for.
const ModuleStep content_walk_step{this_module, "_ContentWalk"}, boilerplate_step{this_module, "is_page_boilerplate"};
// The presplit asks it only for text its own pattern opens.
const ModuleStep trailing_step{this_module, "match_article_structural_trailing_re"};

// The element's text: the empty string when missing or null.
nb::object text_of(nb::handle element) {
    nb::object t = get_item(element, names::text);
    return t.is_none() ? nb::object(nb::str("")) : t;
}

// A new dict of the element's metadata (empty when missing, null or empty).
nb::dict metadata_copy(nb::handle element) {
    nb::object md = get_item(element, names::metadata);
    if (!truthy(md)) return nb::dict();
    return nb::cast<nb::dict>(builtin("dict")(md));
}

nb::dict element_copy(nb::handle element) { return nb::cast<nb::dict>(builtin("dict")(element)); }

// A page-foot catchword: the next page's opening article heading that the
// publisher prints under the last line, followed by a dot leader or an
// ellipsis ("Pasal 19 . . .", "Pasal 5…").
const re::Pattern &article_catchword() {
    static const re::Pattern *p =
        new re::Pattern(cat(R"re(Pasal\s*(?:\d+[A-Z]?|[IVXLCDM]+)\s*(?:…|\.\s*\.)[.…\s]*)re"));
    return *p;
}

// An article heading that a text layer put at the end of the paragraph above
// it, after the end of a sentence ("... INNR.   Pasal 129").
const re::Pattern &trailing_article_heading() {
    static const re::Pattern *p = new re::Pattern(R"re([.;]\s+(Pasal\s+\d+[A-Z]?)\s*$)re");
    return *p;
}

// Whether a str may be one of the boilerplate forms below, read from its
// first character past white space on (most elements fail at that character,
// before any string is built): a page-number dash (left to its pattern), the
// masthead ("PRESIDEN"), a catchword ("Pasal", then a dot leader or an
// ellipsis somewhere), or a scanner's stamp ("Scanned", "Digitised",
// "Dipindai"; any case, and the long s that folds to s), which, its white
// space made single blanks, is at most 42 characters long, so it has no more
// characters past white space than that.
bool may_be_boilerplate(nb::handle text) {
    StrChars chars(text);
    Py_ssize_t i = 0;
    while (i < chars.size() && Py_UNICODE_ISSPACE(chars[i])) ++i;
    if (i == chars.size()) return false;
    auto opens_with = [&](std::string_view word) {
        if (chars.size() - i < static_cast<Py_ssize_t>(word.size())) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (chars[i + static_cast<Py_ssize_t>(k)] != static_cast<unsigned char>(word[k])) return false;
        return true;
    };
    switch (chars[i]) {
        case '-':
        case 0x2013:
        case 0x2014:
        case 0x2212: return true;
        case 'P':
            if (opens_with("PRESIDEN")) return true;
            if (!opens_with("Pasal")) return false;
            for (Py_ssize_t k = i; k < chars.size(); ++k)
                if (chars[k] == '.' || chars[k] == 0x2026) return true;
            return false;
        case 'S':
        case 's':
        case 0x017F:
        case 'D':
        case 'd': {
            Py_ssize_t letters = 0;
            for (Py_ssize_t k = i; k < chars.size(); ++k)
                if (!Py_UNICODE_ISSPACE(chars[k]) && ++letters > 42) return false;
            return true;
        }
        default: return false;
    }
}

bool is_page_boilerplate(nb::handle text) {
    if (nb::isinstance<nb::str>(text) && !may_be_boilerplate(text)) return false;
    nb::object normal = nb::str(" ").attr(VT_NAME("join"))(text.attr(names::split)());
    std::string s = to_utf8(normal);
    re::Subject subject(s);
    for (const char *name :
         {"PAGE_NUMBER_BOILERPLATE_RE", "PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE", "SCANNER_WATERMARK_BOILERPLATE_RE"})
        if (utils::regulation_pattern(name).fullmatch(subject)) return true;
    return article_catchword().fullmatch(subject).has_value();
}

nb::object build_page_boilerplate_element(nb::handle element, nb::handle document_metadata) {
    nb::dict out = element_copy(element);
    nb::dict md = metadata_copy(element);
    md.update(document_metadata);
    for (nb::handle key : this_module.attr(names::structural_keys)) md[key] = nb::none();
    md[names::regulation_structure.handle()] = this_module.attr(names::structure_enum).attr(VT_NAME("UNKNOWN"));
    out[names::metadata.handle()] = md;
    return out;
}

// The content walk: an iterator over (content index, element) that appends
// the output of each boilerplate element it passes to the caller's list.
nb::object content_walk_next(nb::handle self) {
    nb::object elements = self.attr(names::elements), result = self.attr(names::result);
    nb::object is_boilerplate = this_module.attr(names::is_page_boilerplate);
    Py_ssize_t position = nb::cast<Py_ssize_t>(self.attr(names::position)), n = nb::len(elements);
    while (position < n) {
        nb::object element = item(elements, position++);
        nb::setattr(self, names::position, nb::int_(position));
        if (truthy(is_boilerplate(text_of(element)))) {
            result.attr(names::append)(
                this_module.attr(names::build_boilerplate)(element, self.attr(names::document_metadata)));
            continue;
        }
        nb::object index = self.attr(names::index);
        nb::setattr(self, names::index, nb::int_(nb::cast<Py_ssize_t>(index) + 1));
        return nb::make_tuple(index, element);
    }
    PyErr_SetNone(PyExc_StopIteration);
    throw nb::python_error();
}

nb::object iter_content_elements(nb::handle elements, nb::handle result, nb::handle document_metadata) {
    nb::object walk = this_module.attr(VT_NAME("_ContentWalk"))();
    nb::setattr(walk, names::elements, elements);
    nb::setattr(walk, names::result, result);
    nb::setattr(walk, names::document_metadata, document_metadata);
    nb::setattr(walk, names::position, nb::int_(0));
    nb::setattr(walk, names::index, nb::int_(0));
    return walk;
}

nb::list collect_content_texts(nb::handle elements) {
    nb::list out;
    nb::object is_boilerplate = this_module.attr(names::is_page_boilerplate);
    for (nb::handle element : elements) {
        nb::object t = text_of(element);
        if (!truthy(is_boilerplate(t))) out.append(t.attr(names::strip)());
    }
    return out;
}

// The anchors among the elements, counted up to `limit`.
Py_ssize_t count_anchors(nb::handle elements, Py_ssize_t limit) {
    nb::object anchors = this_module.attr(names::anchors);
    Py_ssize_t n = 0;
    for (nb::handle element : elements) {
        nb::object md = get_item(element, names::metadata);
        if (!truthy(md)) continue;
        nb::object value = get_item(md, names::regulation_structure);
        if (!value.is_none() && contains(anchors, value) && ++n == limit) break;
    }
    return n;
}

Py_ssize_t count_structural_anchors(nb::handle elements) { return count_anchors(elements, -1); }

nb::object num_to_str(nb::handle value) {
    if (value.is_none()) return nb::none();
    return nb::str(nb::int_(value));
}

nb::dict build_document_metadata(nb::handle record) {
    nb::dict md;
    auto date = [&](const char *field) {
        nb::object d = record.attr(field);
        return d.is_none() ? d : d.attr(names::isoformat)();
    };
    md[VT_NAME("regulation_title")] = record.attr(VT_NAME("title"));
    md[names::regulation_number] = record.attr(names::regulation_number);
    md[VT_NAME("regulation_year")] = record.attr(VT_NAME("year"));
    md[VT_NAME("regulation_is_amendment")] = record.attr(VT_NAME("is_amendment"));
    md[VT_NAME("regulation_legislation_type")] = record.attr(VT_NAME("legislation_type"));
    md[VT_NAME("regulation_legislation_sub_type")] = record.attr(VT_NAME("legislation_sub_type"));
    md[VT_NAME("regulation_about")] = record.attr(VT_NAME("about"));
    md[VT_NAME("regulation_date")] = date("date");
    md[VT_NAME("regulation_enacted_on")] = date("enacted_on");
    md[VT_NAME("regulation_effective_date")] = date("effective_date");
    md[VT_NAME("regulation_amends_regulations")] = record.attr(VT_NAME("amends_regulations"));
    md[VT_NAME("regulation_revokes_regulations")] = record.attr(VT_NAME("revokes_regulations"));
    md[VT_NAME("regulation_legal_bases")] = record.attr(VT_NAME("legal_bases"));
    md[names::regulation_id] = record.attr(names::regulation_id);
    md[names::version_tag] = record.attr(names::version_tag);
    return md;
}

bool has_non_space(std::string_view s) {
    nb::object t = str(s);
    return PyUnicode_GET_LENGTH(t.attr(names::strip)().ptr()) > 0;
}

// ---- the presplit's cheap tests --
//
// Each one tells text that a pattern of the presplit cannot match from
// bytes alone, so that most elements are passed without running them. Each
// reads the pattern's source first and lets every text through when the
// source is not of the form it knows.

bool is_line_end_byte(unsigned char b) {
    // \n \v \f \r, the separators \x1c to \x1e, and the last byte of U+0085,
    // U+2028 and U+2029: wherever `^` in multi-line mode could start a line.
    return (b >= '\n' && b <= '\r') || (b >= 0x1c && b <= 0x1e) || b == 0x85 || b == 0xa8 || b == 0xa9;
}

// ARTICLE_SPLIT_RE (a lookahead for "Pasal" at the start of a line): whether
// the text has "Pasal" at its start or after a byte that may end a line.
bool may_split(std::string_view text) {
    static const bool known = [] {
        const re::Pattern &p = utils::regulation_pattern("ARTICLE_SPLIT_RE");
        return p.pattern().starts_with("(?m)(?=^Pasal") && p.pattern().find('|') == std::string::npos &&
               !(p.flags() & re::IGNORECASE);
    }();
    if (!known) return true;
    for (size_t at = text.find("Pasal"); at != std::string_view::npos; at = text.find("Pasal", at + 1))
        if (at == 0 || is_line_end_byte(static_cast<unsigned char>(text[at - 1]))) return true;
    return false;
}

// The trailing article heading (`[.;]\s+Pasal\s+\d+[A-Z]?\s*$`): whether the
// text holds "Pasal" and its last character past white space can end it (a
// digit or a capital; anything past ASCII is left to the pattern).
bool may_end_in_heading(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) --end;
    if (end == 0) return false;
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80 && !(last >= '0' && last <= '9') && !(last >= 'A' && last <= 'Z')) return false;
    return text.find("Pasal") != std::string_view::npos;
}

}  // namespace

nb::object strip_of(const nb::object &text) {
    if (is_exact_str(text)) {
        const StrChars chars(text);
        if (chars.size() == 0 || (!is_space(chars[0]) && !is_space(chars[chars.size() - 1]))) return text;
    }
    return text.attr(names::strip)();
}

namespace {

// ---- the printed order of article headings --
//
// The presplit reads the article headings of a document in order. A
// line-start "Pasal N" that reads as a heading is still a reference when its
// number goes back in that order or when the line above breaks off inside a
// sentence ("sebagaimana dimaksud dalam" / "Pasal 12 Undang-undang ini."); a
// "Pasal N" inside a line, after the end of a sentence, is a heading when it
// continues the order (a text layer that joins lines: "... sendiri. Pasal 29
// Di samping ...").

struct ArticleOrder {
    // The last heading believed, its number and letter; not known after a
    // roman heading (the quoted articles of an amendment follow no order of
    // the document's own).
    long number = 0;
    char letter = 0;
    bool known = true;

    bool goes_back(long n) const { return known && n != 1 && n < number; }
    // The next heading, or the one after it (a heading the text layer
    // garbled, "Pasal 4..", does not end the order).
    bool continues(long n, char l) const {
        if (!known) return false;
        if (l == 0) return n == number + 1 || n == number + 2;
        return n == number && l == (letter == 0 ? 'A' : letter + 1);
    }
    // A heading read as one becomes the order's last, unless it goes back
    // (numbering that starts again at 1 does not).
    void see(long n, char l) {
        if (n == 1 || n >= number) number = n, letter = l;
    }
    void restart() { number = 0, letter = 0, known = true; }
};

// An article number ("12", "12A"): its digits (read up to 100000) and a
// capital right after them; `whole` when nothing else follows.
struct ArticleNumber {
    long number = 0;
    char letter = 0;
    bool whole = false;
};
std::optional<ArticleNumber> read_article_number(std::string_view text) {
    ArticleNumber a;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && a.number < 100000; ++i)
        a.number = a.number * 10 + (text[i] - '0');
    if (i == 0) return std::nullopt;
    if (i < text.size() && text[i] >= 'A' && text[i] <= 'Z') a.letter = text[i++];
    a.whole = i == text.size();
    return a;
}

// "Pasal N" at `at` that reads as a heading (the rest of the text from there
// matches ARTICLE_HEADER_PREFIX_RE), with its number and letter.
struct Heading {
    long number = 0;
    char letter = 0;
};
std::optional<Heading> heading_at(std::string_view text, size_t at) {
    // The pattern looks no further than the blanks past the number and the
    // character after them.
    constexpr size_t kWindow = 256;
    size_t end = std::min(text.size(), at + kWindow);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    auto m = utils::regulation_pattern("ARTICLE_HEADER_PREFIX_RE").match(text.substr(at, end - at));
    if (!m || !m->has(1)) return std::nullopt;
    std::optional<ArticleNumber> number = read_article_number(m->group(1));
    if (!number) return std::nullopt;
    return Heading{number->number, number->letter};
}

// "Pasal <roman numeral>" at `at` that reads as the heading of an amending
// article: alone on its line, or followed by its first clause "(1)" or a
// capitalised sentence; not a reference to an item, a clause or a letter of
// it ("Pasal I angka 2"), nor to the transitional and additional rules of the
// constitution ("Pasal II Aturan Peralihan"). The offset where the numeral
// ends.
std::optional<size_t> roman_heading_at(const re::Subject &subject, size_t at) {
    static const re::Pattern *p = new re::Pattern(
        R"re(Pasal[ \t\xa0]+[IVXLCDM]+(?!\w)(?![ \t\xa0]+(?:(?i:angka|ayat|huruf)|Aturan)\b)(?=[ \t\xa0]*(?:\n|$)|\s+(?:\(1\)|[A-Z])))re");
    auto m = p->match(subject, at);
    if (!m) return std::nullopt;
    return static_cast<size_t>(m->end());
}

// Page matter a text layer joined to the heading that opens the next page,
// or chapter heading on the first line of an element: the page-foot
// catchword ("Pasal 23… Pasal 23", "BAB VII… BAB VII HAK TERKAIT") or the
// page number ("- 11 - Pasal 2"). Group 1 is the heading.
const re::Pattern &page_matter_before_heading() {
    static const re::Pattern *p = new re::Pattern(
        R"re(^[ \t\xa0]*(?:(?:Pasal[ \t\xa0]*(?:\d+[A-Z]?|[IVXLCDM]+)|BAB[ \t\xa0]+[IVXLCDM]+)[ \t\xa0]*(?:…(?:[ \t\xa0]*[.…])*|\.(?:[ \t\xa0]*[.…])+)|[-–—−][ \t\xa0]*\d+[ \t\xa0]*[-–—−])[ \t\xa0]*(Pasal[ \t\xa0]*\d|BAB[ \t\xa0]+[IVXLCDM]+\b))re");
    return *p;
}

// A title at the start of an element, before the article heading that follows
// it ("Umum Pasal 3"), where the element before is a chapter, part or
// paragraph heading without its title: capitalised words, and the small words
// a title joins them with. Group 1 is the heading.
const re::Pattern &title_before_heading() {
    static const re::Pattern *p = new re::Pattern(
        R"re(^\s*(?!Pasal\b)[A-Z][\w/-]*(?:[ \t]+(?!Pasal\b)(?:[A-Z][\w/-]*|dan|atau|di|ke|dari|dalam|pada|yang|untuk|bagi|serta)){0,11}[ \t]+(Pasal[ \t]+\d))re");
    return *p;
}

// Whether an element's text is a chapter, part, paragraph or subparagraph
// heading without its title, so that the title may come with the next
// element.
bool is_untitled_heading(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && is_ascii_space(static_cast<unsigned char>(text[at]))) ++at;
    if (at == text.size()) return false;
    const char first = text[at];
    if (first != 'B' && first != 'b' && first != 'P' && first != 'p' && first != 'S' && first != 's') return false;
    size_t end = text.size();
    while (end > at && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) --end;
    re::Subject subject(text.substr(at, end - at));
    for (const char *name : {"CHAPTER_RE", "PART_RE", "PARAGRAPH_RE", "SUBPARAGRAPH_RE"})
        if (auto m = utils::regulation_pattern(name).match(subject)) return !m->has(2);
    return false;
}

// What the presplit has read of the document besides its article order:
// whether the explanation has begun (its roman headings are the explanation's
// own), and whether the element before is a heading whose title is still to
// come.
struct Reading {
    bool explanation = false;
    bool untitled_heading = false;
};

// Whether the text before a line-start "Pasal" at `at` (to `at` on) breaks off
// inside a sentence: it ends with a comma or with a word that a reference
// follows ("dimaksud dalam", "Penjelasan"). Only its last characters are read.
constexpr size_t kBreakTail = 80;
const re::Pattern &break_off_pattern() {
    static const re::Pattern *p = new re::Pattern(
        R"re((?:(?<!\S)(?:dalam|pada|dengan|oleh|dan|atau|dan/atau|di|ke|dari|dimaksud|yang|serta|menurut|berdasarkan|terhadap|sebagaimana|atas|bahwa|tentang|untuk|bagi|Penjelasan|penjelasan)|,)\s*$)re");
    return *p;
}
bool breaks_off(const re::Subject &subject, size_t at) {
    const std::string_view text = subject.text();
    size_t from = at > kBreakTail ? at - kBreakTail : 0;
    while (from < at && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return break_off_pattern().search(subject, from, at).has_value();
}

// Whether the last line of `before` ends inside a sentence in the loose
// sense: it ends with a letter or a digit, not a stop, and it is no title (it
// holds a word in lower case other than the small words a title keeps in
// lower case: "... terakhir dengan Undang-undang Nomor 9 Tahun 1968 tentang
// Perubahan"; with `any_lower`, any letter in lower case, as in a preamble,
// whose titles are in capitals).
bool ends_open(std::string_view before, bool any_lower = false) {
    size_t end = before.size();
    while (end > 0 && is_ascii_space(static_cast<unsigned char>(before[end - 1]))) --end;
    if (end == 0) return false;
    const auto last = static_cast<unsigned char>(before[end - 1]);
    if (!((last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || (last >= '0' && last <= '9'))) return false;
    size_t start = before.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    if (any_lower) {
        for (size_t i = start; i < end; ++i)
            if (before[i] >= 'a' && before[i] <= 'z') return true;
        return false;
    }
    static const re::Pattern *sentence_word = new re::Pattern(
        R"re((?<!\S)(?!(?:dan|atau|dengan|yang|untuk|dari|pada|dalam|di|ke|serta|bagi|terhadap|tentang|oleh|atas)(?!\S))[a-z][a-z-]{2,})re");
    return sentence_word->search(before.substr(start, end - start)).has_value();
}

// "Pasal N" followed on its line, after one blank, by a name: two capitalised
// words, or a capitalised word and a bracket ("Pasal 7 Indische
// Comptabiliteitswet (Lembaran ...", "Pasal 96 Undang-undang Dasar ...").
// A heading the text layer joined to its text stands apart from it by a run
// of blanks; its own title or sentence ("Pasal 3 Anggaran Pendapatan ...")
// follows the end of a sentence.
bool followed_by_name(std::string_view heading) {
    static const re::Pattern *name = new re::Pattern(R"re(Pasal \d+[A-Z]? [A-Z][\w'-]* +[A-Z(])re");
    return name->match(heading).has_value();
}

// The order's events in one text: line-start split points (ARTICLE_SPLIT_RE),
// "Pasal N" inside a line after the end of a sentence or a run of blanks
// (where a text layer joined two lines), the line starts of a roman heading or
// of the explanation, which suspend or restart the order, and the
// explanation's heading "PENJELASAN ATAS" inside a line, which also cuts.
// The words without which a text holds no event of a family: each family is
// looked for only in text that holds its word, and text that holds none is
// not read for events at all.
struct EventWords {
    bool line_split, pasal, explanation, hierarchy, closing;
    explicit EventWords(std::string_view text)
        : line_split(may_split(text)),
          pasal(text.find("Pasal") != std::string_view::npos),
          explanation(text.find("PENJELASAN") != std::string_view::npos ||
                      text.find("P E N") != std::string_view::npos),
          hierarchy(text.find("BAB") != std::string_view::npos || text.find("Bagian") != std::string_view::npos ||
                    text.find("Paragraf") != std::string_view::npos),
          closing(text.find("Agar") != std::string_view::npos) {}
    bool any() const { return line_split || pasal || explanation || hierarchy || closing; }
};

enum class Event {
    line_split,
    mid_line,
    roman,
    roman_mid_line,
    page_matter,
    explanation,
    explanation_mid_line,
    hierarchy_mid_line,
    closing_mid_line,
    quoted_item
};
struct Found {
    size_t at;
    Event event;
};
// A chapter, part or paragraph heading inside a joined line: after the end of
// a sentence or a run of blanks, its number, a run of blanks and a capitalised
// title ("... masyarakat.   BAB II  KEAMANAN PANGAN   Bagian Pertama  Sanitasi
// Pangan   Pasal 4 ..."). Its title runs to the next "Pasal N" after a run of
// blanks, whatever that reads as.
const re::Pattern &hierarchy_mid_line() {
    static const re::Pattern *p = new re::Pattern(
        R"re((?:[.;:][ \t]+|[ \t]{2,})((?:BAB[ \t]+[IVXLCDM]+|Paragraf[ \t]+\d+|Bagian[ \t]+(?:Pertama|Ke[a-z]+(?:[ \t]+(?:Belas|Puluh(?:[ \t]+(?:Satu|Dua|Tiga|Empat|Lima|Enam|Tujuh|Delapan|Sembilan))?))?))[ \t]{2,}[A-Z]))re");
    return *p;
}
const re::Pattern &title_end() {
    static const re::Pattern *p = new re::Pattern(R"re([ \t]{2,}(Pasal[ \t]+\d))re");
    return *p;
}

// An item of an amending article that quotes the article it changes or adds
// under its number, with the article's text after it on the joined line
// ("... sebagai berikut :  1. Pasal 95 a.  (1) Yang dimaksud ...", "10. Pasal
// 479 j.  Barang siapa ..."): the item number (group 1) and the heading
// (group 2), a letter and a point of the article written apart ("95 a",
// "4 angka 4").
constexpr std::string_view kQuotedItem =
    R"re((\d{1,3}\.)[ \t\xa0]+(Pasal[ \t\xa0]+\d+(?:[ \t\xa0]?[a-z](?![\w-])|[ \t\xa0]+angka[ \t\xa0]+\d+)?[ \t\xa0]*(?:\.{1,2};?)?)(?=[ \t\xa0]{2,}|[ \t\xa0]*(?:\n|$)))re";
// Where it stands (group 1: the number) ...
const re::Pattern &quoted_item() {
    static const re::Pattern *p = new re::Pattern(cat(R"re((?:^|[.;:][ \t\xa0]+|[ \t\xa0]{2,}))re", kQuotedItem));
    return *p;
}
// ... and read from its number.
const re::Pattern &quoted_item_at() {
    static const re::Pattern *p = new re::Pattern(kQuotedItem);
    return *p;
}

std::vector<Found> order_events(const re::Subject &subject, const EventWords &words) {
    // A run of blanks may be no-break spaces, as a text layer of a web page
    // writes them.
    static const re::Pattern *mid = new re::Pattern(R"re((?:[.;:][ \t\xa0]+|[ \t\xa0]{2,})(Pasal[ \t]+\d))re");
    static const re::Pattern *roman =
        new re::Pattern(cat(R"re((?m)^[ \t]*()re", utils::ARTICLE_ROMAN_CORE, R"re()\b)re"));
    static const re::Pattern *roman_mid =
        new re::Pattern(cat(R"re((?:[.;:][ \t\xa0]+|[ \t\xa0]{2,})()re", utils::ARTICLE_ROMAN_CORE, R"re()\b)re"));
    static const re::Pattern *explanation = new re::Pattern(cat(R"re((?m)^[ \t]*)re", utils::EXPLANATION_HEADING));
    std::vector<Found> found;
    if (words.line_split)
        for (const re::Match &m : utils::regulation_pattern("ARTICLE_SPLIT_RE").finditer(subject))
            found.push_back({static_cast<size_t>(m.start()), Event::line_split});
    if (words.pasal) {
        for (const re::Match &m : mid->finditer(subject))
            found.push_back({static_cast<size_t>(m.start(1)), Event::mid_line});
        for (const re::Match &m : roman->finditer(subject))
            found.push_back({static_cast<size_t>(m.start(1)), Event::roman});
        for (const re::Match &m : roman_mid->finditer(subject))
            found.push_back({static_cast<size_t>(m.start(1)), Event::roman_mid_line});
    }
    if (words.pasal || words.hierarchy)
        if (auto m = page_matter_before_heading().match(subject))
            found.push_back({static_cast<size_t>(m->start(1)), Event::page_matter});
    static const re::Pattern *explanation_mid =
        new re::Pattern(R"re((?:[.;:][ \t]+|[ \t]{2,})(PENJELASAN\s+ATAS\b))re");
    if (words.explanation) {
        for (const re::Match &m : explanation->finditer(subject))
            found.push_back({static_cast<size_t>(m.start()), Event::explanation});
        for (const re::Match &m : explanation_mid->finditer(subject))
            found.push_back({static_cast<size_t>(m.start(1)), Event::explanation_mid_line});
    }
    if (words.hierarchy)
        for (const re::Match &m : hierarchy_mid_line().finditer(subject))
            found.push_back({static_cast<size_t>(m.start(1)), Event::hierarchy_mid_line});
    static const re::Pattern *closing_mid =
        new re::Pattern(cat(R"re((?:[.;:][ \t]+|[ \t]{2,})()re", utils::CLOSING_FORMULA,
                            R"re(\b)(?!\s*,\s*(?!(?i:memerintahkan)\b)[A-Z]))re"));
    if (words.closing)
        for (const re::Match &m : closing_mid->finditer(subject))
            found.push_back({static_cast<size_t>(m.start(1)), Event::closing_mid_line});
    if (words.pasal)
        for (const re::Match &m : quoted_item().finditer(subject))
            found.push_back({static_cast<size_t>(m.start(1)), Event::quoted_item});
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.at < b.at; });
    return found;
}

// The offsets at which one element's text is cut into articles, reading and
// moving the document's order.
std::vector<size_t> article_cuts(std::string_view text, const re::Subject &subject, const EventWords &words,
                                 ArticleOrder &order, Reading &reading) {
    std::vector<size_t> cuts;
    // A roman heading of the body starts its own piece and, where the
    // article's text follows it on its line, ends it ("Pasal I Beberapa
    // ketentuan ... diubah", "...  Pasal IV  Undang-undang ini mulai berlaku").
    auto roman_heading = [&](size_t at, bool mid_line) {
        order.known = false;
        if (reading.explanation) return;
        std::optional<size_t> end = roman_heading_at(subject, at);
        if (!end) return;
        size_t line = at;
        while (line > 0 && text[line - 1] != '\n') --line;
        bool blanks_before = true;
        for (size_t k = line; k < at && blanks_before; ++k)
            blanks_before = is_ascii_space(static_cast<unsigned char>(text[k]));
        // Blanks at a line start before it: the line-start heading.
        if (mid_line && blanks_before) return;
        const size_t start = mid_line ? at : line;
        if (start > 0) {
            if (breaks_off(subject, start)) return;
            cuts.push_back(start);
        }
        size_t rest = *end;
        while (rest < text.size() && text[rest] != '\n' && is_ascii_space(static_cast<unsigned char>(text[rest])))
            ++rest;
        if (rest < text.size() && text[rest] != '\n') cuts.push_back(*end);
    };
    for (const Found &f : order_events(subject, words)) {
        switch (f.event) {
            case Event::roman: roman_heading(f.at, false); break;
            case Event::roman_mid_line: roman_heading(f.at, true); break;
            case Event::page_matter:
                // The catchword or page number goes to a piece of its own,
                // which is page matter again.
                if (text.substr(f.at).starts_with("BAB")) {
                    cuts.push_back(f.at);
                } else if (std::optional<Heading> h = heading_at(text, f.at); h && !order.goes_back(h->number)) {
                    cuts.push_back(f.at);
                    order.see(h->number, h->letter);
                }
                break;
            case Event::explanation:
                order.restart();
                reading.explanation = true;
                break;
            case Event::explanation_mid_line:
                // The explanation's heading inside a joined line opens the explanation.
                cuts.push_back(f.at);
                order.restart();
                reading.explanation = true;
                break;
            case Event::quoted_item:
                // Only inside the articles of an amending law (after a roman
                // heading): the number, the heading and the text, each a piece.
                if (order.known || reading.explanation) break;
                if (auto m = quoted_item_at().match(subject, f.at)) {
                    if (f.at > 0) cuts.push_back(f.at);
                    cuts.push_back(static_cast<size_t>(m->start(2)));
                    cuts.push_back(static_cast<size_t>(m->end(2)));
                }
                break;
            case Event::closing_mid_line:
                // The closing formula inside a joined line opens the closing block.
                cuts.push_back(f.at);
                break;
            case Event::hierarchy_mid_line:
                cuts.push_back(f.at);
                if (auto end = title_end().search(subject, f.at)) cuts.push_back(static_cast<size_t>(end->start(1)));
                break;
            case Event::line_split: {
                std::optional<Heading> h = heading_at(text, f.at);
                if (!h) {
                    // No heading (a list of references, say): cut as printed.
                    if (f.at > 0) cuts.push_back(f.at);
                    break;
                }
                if (f.at > 0 && (order.goes_back(h->number) || breaks_off(subject, f.at) ||
                                 (followed_by_name(text.substr(f.at)) && ends_open(text.substr(0, f.at)))))
                    break;
                if (f.at > 0) cuts.push_back(f.at);
                order.see(h->number, h->letter);
                break;
            }
            case Event::mid_line: {
                std::optional<Heading> h = heading_at(text, f.at);
                if (!h || !order.continues(h->number, h->letter) || breaks_off(subject, f.at)) break;
                cuts.push_back(f.at);
                order.see(h->number, h->letter);
                break;
            }
        }
    }
    // A title's end may come after a later heading's start.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// The element's text at the start of a heading that no event above reads
// (leading white space before "Pasal"): a heading there moves the order too.
void see_leading_heading(std::string_view text, ArticleOrder &order) {
    size_t at = 0;
    while (at < text.size() && is_ascii_space(static_cast<unsigned char>(text[at]))) ++at;
    if (at == 0 || !text.substr(at).starts_with("Pasal")) return;
    if (std::optional<Heading> h = heading_at(text, at)) order.see(h->number, h->letter);
}

nb::list presplit_at_article_boundaries(nb::handle elements) {
    nb::list out;
    const re::Pattern &fused = utils::regulation_pattern("ARTICLE_STRUCTURAL_TRAILING_RE");
    const bool own_trailing = trailing_step.is_own();
    ArticleOrder order;
    Reading reading;
    for (nb::handle element : elements) {
        nb::object text = text_of(element);
        std::string storage;
        std::string_view utf8 = utf8_of(text, storage);
        std::vector<nb::object> parts;
        // Text without a split point, a "Pasal", a heading of the explanation,
        // a chapter, part or paragraph, or a closing formula is its own one piece (kept when it holds more than white
        // space), read from the str itself.
        nb::object stripped;
        const EventWords words(utf8);
        std::vector<size_t> cuts;
        if (words.any()) {
            re::Subject subject(utf8);
            see_leading_heading(utf8, order);
            cuts = article_cuts(utf8, subject, words, order, reading);
            // The title of the heading above, joined to the article heading
            // after it ("Bagian Kesatu" / "Umum Pasal 3"), is the title's.
            if (cuts.empty() && reading.untitled_heading && !reading.explanation && words.pasal)
                if (auto m = title_before_heading().match(subject)) {
                    const auto at = static_cast<size_t>(m->start(1));
                    if (std::optional<Heading> h = heading_at(utf8, at); h && !order.goes_back(h->number)) {
                        cuts.push_back(at);
                        order.see(h->number, h->letter);
                    }
                }
        }
        if (is_exact_str(text) && cuts.empty()) {
            stripped = strip_of(text);
            if (str_length(stripped) > 0) parts.push_back(text);
        } else {
            size_t from = 0;
            cuts.push_back(utf8.size());
            for (size_t to : cuts) {
                std::string_view piece = utf8.substr(from, to - from);
                if (has_non_space(piece)) parts.push_back(str(piece));
                from = to;
            }
        }
        if (parts.size() <= 1) {
            if (!stripped.is_valid()) stripped = text.attr(names::strip)();
            // The module's own reader answers None for text its pattern does
            // not open; only other text is handed to it.
            nb::object m = nb::none();
            bool handed = !own_trailing;
            if (!handed) {
                std::string stripped_storage;
                const std::string_view bytes = utf8_of(stripped, stripped_storage);
                handed = fused.may_start_at(bytes) && fused.match(bytes);
            }
            if (handed) m = this_module.attr(names::trailing)(stripped);
            if (!m.is_none()) {
                // The article-header piece runs to the end of the text, so the
                // clause that may follow the header on its line stays in it.
                Py_ssize_t pasal = nb::cast<Py_ssize_t>(m.attr(names::start)("pasal"));
                parts = {m.attr(names::group)("title"), slice(stripped, pasal, PyUnicode_GET_LENGTH(stripped.ptr()))};
                std::string heading_storage;
                if (std::optional<Heading> h = heading_at(utf8_of(parts.back(), heading_storage), 0))
                    order.see(h->number, h->letter);
            }
        }
        if (!parts.empty()) {
            // The text itself is encoded already.
            std::string last_storage;
            const std::string_view last = parts.back().ptr() == text.ptr() ? utf8 : utf8_of(parts.back(), last_storage);
            if (may_end_in_heading(last)) {
                re::Subject subject(last);
                if (auto m = trailing_article_heading().search(subject)) {
                    // Both pieces are made before the last one, whose bytes `last` may view, is let go.
                    auto heading = static_cast<size_t>(m->start(1));
                    if (std::optional<Heading> h = heading_at(last, heading)) order.see(h->number, h->letter);
                    nb::object head = str(last.substr(0, heading)), tail = str(last.substr(heading));
                    parts.back() = head;
                    parts.push_back(tail);
                }
            }
        }
        // Page matter between a heading and its title leaves the heading's
        // title to come.
        if (!parts.empty() && !(reading.untitled_heading && page_boilerplate(parts.back()))) {
            std::string last_storage;
            reading.untitled_heading = is_untitled_heading(utf8_of(parts.back(), last_storage));
        }
        if (parts.size() <= 1) {
            out.append(element);
            continue;
        }
        for (const nb::object &piece : parts) {
            nb::dict sub = element_copy(element);
            sub[names::metadata.handle()] = metadata_copy(element);
            sub[names::text.handle()] = piece.attr(names::strip)();
            out.append(sub);
        }
    }
    return out;
}

bool is_enactment_tail_start(nb::handle text_obj) {
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    return utils::regulation_pattern("ENACTMENT_START_RE").match(subject) ||
           utils::regulation_pattern("GAZETTE_HEADER_START_RE").match(subject);
}

bool is_page_foot_catchword(nb::handle match) {
    nb::object inline_text = match.attr(names::group)(2);
    return !inline_text.is_none() && this_module.attr(names::resolve_inline_title)(inline_text).is_none();
}

nb::tuple parse_group_reference(nb::handle match) {
    nb::object levels = this_module.attr(names::amendment_group_level);
    auto g = [&](const char *name) { return match.attr(names::group)(name); };
    if (nb::object chapter = g("chapter"); truthy(chapter))
        return nb::make_tuple(levels.attr(VT_NAME("CHAPTER")),
                              num_to_str(this_module.attr(names::parse_roman_numeral)(chapter)));
    if (nb::object part = g("part"); truthy(part))
        return nb::make_tuple(levels.attr(VT_NAME("PART")),
                              num_to_str(this_module.attr(names::parse_indonesian_part_number)(part)));
    if (nb::object sub = g("subparagraph"); truthy(sub))
        return nb::make_tuple(levels.attr(VT_NAME("SUBPARAGRAPH")), sub);
    return nb::make_tuple(levels.attr(VT_NAME("PARAGRAPH")), g("paragraph"));
}

bool is_tetap_only(nb::handle text_obj) {
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    return utils::regulation_pattern("TETAP_ONLY_ITEM_RE").match(subject) &&
           !utils::regulation_pattern("AMENDMENT_OPERATION_RE").search(subject);
}

nb::object extract_amendment_target(nb::handle directive_obj, nb::handle operation, nb::handle verb_match) {
    std::string text = to_utf8(directive_obj);
    re::Subject subject(text);
    if (!operation.is_none() && equal(operation, this_module.attr(names::amendment_operation).attr(names::insert))) {
        size_t from = 0;
        if (!verb_match.is_none()) {
            // The verb match's end is a code-point offset into the same text.
            nb::object head = slice(directive_obj, 0, nb::cast<Py_ssize_t>(verb_match.attr(names::end)()));
            from = to_utf8(head).size();
        }
        re::Subject clause(std::string_view(text).substr(from));
        if (utils::regulation_pattern("GROUP_INSERT_KIND_RE").match(clause)) return nb::none();
    }
    std::vector<re::Match> found = utils::regulation_pattern("TARGET_ARTICLE_RE").finditer(subject);
    if (found.empty()) return nb::none();
    bool insert =
        !operation.is_none() && equal(operation, this_module.attr(names::amendment_operation).attr(names::insert));
    return str((insert ? found.back() : found.front()).group(1));
}

nb::object match_amendment_group_header(nb::handle text_obj) {
    nb::object levels = this_module.attr(names::amendment_group_level);
    static const char *patterns[4] = {"CHAPTER_RE", "PART_RE", "PARAGRAPH_RE", "SUBPARAGRAPH_RE"};
    static const char *members[4] = {"CHAPTER", "PART", "PARAGRAPH", "SUBPARAGRAPH"};
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    for (int i = 0; i < 4; ++i) {
        auto m = utils::regulation_pattern(patterns[i]).match(subject);
        if (!m) continue;
        nb::object number;
        if (i == 0)
            number = num_to_str(this_module.attr(names::parse_roman_numeral)(str(m->group(1))));
        else if (i == 1)
            number = num_to_str(this_module.attr(names::parse_indonesian_part_number)(str(m->group(1))));
        else
            number = str(m->group(1));
        nb::object title =
            this_module.attr(names::resolve_inline_title)(m->has(2) ? nb::object(str(m->group(2))) : nb::none());
        return nb::make_tuple(levels.attr(members[i]), number, title);
    }
    return nb::none();
}

nb::object extract_amendment_group_subject(nb::handle directive_obj) {
    nb::object subject_match =
        this_module.attr(VT_NAME("AMENDMENT_GROUP_SUBJECT_RE")).attr(VT_NAME("match"))(directive_obj);
    if (subject_match.is_none()) return nb::none();
    nb::tuple ref = parse_group_reference(subject_match);
    if (ref[1].is_none()) return nb::none();
    nb::object depth = this_module.attr(VT_NAME("GROUP_LEVEL_DEPTH"));
    long target_depth = nb::cast<long>(subscript(depth, ref[0]));
    nb::dict parents;
    nb::object locatives = this_module.attr(VT_NAME("AMENDMENT_GROUP_LOCATIVE_RE"))
                               .attr(VT_NAME("finditer"))(directive_obj, subject_match.attr(names::end)());
    for (nb::handle locative : locatives) {
        nb::tuple lref = parse_group_reference(locative);
        if (lref[1].is_none()) continue;
        if (nb::cast<long>(subscript(depth, lref[0])) >= target_depth) continue;
        if (!contains(parents, lref[0])) parents[lref[0]] = lref[1];
    }
    nb::object levels = this_module.attr(names::amendment_group_level);
    auto parent = [&](const char *member) { return parents.attr(VT_NAME("get"))(levels.attr(member)); };
    return this_module.attr(names::amendment_group_target)(ref[0], ref[1], parent("CHAPTER"), parent("PART"),
                                                           parent("PARAGRAPH"));
}

nb::object match_explanation_article(nb::handle text_obj) {
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    for (const char *name : {"ARTICLE_HEADER_RE", "ARTICLE_HEADER_PREFIX_RE"})
        if (auto m = utils::regulation_pattern(name).match(subject)) return str(m->group(1));
    if (auto m = utils::regulation_pattern("EXPLANATION_AMENDMENT_ITEM_RE").match(subject))
        return str(cat(to_utf8(str(m->group(1)).attr(VT_NAME("upper"))()), "-", m->group(2)));
    return nb::none();
}

nb::object read_point_marker(nb::handle text_obj) {
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    if (auto m = utils::regulation_pattern("OFFICIAL_MEMORANDUM_POINT_HEADER_RE").match(subject))
        return nb::int_(str(m->group(1)));
    return nb::none();
}

nb::object read_ordinal_marker(nb::handle text_obj) {
    nb::object m = this_module.attr(VT_NAME("match_ordinal_header_re"))(
        this_module.attr(VT_NAME("INSTRUCTION_HEADER_RE")), nb::str("instruction_number"), text_obj);
    if (m.is_none()) return m;
    return this_module.attr(names::parse_indonesian_part_number)(m.attr(names::group)("instruction_number"));
}

nb::list presplit_official_memorandum_inline_sub_points(nb::handle elements) {
    nb::list out;
    const re::Pattern &boundary = utils::regulation_pattern("OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE");
    for (nb::handle element : elements) {
        nb::object text = text_of(element);
        std::string utf8 = to_utf8(text);
        re::Subject subject(utf8);
        std::vector<re::Match> found = boundary.finditer(subject);
        if (found.empty()) {
            out.append(element);
            continue;
        }
        size_t from = 0;
        auto piece = [&](size_t to) {
            nb::dict sub = element_copy(element);
            sub[names::metadata.handle()] = metadata_copy(element);
            sub[names::text.handle()] = str(std::string_view(utf8).substr(from, to - from)).attr(names::strip)();
            out.append(sub);
            from = to;
        };
        for (const re::Match &m : found) piece(static_cast<size_t>(m.end()));
        piece(utf8.size());
    }
    return out;
}

// ---- list shapes --

bool text_matches(const char *pattern, nb::handle text_obj) {
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    return utils::regulation_pattern(pattern).match(subject).has_value();
}

Py_ssize_t find_list_body_end(nb::handle texts) {
    Py_ssize_t n = nb::len(texts);
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object t = item(texts, i);
        if (truthy(this_module.attr(VT_NAME("is_enactment_tail_start"))(t)) ||
            text_matches("OFFICIAL_MEMORANDUM_CLOSING_RE", t) || text_matches("DISTRIBUTION_LIST_RE", t))
            return i;
    }
    return n;
}

Py_ssize_t find_preamble_block_end(nb::handle texts) {
    Py_ssize_t n = nb::len(texts), end = 0;
    nb::object read_point = this_module.attr(VT_NAME("read_point_marker"));
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!text_matches("PREAMBLE_LIST_RE", item(texts, i))) continue;
        Py_ssize_t cursor = i + 1;
        while (cursor < n && !read_point(item(texts, cursor)).is_none()) ++cursor;
        if (cursor > i + 1) end = std::max(end, cursor);
    }
    return end;
}

nb::object find_longest_marker_run(nb::handle texts, nb::handle read_marker) {
    constexpr long kMinRun = 3, kMaxGap = 2;
    Py_ssize_t body_end = nb::cast<Py_ssize_t>(this_module.attr(VT_NAME("_find_list_body_end"))(texts));
    Py_ssize_t start =
        nb::cast<Py_ssize_t>(this_module.attr(VT_NAME("_find_preamble_block_end"))(slice(texts, 0, body_end)));
    Py_ssize_t best_start = -1, current_start = -1;  // -1: no run
    long best_length = 0, current_length = 0;
    nb::object expected = nb::int_(0), one = nb::int_(1), gap = nb::int_(kMaxGap);
    for (Py_ssize_t i = start; i < body_end; ++i) {
        nb::object position = read_marker(item(texts, i));
        if (position.is_none()) continue;
        if (equal(position, one) && !equal(expected, one)) {
            current_start = i;
            current_length = 1;
        } else if (current_start >= 0 && compare(expected, position, Py_LE) &&
                   compare(position, expected + gap, Py_LE)) {
            if (compare(position, expected, Py_GT)) ++current_length;
        } else {
            current_start = -1;
            current_length = 0;
            expected = nb::int_(0);
            continue;
        }
        expected = position;
        if (current_length > best_length) best_start = current_start, best_length = current_length;
    }
    if (best_length >= kMinRun && best_start >= 0) return nb::int_(best_start);
    return nb::none();
}

void init(nb::module_ &m) {
    m.doc() = "Stateless helpers of the regulation taggers: boilerplate, content walk, document metadata, presplit.";
    bind_names(m, "vorn_tavrine.parser.id_regulation.models", {"RODevizizozaVizezoMetadata"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"ARTICLE_SPLIT_RE",
                "PAGE_NUMBER_BOILERPLATE_RE",
                "PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE",
                "SCANNER_WATERMARK_BOILERPLATE_RE",
                "STRUCTURAL_ANCHOR_STRUCTURES",
                "STRUCTURAL_METADATA_KEYS",
                "RegulationStructure",
                "ENACTMENT_START_RE",
                "GAZETTE_HEADER_START_RE",
                "AmendmentGroupLevel",
                "AmendmentOperation",
                "AMENDMENT_GROUP_SUBJECT_RE",
                "AMENDMENT_GROUP_LOCATIVE_RE",
                "GROUP_LEVEL_DEPTH",
                "TETAP_ONLY_ITEM_RE",
                "AMENDMENT_OPERATION_RE",
                "GROUP_INSERT_KIND_RE",
                "TARGET_ARTICLE_RE",
                "CHAPTER_RE",
                "PART_RE",
                "PARAGRAPH_RE",
                "SUBPARAGRAPH_RE",
                "OFFICIAL_MEMORANDUM_POINT_HEADER_RE",
                "INSTRUCTION_HEADER_RE",
                "OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE",
                "OFFICIAL_MEMORANDUM_CLOSING_RE",
                "DISTRIBUTION_LIST_RE",
                "PREAMBLE_LIST_RE",
                "MIN_LIST_RUN",
                "MAX_MARKER_GAP",
                "POINT_MARKER_KIND",
                "ORDINAL_MARKER_KIND"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_utils",
               {"match_article_structural_trailing_re", "resolve_inline_title", "parse_roman_numeral",
                "parse_indonesian_part_number", "match_ordinal_header_re"});
    ClassBuilder(m, "_ContentWalk")
        .doc("The content elements of one element list with their content indices; boilerplate goes to the output.")
        .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__next__", &content_walk_next)
        .build();

    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("is_page_boilerplate", &is_page_boilerplate, a("text"), nb::sig("def is_page_boilerplate(text: str) -> bool"),
          "Whether the whole text, white space normalised, is a page number, the masthead, a scanner's stamp or a "
          "page-foot catchword (an article heading followed by a dot leader).");
    m.def("_build_page_boilerplate_element", &build_page_boilerplate_element, a("element"), a("document_metadata"));
    m.def("iter_content_elements", &iter_content_elements, a("elements"), a("result"), a("document_metadata"),
          nb::sig("def iter_content_elements(elements: list[dict[str, Any]], result: list[dict[str, Any]], "
                  "document_metadata: dict[str, Any]) -> Iterator[tuple[int, dict[str, Any]]]"),
          "The content elements with their content indices, lazily; each boilerplate element passed is appended "
          "to `result` in its output form.");
    m.def("collect_content_texts", &collect_content_texts, a("elements"),
          nb::sig("def collect_content_texts(elements: list[dict[str, Any]]) -> list[str]"),
          "The stripped texts of the content elements, by content index.");
    m.def("count_structural_anchors", &count_structural_anchors, a("elements"),
          nb::sig("def count_structural_anchors(elements: list[dict[str, Any]]) -> int"),
          "The number of tagged elements that open an article, point, clause, instruction, chapter, annex or "
          "explained article.");
    m.def("num_to_str", &num_to_str, a("value"), nb::sig("def num_to_str(value: int | None) -> str | None"),
          "The decimal string of an integer, or None.");
    m.def("build_document_metadata", &build_document_metadata, a("regulation_metadata"),
          nb::sig("def build_document_metadata(regulation_metadata: RODevizizozaVizezoMetadata) -> dict[str, Any]"),
          "The 15 document keys every tagged element carries, dates in ISO form.");
    m.def("is_enactment_tail_start", &is_enactment_tail_start, a("text"),
          nb::sig("def is_enactment_tail_start(text: str) -> bool"),
          "Whether the text opens a regulation's closing block (promulgation formula, place-and-date lines, "
          "state-gazette header).");
    m.def("is_page_foot_catchword", &is_page_foot_catchword, a("match"),
          nb::sig("def is_page_foot_catchword(match: re.Match[str]) -> bool"),
          "Whether a subparagraph header match is the repeated heading at a page's foot (a remainder without "
          "letters or digits, such as a dot leader).");
    m.def("_parse_group_reference", &parse_group_reference, a("match"));
    m.def("match_explanation_article", &match_explanation_article, a("text"),
          nb::sig("def match_explanation_article(text: str) -> str | None"),
          "The article number of an explanation article header (Pasal 5, Pasal 5 Cukup jelas., Pasal I Angka 1 as "
          "I-1), or None.");
    m.def("is_tetap_only", &is_tetap_only, a("text"), nb::sig("def is_tetap_only(text: str) -> bool"),
          "Whether an amendment item only declares provisions unchanged (tetap) and carries no operation verb.");
    m.def("extract_amendment_target", &extract_amendment_target, a("directive_text"), a("operation"),
          nb::arg("verb_match").none() = nb::none(),
          nb::sig("def extract_amendment_target(directive_text: str, operation: AmendmentOperation | None, "
                  "verb_match: re.Match[str] | None = None) -> str | None"),
          "The article an amendment directive targets: the last Pasal reference of an insert, the first of any "
          "other operation, none for the insert of a whole group.");
    {
        nb::object target = import_attr("collections", "namedtuple")(
            "AmendmentGroupTarget",
            nb::make_tuple("level", "number", "parent_chapter_number", "parent_part_number", "parent_paragraph_number"),
            nb::arg("module") = kModule);
        m.attr(names::amendment_group_target) = target;
    }
    m.def(
        "match_amendment_group_header", &match_amendment_group_header, a("text"),
        nb::sig(
            "def match_amendment_group_header(text: str) -> tuple[AmendmentGroupLevel, str | None, str | None] | None"),
        "The level, number and inline title of a chapter, part, paragraph or subparagraph header quoted as "
        "amendment payload, or None.");
    m.def("extract_amendment_group_subject", &extract_amendment_group_subject, a("directive_text"),
          nb::sig("def extract_amendment_group_subject(directive_text: str) -> AmendmentGroupTarget | None"),
          "The group whose heading a directive targets (Judul ...), with the enclosing units its dalam clauses name.");
    m.def("read_point_marker", &read_point_marker, a("text"), nb::sig("def read_point_marker(text: str) -> int | None"),
          "The number of a top-level point marker (digits, a full stop, white space) opening the text, or None.");
    m.def("read_ordinal_marker", &read_ordinal_marker, a("text"),
          nb::sig("def read_ordinal_marker(text: str) -> int | None"),
          "The position of the ordinal-word list item (KESATU, UNTUK KEDUA, ...) the text opens, or None.");
    m.def("presplit_official_memorandum_inline_sub_points", &presplit_official_memorandum_inline_sub_points,
          a("elements"),
          nb::sig("def presplit_official_memorandum_inline_sub_points(elements: list[dict[str, Any]]) -> "
                  "list[dict[str, Any]]"),
          "The elements cut after every '; dan' or '; atau' that a fused sub-item marker follows; an element "
          "without one comes back as the same mapping.");
    m.def("_find_list_body_end", &find_list_body_end, a("texts"));
    m.def("_find_preamble_block_end", &find_preamble_block_end, a("texts"));
    m.def("find_longest_marker_run", &find_longest_marker_run, a("texts"), a("read_marker"),
          nb::sig(
              "def find_longest_marker_run(texts: list[str], read_marker: Callable[[str], int | None]) -> int | None"),
          "The content index where the longest ascending run of list markers begins, between the preamble's list "
          "blocks and the closing block, or None when no run reaches three markers.");
    {
        nb::object types = import_attr("vorn_tavrine.parser.id_regulation.models", "LegislationType");
        nb::dict preferred;
        preferred[types.attr(VT_NAME("KEP"))] = m.attr(names::ordinal_marker_kind);
        preferred[types.attr(VT_NAME("INPRES"))] = m.attr(names::ordinal_marker_kind);
        preferred[types.attr(VT_NAME("SE"))] = m.attr(VT_NAME("POINT_MARKER_KIND"));
        m.attr(VT_NAME("PREFERRED_MARKER_KIND")) = preferred;
    }
    m.def("presplit_at_article_boundaries", &presplit_at_article_boundaries, a("elements"),
          nb::sig("def presplit_at_article_boundaries(elements: list[dict[str, Any]]) -> list[dict[str, Any]]"),
          "The elements cut at line-start article headers, at a heading fused with the article header after "
          "it, and before an article header that ends the element after the end of a sentence; an element that "
          "is not cut comes back as the same mapping.");
    content_walk_step.remember(m);
    boilerplate_step.remember(m);
    trailing_step.remember(m);
}

}  // namespace

bool has_structural_anchor(nb::handle elements) { return count_anchors(elements, 1) > 0; }

bool heading_is_reference(nb::handle number, nb::handle current_article, nb::handle previous_text) {
    auto whole_number = [](nb::handle value) -> std::optional<ArticleNumber> {
        if (!is_str(value)) return std::nullopt;
        std::string storage;
        std::optional<ArticleNumber> a = read_article_number(utf8_of(value, storage));
        return a && a->whole ? a : std::nullopt;
    };
    // A number that goes back from the article reached, as the presplit's order reads it.
    if (std::optional<ArticleNumber> n = whole_number(number)) {
        if (std::optional<ArticleNumber> current = whole_number(current_article)) {
            ArticleOrder reached;
            reached.number = current->number;
            if (reached.goes_back(n->number)) return true;
        }
    }
    if (!is_str(previous_text)) return false;
    std::string storage;
    std::string_view text = utf8_of(previous_text, storage);
    size_t from = text.size() > kBreakTail ? text.size() - kBreakTail : 0;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    text = text.substr(from);
    re::Subject subject(text);
    return breaks_off(subject, text.size());
}
bool heading_follows_open_line(nb::handle heading, nb::handle previous_text, bool before_first_article) {
    if (!is_str(heading) || !is_str(previous_text)) return false;
    std::string storage, heading_storage;
    const std::string_view before = utf8_of(previous_text, storage);
    if (before_first_article) return ends_open(before, true);
    return ends_open(before) && followed_by_name(utf8_of(heading, heading_storage));
}
bool content_walk_is_own() { return content_walk_step.is_own() && boilerplate_step.is_own(); }
bool page_boilerplate(nb::handle text) { return is_page_boilerplate(text); }
nb::object page_boilerplate_output(nb::handle element, nb::handle document_metadata) {
    return this_module.attr(names::build_boilerplate)(element, document_metadata);
}
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
