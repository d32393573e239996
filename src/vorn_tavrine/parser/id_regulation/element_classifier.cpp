// Classification of one regulation element in the standard (BAB/Pasal) walk,
// and the structural keys each tagged element receives.
//
// Every decision is made once, by `Classifier` on the walk state's structs
// (walk_state.hpp). The functions a host sees and may replace are adapters
// over it: they copy the Python records in, run the classifier's step and
// copy back what changed. Where the classifier reaches a step a host may
// replace, it asks that step alone whether it is still the module's own; a
// host's step is called with the records, brought up to date before the call
// and read back after it, so it sees and changes them mid-walk. The fast walk
// (`standard_walk`) is the same classifier with no records at all until a
// host's step is met.
#include "vorn_tavrine/parser/id_regulation/element_classifier.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/name_literal.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/parser/id_regulation/document_tagger.hpp"
#include "vorn_tavrine/parser/id_regulation/parser_utils.hpp"
#include "vorn_tavrine/parser/id_regulation/walk_state.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"
#include "vorn_tavrine/utils/id_regulation_utils.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.element_classifier";
const ModuleHandle this_module{kModule};

// The steps a host may replace, each asked where the classifier reaches it
// (the two patterns: the article header's number is read through them while
// a host holds them).
const ModuleStep steps[] = {
    {this_module, "_classify_explanation_element"},
    {this_module, "_classify_hierarchy_header"},
    {this_module, "_classify_article_header"},
    {this_module, "_collect_section_title"},
    {this_module, "_handle_amendment_item"},
    {this_module, "_classify_numeric_article_header"},
    {this_module, "_classify_amendment_explanation_element"},
    {this_module, "_classify_roman_article_in_explanation"},
    {this_module, "stop_title_collection"},
    {this_module, "reset_paragraph"},
    {this_module, "reset_subparagraph"},
    {this_module, "clear_amendment_item_context"},
    {this_module, "is_collecting_title"},
    {this_module, "is_enactment_tail_start"},
    {this_module, "is_meaningful_title"},
    {this_module, "ARTICLE_HEADER_RE"},
    {this_module, "ARTICLE_HEADER_PREFIX_RE"},
};
static_assert(std::size(steps) < 32, "the classifier keeps one bit per step, and one for the opening patterns");
const ModuleStep &explanation_step = steps[0], &hierarchy_header_step = steps[1], &article_header_step = steps[2],
                 &section_title_step = steps[3], &amendment_item_step = steps[4],
                 &numeric_article_header_step = steps[5], &amendment_explanation_step = steps[6],
                 &roman_article_in_explanation_step = steps[7], &stop_title_collection_step = steps[8],
                 &reset_paragraph_step = steps[9], &reset_subparagraph_step = steps[10],
                 &clear_item_context_step = steps[11], &is_collecting_title_step = steps[12],
                 &is_enactment_tail_start_step = steps[13], &is_meaningful_title_step = steps[14],
                 &article_header_pattern = steps[15], &article_header_prefix_pattern = steps[16];

namespace names {
const Name tail{"DOCUMENT_TAIL_STRUCTURES"}, value{"value"}, group{"group"}, text{"text"}, metadata{"metadata"},
    amendment_group_header{"AMENDMENT_GROUP_HEADER"}, amendment_group_title{"AMENDMENT_GROUP_TITLE"},
    amendment_item_directive{"AMENDMENT_ITEM_DIRECTIVE"}, amendment_item_skipped{"AMENDMENT_ITEM_SKIPPED"},
    annex{"ANNEX"}, annex_header{"ANNEX_HEADER"}, article_header{"ARTICLE_HEADER"}, body{"BODY"},
    enactment_tail{"ENACTMENT_TAIL"}, explanation{"EXPLANATION"},
    explanation_amendment_item{"EXPLANATION_AMENDMENT_ITEM"}, explanation_article_header{"EXPLANATION_ARTICLE_HEADER"},
    explanation_body{"EXPLANATION_BODY"}, front_matter{"FRONT_MATTER"}, operation_map{"OPERATION_MAP"},
    point_header{"POINT_HEADER"}, structure_enum{"RegulationStructure"}, append{"append"}, get{"get"},
    is_enactment_tail_start{"is_enactment_tail_start"}, is_header{"is_header"}, join{"join"},
    match_explanation_article{"match_explanation_article"}, num_to_str{"num_to_str"},
    parse_indonesian_part_number{"parse_indonesian_part_number"}, point_number{"point_number"}, reached{"reached"},
    seen_declaration{"seen_declaration"}, seen_title{"seen_title"}, upper{"upper"};
}  // namespace names

nb::object utils_call(const char *name, nb::handle arg) { return this_module.attr(name)(arg); }

// `resolve_inline_title` of a group that may not have taken part.
nb::object inline_title(const re::Match &m, size_t g) {
    return utils_call("resolve_inline_title", m.has(g) ? nb::object(str(m.group(g))) : nb::none());
}

bool catchword(const re::Match &m) {
    if (!m.has(2)) return false;
    return utils_call("resolve_inline_title", str(m.group(2))).is_none();
}

nb::object group_or_none(const re::Match &m, size_t g) { return m.has(g) ? nb::object(str(m.group(g))) : nb::none(); }

struct Level {
    const char *pattern;
    const char *header_tag, *title_tag;
};
constexpr Level kLevels[4] = {
    {"CHAPTER_RE", "CHAPTER_HEADER", "CHAPTER_TITLE"},
    {"PART_RE", "PART_HEADER", "PART_TITLE"},
    {"PARAGRAPH_RE", "PARAGRAPH_HEADER", "PARAGRAPH_TITLE"},
    {"SUBPARAGRAPH_RE", "SUBPARAGRAPH_HEADER", "SUBPARAGRAPH_TITLE"},
};

nb::object tag(nb::handle member) { return this_module.attr(names::structure_enum).attr(member); }
nb::object tag(const char *member) { return this_module.attr(names::structure_enum).attr(member); }

// The structure members of the headers and titles of each level, interned.
nb::handle header_tag_name(int level) {
    static const Name names[4] = {Name(kLevels[0].header_tag), Name(kLevels[1].header_tag), Name(kLevels[2].header_tag),
                                  Name(kLevels[3].header_tag)};
    return names[level];
}
nb::handle title_tag_name(int level) {
    static const Name names[4] = {Name(kLevels[0].title_tag), Name(kLevels[1].title_tag), Name(kLevels[2].title_tag),
                                  Name(kLevels[3].title_tag)};
    return names[level];
}

// The patterns matched at the start of stripped text, looked up once. Their
// calls refuse a text whose first byte opens no match before any matching
// work.
struct Openings {
    const re::Pattern &article_roman = utils::regulation_pattern("ARTICLE_ROMAN_RE");
    const re::Pattern &article_header = utils::regulation_pattern("ARTICLE_HEADER_RE");
    const re::Pattern &article_header_prefix = utils::regulation_pattern("ARTICLE_HEADER_PREFIX_RE");
    const re::Pattern &enactment_start = utils::regulation_pattern("ENACTMENT_START_RE");
    const re::Pattern &gazette_header = utils::regulation_pattern("GAZETTE_HEADER_START_RE");
    const re::Pattern &pasal_demi_pasal = utils::regulation_pattern("PASAL_DEMI_PASAL_RE");
    // The hierarchy levels, in the order of kLevels.
    const re::Pattern *const levels[4] = {
        &utils::regulation_pattern(kLevels[0].pattern), &utils::regulation_pattern(kLevels[1].pattern),
        &utils::regulation_pattern(kLevels[2].pattern), &utils::regulation_pattern(kLevels[3].pattern)};
    const re::Pattern &level(int level) const { return *levels[level]; }
};
const Openings &openings() {
    static const Openings o;
    return o;
}

// `is_enactment_tail_start`, the module's own, on the element's subject.
bool tail_start(const re::Subject &subject) {
    return openings().enactment_start.match(subject) || openings().gazette_header.match(subject);
}

// Whether a closing line may open the enactment tail where the walk stands:
// always once an article is open; before, only a line that is no gazette
// header, and in an amending regulation only after its "Pasal I".
bool tail_may_open(const re::Subject &subject, bool article_open, bool amending, bool reached_first_roman) {
    if (article_open) return true;
    if (amending && !reached_first_roman) return false;
    return openings().enactment_start.match(subject) || !openings().gazette_header.match(subject);
}

// One element's text and its UTF-8 subject.
struct Line {
    explicit Line(nb::handle t) : text(t), subject(utf8_of(t, storage)) {}
    Line(const Line &) = delete;
    nb::handle text;
    std::string storage;
    re::Subject subject;
};

// The 24 structural values of one element, in the order of their keys,
// borrowed from the classifier.
using StructuralTags = std::array<nb::handle, 24>;

// The Python records a host's step is handed: those an adapter was called
// with (a step's adapter holds only the records its step takes), or, in the
// fast walk, all four made when a host's step is first met. `read` is what
// each held when last copied.
struct Records {
    nb::object hier, amend, expl, annex;
    Hierarchy hier_read;
    Amendment amend_read;
    Explanation expl_read;
    Annex annex_read;
};

// The decisions of the standard walk on the walk state.
class Classifier {
  public:
    explicit Classifier(nb::handle is_amendment)
        : amending_(truthy(is_amendment)),
          is_amendment_(nb::borrow(is_amendment)),
          rs_(this_module.attr(names::structure_enum)) {}

    Hierarchy hier;
    Amendment amend;
    Explanation expl;
    Annex annex;
    bool reached_tail = false;

    // ---- the records of an adapter --

    // Copies the given records in (an invalid handle: a record the step does
    // not take).
    void attach(nb::handle hier_record, nb::handle amend_record, nb::handle expl_record, nb::handle annex_record) {
        Records &r = records_.emplace();
        r.hier = nb::borrow(hier_record), r.amend = nb::borrow(amend_record);
        r.expl = nb::borrow(expl_record), r.annex = nb::borrow(annex_record);
        copy_in(r);
    }
    // Copies what changed back into the records.
    void detach() {
        if (records_) copy_out(*records_);
    }

    // Drops the answers kept that steps are the module's own (code that may
    // be a host's ran).
    void forget() { own_ = 0; }

    // ---- the fast walk --

    // Tags one content element: its role and the walk state into `tags`.
    void tag(Py_ssize_t content_index, nb::handle text, StructuralTags &tags) {
        Line line(text);
        const bool own_openings = openings_own();
        if (opens_explanation(line.text, line.subject, own_openings)) expl.reached = true;
        track_annex_heading(
            annex, content_index, line.text, line.subject, [&] { return !hier.article.is_none(); }, false,
            own_openings);
        if (!own_openings) forget();  // a host's pattern ran
        write_tags(classify(line), tags);
        hier.previous_text = nb::borrow(text);
    }

    // ---- classify_element --

    nb::object classify(const Line &line) {
        if (annex.reached) return role(annex.is_header ? names::annex_header : names::annex);
        if (expl.reached) return explanation_of(line);
        if (reached_tail) return role(names::enactment_tail);
        if (lead_in_pending_) see_lead_in(line);
        const bool in_item_body = amending_ && amend.in_article_i && amend.reached_first_roman;
        if (!in_item_body) see_book_heading(line);
        if (!in_item_body)
            if (nb::object t = hierarchy_header_of(line); t.is_valid()) return t;
        if (nb::object t = article_header_of(line); t.is_valid()) return t;
        if (!in_item_body)
            if (nb::object t = section_title_of(line); t.is_valid()) return t;
        if (in_item_body) {
            nb::object rs = amendment_item_of(line);
            for (nb::handle member :
                 std::initializer_list<nb::handle>{names::amendment_item_directive, names::amendment_item_skipped,
                                                   names::amendment_group_header, names::amendment_group_title})
                if (equal(rs, role(member))) {
                    hier.article = item_article();
                    break;
                }
            return rs;
        }
        // The closing block follows the articles: before any article a gazette
        // header (a cover line above the title) is front matter, and so is every
        // closing line of an amending regulation before its "Pasal I" or its
        // first plain article.
        if (is_enactment_tail_start(line) && !is_article_text(line) &&
            tail_may_open(line.subject, !hier.article.is_none(), amending_, amend.reached_first_roman)) {
            reached_tail = true;
            return role(names::enactment_tail);
        }
        if (!(is_collecting_title() && !is_meaningful_title(line.text))) stop_title_collection();
        return role(hier.article.is_none() ? names::front_matter : names::body);
    }

    // Whether the walk has met no heading yet: no article, chapter, part,
    // paragraph or subparagraph (the preamble and its lists).
    bool before_any_heading() const {
        if (!hier.article.is_none()) return false;
        for (const nb::object &n : hier.number)
            if (!n.is_none()) return false;
        return true;
    }

    // Whether a line that opens like the closing formula is an article's own
    // text: it stands right under the article's heading, or the formula goes
    // on as a sentence ("Agar setiap orang mengetahuinya, Peraturan
    // Perundang-undangan harus diundangkan ..."), where the closing goes on
    // "memerintahkan pengundangan ...".
    bool is_article_text(const Line &line) const {
        static const re::Pattern *sentence =
            new re::Pattern(cat("^", utils::CLOSING_FORMULA, R"re(\s*,\s*(?!(?i:memerintahkan)\b)[A-Z])re"));
        if (sentence->match(line.subject)) return true;
        if (!is_str(hier.previous_text)) return false;
        std::string storage;
        const std::string_view previous = utf8_of(hier.previous_text, storage);
        re::Subject subject(previous);
        return openings().article_header.match(subject) || openings().article_roman.match(subject);
    }

    // Whether a chapter or part heading is text: the element before breaks
    // off inside a sentence, or its number goes back in the order of the
    // chapters (of the parts in the chapter) reached ("... Hukum Pidana BUKU
    // KEDUA" / "BAB I.").
    bool hierarchy_heading_is_text(int level, nb::handle number) {
        if (level > 1) return false;
        if (heading_is_reference(nb::none(), nb::none(), hier.previous_text)) return true;
        auto value = [](nb::handle n) -> long {
            if (!is_str(n)) return -1;
            std::string storage;
            const std::string_view digits = utf8_of(n, storage);
            long v = 0;
            if (digits.empty() || digits.size() > 6) return -1;
            for (char c : digits) {
                if (c < '0' || c > '9') return -1;
                v = v * 10 + (c - '0');
            }
            return v;
        };
        const long n = value(number), reached = value(hier.number[level]);
        return n >= 0 && reached >= 0 && n < reached;
    }

    // A book heading ("BUKU KEDUA") that stands at the start of its element
    // after a finished sentence starts the order of the chapters again.
    void see_book_heading(const Line &line) {
        static const re::Pattern *book = new re::Pattern(R"re(BUKU\s+(?:KE[A-Z]+|PERTAMA|[IVXLCDM]+)\b)re");
        if (!book->match(line.subject) || heading_is_reference(nb::none(), nb::none(), hier.previous_text)) return;
        hier.number[0] = nb::none();
    }

    // The lead-in of a roman article of an amending law that changes or adds
    // articles under numbered items without directives ("Mengubah dan
    // menambah Pasal 3 ... sebagai berikut:", "Menambah 3 (tiga) pasal baru
    // ..."): its items are read as those of "Pasal I", each of the operation
    // its verb names. The first text of the article decides.
    void see_lead_in(const Line &line) {
        static const re::Pattern *lead_in = new re::Pattern(R"re((Mengubah|Menambah(?:kan)?)\b(?s:.*):\s*$)re");
        static const re::Pattern *text = new re::Pattern(R"re([A-Z])re");
        if (auto m = lead_in->match(line.subject)) {
            lead_in_pending_ = false;
            lead_in_operation_ = this_module.attr(names::operation_map)
                                     .attr(names::get)(nb::str(m->group(1) == "Mengubah" ? "diubah" : "ditambahkan"));
            forget();
            amend.in_article_i = true;
        } else if (text->match(line.subject)) {
            lead_in_pending_ = false;
        }
    }

    // The roman article whose items the walk reads ("I" unless a later one
    // opens items of its own).
    nb::object item_article() const { return roman_article_.is_valid() ? roman_article_ : nb::object(nb::str("I")); }

    // The item number that the element before holds alone ("23."), or nothing.
    std::optional<long> bare_item_number() const {
        if (!is_str(hier.previous_text)) return std::nullopt;
        std::string storage;
        long number = utils::bare_item_number(utf8_of(hier.previous_text, storage));
        if (number < 0) return std::nullopt;
        return number;
    }

    // ---- hierarchy headers and their titles --

    // `_classify_hierarchy_header`: the role, or an invalid object.
    nb::object hierarchy_header(const Line &line) {
        for (int level = 0; level < 4; ++level) {
            auto m = openings().level(level).match(line.subject);
            if (!m) continue;
            if (level == 3) {
                const bool is_catchword = catchword(*m);
                forget();
                if (is_catchword) return {};
            }
            nb::object number;
            if (level == 0)
                number = call(names::num_to_str, call(VT_NAME("parse_roman_numeral"), str(m->group(1))));
            else if (level == 1)
                number = call(names::num_to_str, call(names::parse_indonesian_part_number, str(m->group(1))));
            else
                number = str(m->group(1));
            if (hierarchy_heading_is_text(level, number)) return {};
            hier.number[level] = number;
            stop_title_collection();
            nb::object title = inline_title(*m, 2);
            forget();
            hier.title[level] = title;
            if (title.is_none()) {
                hier.parts[level] = nb::list();
                hier.collecting[level] = true;
            }
            if (level == 0) hier.reset(1);
            hier.article = nb::none();
            if (level <= 1) reset_paragraph();
            if (level == 2) reset_subparagraph();
            return role(header_tag_name(level));
        }
        return {};
    }

    // `_collect_section_title`: the role, or an invalid object.
    nb::object section_title(const Line &line) {
        for (int level = 0; level < 4; ++level) {
            if (!hier.collecting[level] || !is_meaningful_title(line.text)) continue;
            bool accepted;
            if (level == 0) {
                accepted = equal(line.text, line.text.attr(names::upper)()) && !openings().level(1).match(line.subject);
                forget();
            } else if (level == 1)
                accepted = !openings().level(2).match(line.subject);
            else
                accepted = !openings().article_header.match(line.subject);
            if (!accepted) continue;
            hier.parts[level].attr(names::append)(line.text);
            hier.title[level] = nb::str(" ").attr(names::join)(hier.parts[level]);
            forget();
            return role(title_tag_name(level));
        }
        return {};
    }

    // ---- article headers --

    // `_classify_article_header`: the role, or an invalid object.
    nb::object article_header(const Line &line) {
        if (amending_) {
            if (auto m = openings().article_roman.match(line.subject)) {
                std::string roman(m->group(1));
                hier.article = str(roman);
                roman_article_ = hier.article;
                const bool article_i = roman == "I";
                amend.in_article_i = article_i;
                if (!article_i) {
                    amend.item_number = nb::none();
                    clear_amendment_item_context();
                    amend.skipping_tetap = false;
                }
                amend.reached_first_roman = true;
                lead_in_pending_ = true;
                lead_in_operation_ = nb::none();
                stop_title_collection();
                return role(names::article_header);
            }
        }
        // In the items of an amending article, the heading of an article it
        // quotes may write the article's letter apart ("Pasal 95 a.") or name
        // a point of it ("Pasal 4 angka 4."): the article "95a", "4".
        if (amending_ && amend.in_article_i) {
            static const re::Pattern *quoted =
                new re::Pattern(R"re(Pasal\s+(\d+)(?:\s?([a-z])(?![\w-])|\s+angka\s+\d+)\s*(?:\.{1,2};?)?\s*$)re");
            if (auto m = quoted->match(line.subject))
                return numeric_article_header(str(cat(m->group(1), m->has(2) ? m->group(2) : "")));
        }
        // The module's own patterns decide; the number is read through the
        // host-visible pattern where a host holds it.
        for (const ModuleStep *pattern : {&article_header_pattern, &article_header_prefix_pattern}) {
            const re::Pattern &own_pattern =
                pattern == &article_header_pattern ? openings().article_header : openings().article_header_prefix;
            auto m = own_pattern.match(line.subject);
            if (!m) continue;
            // Outside the items of "Pasal I", a heading whose number goes back
            // or that continues the sentence of the element before is a
            // reference a line break put here.
            if (!(amending_ && amend.in_article_i) &&
                (heading_is_reference(group_or_none(*m, 1), hier.article, hier.previous_text) ||
                 heading_follows_open_line(line.text, hier.previous_text, before_any_heading())))
                return {};
            if (own(numeric_article_header_step) && own(*pattern)) return numeric_article_header(group_or_none(*m, 1));
            nb::object match = pattern->get().attr(VT_NAME("match"))(line.text);
            forget();
            if (own(numeric_article_header_step)) {
                nb::object target = match.attr(names::group)(1);
                forget();
                return numeric_article_header(target);
            }
            return truthy_or_invalid(host(
                [&](Records &r) { return numeric_article_header_step.call(match, r.hier, r.amend, is_amendment_); }));
        }
        return {};
    }

    // `_classify_numeric_article_header` of the number the heading gives.
    nb::object numeric_article_header(nb::handle target) {
        stop_title_collection();
        if (amending_ && amend.in_article_i) {
            amend.collecting_group_title = false;
            amend.clear_group();
            amend.group_title_parts = nb::list();
            // An item that quotes its article under its number alone ("1." /
            // "Pasal 3"), with no directive: the operation is the one its
            // article's lead-in names.
            if (std::optional<long> number = bare_item_number()) {
                clear_amendment_item_context();
                amend.skipping_tetap = false;
                amend.item_number = nb::int_(*number);
                amend.operation = lead_in_operation_;
            }
            hier.article = item_article();
            amend.target = nb::borrow(target);
            return role(VT_NAME("AMENDMENT_TARGET_ARTICLE_HEADER"));
        }
        hier.article = nb::borrow(target);
        amend.item_number = nb::none();
        clear_amendment_item_context();
        amend.skipping_tetap = false;
        return role(names::article_header);
    }

    // ---- amendment items --

    // `_handle_amendment_item`: the role (an enactment tail sets `reached_tail`).
    nb::object amendment_item(const Line &line) {
        nb::object group = call(VT_NAME("match_amendment_group_header"), line.text);
        if (!group.is_none()) {
            amend.group[0] = item(group, 0);
            amend.group[1] = item(group, 1);
            amend.group[2] = item(group, 2);
            amend.collecting_group_title = amend.group[2].is_none();
            amend.group_title_parts = nb::list();
            forget();
            return role(names::amendment_group_header);
        }
        const bool meaningful = is_meaningful_title(line.text);
        auto item_match = utils::regulation_pattern("AMENDMENT_ITEM_RE").match(line.subject);
        // An item whose number stands alone on the line before ("23." /
        // "Diantara Pasal 45 dan Pasal 46 disisipkan ...") reads as "23. Diantara ...".
        std::optional<Line> numbered_line;
        if (!item_match)
            if (std::optional<long> number = bare_item_number()) {
                std::string storage;
                numbered_text_ = str(cat(std::to_string(*number), ". ", utf8_of(line.text, storage)));
                numbered_line.emplace(numbered_text_);
                if (utils::regulation_pattern("AMENDMENT_DIRECTIVE_LEAD_RE").match(numbered_line->subject))
                    item_match = utils::regulation_pattern("AMENDMENT_ITEM_RE").match(numbered_line->subject);
                else
                    numbered_line.reset();
            }
        const Line &directive = numbered_line ? *numbered_line : line;
        const bool tail = is_enactment_tail_start(line) && !is_article_text(line);
        if (amend.collecting_group_title && meaningful && !item_match && !tail) {
            amend.group_title_parts.attr(names::append)(line.text);
            amend.group[2] = nb::str(" ").attr(names::join)(amend.group_title_parts);
            forget();
            return role(names::amendment_group_title);
        }
        if (meaningful) amend.collecting_group_title = false;
        const bool is_directive =
            item_match && utils::regulation_pattern("AMENDMENT_DIRECTIVE_LEAD_RE").match(directive.subject);
        if (tail) {
            amend.skipping_tetap = false;
            reached_tail = true;
            return role(names::enactment_tail);
        }
        if (is_directive && truthy(call(VT_NAME("is_tetap_only"), directive.text))) {
            amend.skipping_tetap = true;
            amend.item_number = nb::int_(str(item_match->group(1)));
            clear_amendment_item_context();
            return role(names::amendment_item_skipped);
        }
        if (is_directive) {
            nb::object op_match =
                this_module.attr(VT_NAME("AMENDMENT_OPERATION_RE")).attr(VT_NAME("search"))(directive.text);
            forget();
            if (!op_match.is_none()) {
                amend.skipping_tetap = false;
                nb::object number = nb::int_(str(item_match->group(1)));
                nb::object operation = this_module.attr(names::operation_map)
                                           .attr(names::get)(op_match.attr(names::group)(1).attr(VT_NAME("lower"))());
                nb::object target =
                    this_module.attr(VT_NAME("extract_amendment_target"))(directive.text, operation, op_match);
                forget();
                clear_amendment_item_context();
                amend.item_number = number;
                amend.operation = operation;
                amend.target = target;
                nb::object subject_target = call(VT_NAME("extract_amendment_group_subject"), directive.text);
                if (!subject_target.is_none()) {
                    amend.group[0] = subject_target.attr(VT_NAME("level"));
                    amend.group[1] = subject_target.attr(VT_NAME("number"));
                    amend.group[3] = subject_target.attr(VT_NAME("parent_chapter_number"));
                    amend.group[4] = subject_target.attr(VT_NAME("parent_part_number"));
                    amend.group[5] = subject_target.attr(VT_NAME("parent_paragraph_number"));
                }
                forget();
                return role(names::amendment_item_directive);
            }
        }
        return role(amend.skipping_tetap ? names::amendment_item_skipped : names::body);
    }

    // ---- explanation section --

    // `_classify_explanation_element`.
    nb::object explanation(const Line &line) {
        expl.inline_body = false;
        if (openings().pasal_demi_pasal.search(line.subject)) {
            expl.in_pasal_demi_pasal = true;
            expl.article = nb::none();
            expl.roman = nb::none();
            return role(names::explanation);
        }
        if (!expl.in_pasal_demi_pasal) return role(names::explanation);
        if (amending_) {
            if (own(amendment_explanation_step)) return amendment_explanation(line);
            return host([&](Records &r) { return amendment_explanation_step.call(line.text, r.expl); });
        }
        nb::object number = call(names::match_explanation_article, line.text);
        if (!number.is_none()) {
            expl.article = number;
            return role(names::explanation_article_header);
        }
        return role(expl.article.is_none() ? names::explanation : names::explanation_body);
    }

    // `_classify_amendment_explanation_element`.
    nb::object amendment_explanation(const Line &line) {
        nb::handle item_role = names::explanation_amendment_item;
        if (auto m = utils::regulation_pattern("EXPLANATION_AMENDMENT_ITEM_RE").match(line.subject)) {
            nb::object roman = str(m->group(1)).attr(names::upper)();
            expl.roman = roman;
            expl.article = roman;
            expl.item_number = nb::int_(str(m->group(2)));
            expl.target = nb::none();
            return role(item_role);
        }
        if (auto m = utils::regulation_pattern("EXPLANATION_ANGKA_RE").match(line.subject)) {
            expl.article = roman_in_scope();
            expl.item_number = nb::int_(str(m->group(1)));
            expl.target = nb::none();
            return role(item_role);
        }
        if (auto m = utils::regulation_pattern("EXPLANATION_ANGKA_PREFIX_RE").match(line.subject)) {
            nb::object roman = roman_in_scope();
            nb::object number = nb::int_(str(m->group(1)));
            nb::object target = call(names::match_explanation_article, str(m->group(2)));
            expl.article = roman;
            expl.item_number = number;
            expl.target = target;
            expl.inline_body = true;
            return role(item_role);
        }
        if (auto m = openings().article_roman.match(line.subject)) {
            nb::object roman = str(m->group(1)).attr(names::upper)();
            if (own(roman_article_in_explanation_step)) return roman_article_in_explanation(roman);
            return host([&](Records &r) { return roman_article_in_explanation_step.call(roman, r.expl); });
        }
        for (const char *name : {"ARTICLE_HEADER_RE", "ARTICLE_HEADER_PREFIX_RE"})
            if (auto m = utils::regulation_pattern(name).match(line.subject)) {
                expl.target = str(m->group(1));
                return role(names::explanation_article_header);
            }
        return role(expl.article.is_none() ? names::explanation : names::explanation_body);
    }

    // `_classify_roman_article_in_explanation`.
    nb::object roman_article_in_explanation(nb::handle roman) {
        if (equal(roman, expl.roman)) return role(names::explanation_body);
        expl.roman = nb::borrow(roman);
        expl.article = nb::borrow(roman);
        expl.item_number = nb::none();
        expl.target = nb::none();
        return role(names::explanation_amendment_item);
    }

    // ---- build_structural_tags --

    // The tags of an element of role `reg_structure`, in key order: borrowed
    // from the classifier (valid until it tags the next element).
    void write_tags(nb::handle reg_structure, StructuralTags &tags) {
        role_ = nb::borrow(reg_structure);
        const bool in_explanation = expl.reached;
        const bool in_tail = is_tail(reg_structure);
        const bool outside_hierarchy = in_explanation || in_tail;
        const bool scope = amending_ && !in_tail;
        const bool has_op = scope && !amend.operation.is_none();
        // None and the two bools live as long as the interpreter.
        const nb::handle none = nb::none();
        nb::handle item_number = none, target = none, inline_body = nb::bool_(false);
        nb::handle group[6] = {none, none, none, none, none, none};
        if (scope) {
            if (in_explanation) {
                item_number = expl.item_number;
                target = expl.target;
                inline_body = nb::bool_(expl.inline_body);
            } else {
                item_number = amend.item_number;
                target = amend.target;
                for (int i = 0; i < 6; ++i) group[i] = amend.group[i];
                if (!group[0].is_none()) group[0] = group_level_ = group[0].attr(names::value);
            }
        }
        if (has_op) operation_ = amend.operation.attr(names::value);
        const nb::handle article = in_tail ? none : (in_explanation ? expl.article : hier.article);
        auto number = [&](int level) { return outside_hierarchy ? none : nb::handle(hier.number[level]); };
        auto title = [&](int level) { return outside_hierarchy ? none : nb::handle(hier.title[level]); };
        tags[0] = role_;                        // regulation_structure
        tags[1] = number(0);                    // regulation_chapter_number
        tags[2] = title(0);                     // regulation_chapter_title
        tags[3] = number(1);                    // regulation_part_number
        tags[4] = title(1);                     // regulation_part_title
        tags[5] = number(2);                    // regulation_paragraph_number
        tags[6] = title(2);                     // regulation_paragraph_title
        tags[7] = number(3);                    // regulation_subparagraph_number
        tags[8] = title(3);                     // regulation_subparagraph_title
        tags[9] = article;                      // regulation_article_number
        tags[10] = item_number;                 // regulation_amendment_item_number
        tags[11] = inline_body;                 // regulation_amendment_item_inline_body
        tags[12] = has_op ? operation_ : none;  // regulation_amendment_operation
        tags[13] = target;                      // regulation_amendment_target
        tags[14] = group[0];                    // regulation_amendment_group_level
        tags[15] = group[1];                    // regulation_amendment_group_number
        tags[16] = group[2];                    // regulation_amendment_group_title
        tags[17] = group[3];                    // regulation_amendment_group_parent_chapter_number
        tags[18] = group[4];                    // regulation_amendment_group_parent_part_number
        tags[19] = group[5];                    // regulation_amendment_group_parent_paragraph_number
        tags[20] = annex.number;                // regulation_annex_number
        tags[21] = tags[22] = tags[23] = none;  // regulation_point_number, _decision_clause_number,
                                                // _instruction_number
    }

  private:
    // ---- the steps a host may replace: the module's own decision, or the
    // host's function on the records --

    nb::object explanation_of(const Line &line) {
        if (own(explanation_step)) return explanation(line);
        return host([&](Records &r) { return explanation_step.call(line.text, r.expl, is_amendment_); });
    }
    nb::object hierarchy_header_of(const Line &line) {
        if (own(hierarchy_header_step)) return hierarchy_header(line);
        return truthy_or_invalid(host([&](Records &r) { return hierarchy_header_step.call(line.text, r.hier); }));
    }
    nb::object article_header_of(const Line &line) {
        if (own(article_header_step)) return article_header(line);
        return truthy_or_invalid(
            host([&](Records &r) { return article_header_step.call(line.text, r.hier, r.amend, is_amendment_); }));
    }
    nb::object section_title_of(const Line &line) {
        if (own(section_title_step)) return section_title(line);
        return truthy_or_invalid(host([&](Records &r) { return section_title_step.call(line.text, r.hier); }));
    }
    nb::object amendment_item_of(const Line &line) {
        if (own(amendment_item_step)) return amendment_item(line);
        nb::object pair = host([&](Records &r) { return amendment_item_step.call(line.text, r.amend); });
        reached_tail = truthy(item(pair, 1));
        return item(pair, 0);
    }
    void stop_title_collection() {
        if (own(stop_title_collection_step)) return hier.stop_titles();
        host([&](Records &r) { return stop_title_collection_step.call(r.hier); });
    }
    // states' `reset_paragraph`, which calls its `reset_subparagraph` by name.
    void reset_paragraph() {
        if (!own(reset_paragraph_step)) {
            host([&](Records &r) { return reset_paragraph_step.call(r.hier); });
            return;
        }
        id_regulation::reset_paragraph(hier,
                                       [&](nb::handle reset) { host([&](Records &r) { return reset(r.hier); }); });
    }
    void reset_subparagraph() {
        if (own(reset_subparagraph_step)) return hier.reset(3);
        host([&](Records &r) { return reset_subparagraph_step.call(r.hier); });
    }
    void clear_amendment_item_context() {
        if (own(clear_item_context_step)) return amend.clear_item_context();
        host([&](Records &r) { return clear_item_context_step.call(r.amend); });
    }
    bool is_collecting_title() {
        if (own(is_collecting_title_step)) return hier.collecting_title();
        return truthy(host([&](Records &r) { return is_collecting_title_step.call(r.hier); }));
    }
    // The two text tests read no walk state.
    bool is_enactment_tail_start(const Line &line) {
        if (own(is_enactment_tail_start_step)) return tail_start(line.subject);
        hosted_ = true, own_ = 0;
        return truthy(is_enactment_tail_start_step.call(line.text));
    }
    bool is_meaningful_title(nb::handle text) {
        if (own(is_meaningful_title_step)) return utils::is_meaningful_title(text);
        hosted_ = true, own_ = 0;
        return truthy(is_meaningful_title_step.call(text));
    }

    // Whether a step is still the module's own. While no host's step has run
    // here, an answer that it is is kept until code that may be a host's runs
    // (a helper called by name, a pattern or object a host may have put in
    // place: `forget` after each), since only such code can replace a step
    // meanwhile; after a host's step every check asks again.
    bool own(const ModuleStep &step) {
        const uint32_t bit = uint32_t{1} << (&step - steps);
        if (own_ & bit) return true;
        if (!step.is_own()) return false;
        if (!hosted_) own_ |= bit;
        return true;
    }

    // Whether document_tagger's opening patterns are its own, kept as the
    // steps' answers are (the bit after theirs).
    bool openings_own() {
        constexpr uint32_t bit = uint32_t{1} << std::size(steps);
        if (own_ & bit) return true;
        if (!openings_are_own()) return false;
        if (!hosted_) own_ |= bit;
        return true;
    }

    // A host's step, handed the records brought up to date; what it changed
    // in them is read back.
    template <class Call>
    nb::object host(Call &&call) {
        hosted_ = true, own_ = 0;
        if (!records_) make_records();
        copy_out(*records_);
        nb::object out = call(*records_);
        copy_in(*records_);
        return out;
    }
    static nb::object truthy_or_invalid(nb::object value) { return truthy(value) ? value : nb::object(); }

    void make_records() {
        Records &r = records_.emplace();
        r.hier = this_module.attr(VT_NAME("HierarchyContext"))();
        r.amend = this_module.attr(VT_NAME("AmendmentState"))();
        r.expl = this_module.attr(VT_NAME("ExplanationState"))();
        r.annex = this_module.attr(VT_NAME("AnnexState"))();
        load(r.hier_read, r.hier), load(r.amend_read, r.amend), load(r.expl_read, r.expl);
        load(r.annex_read, r.annex);
    }
    void copy_in(Records &r) {
        if (r.hier.is_valid()) load(hier, r.hier), r.hier_read = hier;
        if (r.amend.is_valid()) load(amend, r.amend), r.amend_read = amend;
        if (r.expl.is_valid()) load(expl, r.expl), r.expl_read = expl;
        if (r.annex.is_valid()) load(annex, r.annex), r.annex_read = annex;
    }
    void copy_out(Records &r) {
        if (r.hier.is_valid()) store(hier, r.hier_read, r.hier), r.hier_read = hier;
        if (r.amend.is_valid()) store(amend, r.amend_read, r.amend), r.amend_read = amend;
        if (r.expl.is_valid()) store(expl, r.expl_read, r.expl), r.expl_read = expl;
        if (r.annex.is_valid()) store(annex, r.annex_read, r.annex), r.annex_read = annex;
    }

    // The member of the structure enumeration, read once per classifier.
    nb::object role(nb::handle member) {
        for (const auto &[name, value] : roles_)
            if (name.ptr() == member.ptr()) return value;
        nb::object value = rs_.attr(member);
        roles_.emplace_back(nb::borrow(member), value);
        return value;
    }
    // A helper called by name, which may be a host's.
    nb::object call(nb::handle name, nb::handle arg) {
        nb::object out = this_module.attr(name)(arg);
        forget();
        return out;
    }

    // Whether a role is one of the document's tail, asked once per role.
    bool is_tail(nb::handle role) {
        for (const auto &[member, tail] : tail_roles_)
            if (member.ptr() == role.ptr()) return tail;
        if (!tail_.is_valid()) tail_ = this_module.attr(names::tail);
        const bool tail = contains(tail_, role);
        tail_roles_.emplace_back(nb::borrow(role), tail);
        return tail;
    }

    nb::object roman_in_scope() {
        if (expl.roman.is_none()) expl.roman = nb::str("I");
        return expl.roman;
    }

    const bool amending_;
    const nb::object is_amendment_;
    nb::object rs_, tail_;
    std::vector<std::pair<nb::object, nb::object>> roles_;
    std::vector<std::pair<nb::object, bool>> tail_roles_;
    // The values of the last element's tags that no walk state holds.
    nb::object role_, operation_, group_level_;
    // The text an item read with its number from the line before holds
    // while it is classified.
    nb::object numbered_text_;
    // Whether the first text of a roman article is still to come, and the
    // operation its lead-in names.
    bool lead_in_pending_ = false;
    nb::object lead_in_operation_ = nb::none();
    nb::object roman_article_;
    std::optional<Records> records_;
    // The steps known to be the module's own (bits by their place in `steps`),
    // and whether a host's step has run.
    uint32_t own_ = 0;
    bool hosted_ = false;
};

// ---- the host-visible steps: adapters over the classifier --

nb::object or_none(nb::object role) { return role.is_valid() ? role : nb::none(); }

nb::tuple classify_element(nb::handle text, nb::handle hier, nb::handle amend, nb::handle is_amendment, nb::handle expl,
                           nb::handle reached_tail, nb::handle annex) {
    Classifier c(is_amendment);
    c.attach(hier, amend, expl, annex);
    c.reached_tail = truthy(reached_tail);
    Line line(text);
    nb::object role = c.classify(line);
    // A host's context written without the field keeps working; the
    // wrapped-reference test then reads no previous text.
    c.hier.previous_text = nb::borrow(text);
    c.detach();
    return nb::make_tuple(role, nb::bool_(c.reached_tail));
}

nb::object classify_hierarchy_header(nb::handle text, nb::handle hier) {
    Classifier c(nb::bool_(false));
    c.attach(hier, {}, {}, {});
    nb::object role = c.hierarchy_header(Line(text));
    c.detach();
    return or_none(role);
}

nb::object collect_section_title(nb::handle text, nb::handle hier) {
    Classifier c(nb::bool_(false));
    c.attach(hier, {}, {}, {});
    nb::object role = c.section_title(Line(text));
    c.detach();
    return or_none(role);
}

nb::object classify_numeric_article_header(nb::handle article_match, nb::handle hier, nb::handle amend,
                                           nb::handle is_amendment) {
    Classifier c(is_amendment);
    c.attach(hier, amend, {}, {});
    nb::object target = article_match.attr(names::group)(1);
    nb::object role = c.numeric_article_header(target);
    c.detach();
    return role;
}

nb::object classify_article_header(nb::handle text, nb::handle hier, nb::handle amend, nb::handle is_amendment) {
    Classifier c(is_amendment);
    c.attach(hier, amend, {}, {});
    nb::object role = c.article_header(Line(text));
    c.detach();
    return or_none(role);
}

nb::tuple handle_amendment_item(nb::handle text, nb::handle amend) {
    Classifier c(nb::bool_(true));
    c.attach({}, amend, {}, {});
    nb::object role = c.amendment_item(Line(text));
    c.detach();
    return nb::make_tuple(role, nb::bool_(c.reached_tail));
}

nb::object classify_roman_article_in_explanation(nb::handle roman, nb::handle expl) {
    Classifier c(nb::bool_(true));
    c.attach({}, {}, expl, {});
    nb::object role = c.roman_article_in_explanation(roman);
    c.detach();
    return role;
}

nb::object classify_amendment_explanation_element(nb::handle text, nb::handle expl) {
    Classifier c(nb::bool_(true));
    c.attach({}, {}, expl, {});
    nb::object role = c.amendment_explanation(Line(text));
    c.detach();
    return role;
}

nb::object classify_explanation_element(nb::handle text, nb::handle expl, nb::handle is_amendment) {
    Classifier c(is_amendment);
    c.attach({}, {}, expl, {});
    nb::object role = c.explanation(Line(text));
    c.detach();
    return role;
}

// The structural keys, in the order of the tags.
const std::vector<nb::handle> &structural_keys() {
    static const std::vector<nb::handle> keys = {VT_NAME("regulation_structure"),
                                                 VT_NAME("regulation_chapter_number"),
                                                 VT_NAME("regulation_chapter_title"),
                                                 VT_NAME("regulation_part_number"),
                                                 VT_NAME("regulation_part_title"),
                                                 VT_NAME("regulation_paragraph_number"),
                                                 VT_NAME("regulation_paragraph_title"),
                                                 VT_NAME("regulation_subparagraph_number"),
                                                 VT_NAME("regulation_subparagraph_title"),
                                                 VT_NAME("regulation_article_number"),
                                                 VT_NAME("regulation_amendment_item_number"),
                                                 VT_NAME("regulation_amendment_item_inline_body"),
                                                 VT_NAME("regulation_amendment_operation"),
                                                 VT_NAME("regulation_amendment_target"),
                                                 VT_NAME("regulation_amendment_group_level"),
                                                 VT_NAME("regulation_amendment_group_number"),
                                                 VT_NAME("regulation_amendment_group_title"),
                                                 VT_NAME("regulation_amendment_group_parent_chapter_number"),
                                                 VT_NAME("regulation_amendment_group_parent_part_number"),
                                                 VT_NAME("regulation_amendment_group_parent_paragraph_number"),
                                                 VT_NAME("regulation_annex_number"),
                                                 VT_NAME("regulation_point_number"),
                                                 VT_NAME("regulation_decision_clause_number"),
                                                 VT_NAME("regulation_instruction_number")};
    return keys;
}

nb::dict build_structural_tags(nb::handle reg_structure, nb::handle hier, nb::handle amend, nb::handle expl,
                               nb::handle is_amendment, nb::handle annex) {
    Classifier c(is_amendment);
    c.attach(hier, amend, expl, annex);
    StructuralTags tags;
    c.write_tags(reg_structure, tags);
    nb::dict out;
    for (size_t i = 0; i < tags.size(); ++i) out[structural_keys()[i]] = tags[i];
    return out;
}

// ---- decision clauses and presidential instructions --

struct ListFamily {
    const char *number_field, *declaration_pattern, *header_pattern, *header_group, *header_tag;
    bool declaration_searched;
};
const ListFamily kDecision{"clause_number", "DECISION_DECLARATION_RE", "DECISION_CLAUSE_HEADER_RE",
                           "clause_number", "DECISION_CLAUSE_HEADER",  false};
const ListFamily kInstruction{"instruction_number", "INSTRUCTION_DECLARATION_RE", "INSTRUCTION_HEADER_RE",
                              "instruction_number", "INSTRUCTION_HEADER",         true};

nb::tuple classify_list_element(const ListFamily &family, nb::handle text_obj, nb::handle state,
                                nb::handle reached_tail, nb::handle annex) {
    nb::object flag = nb::bool_(truthy(reached_tail));
    if (truthy(annex.attr(names::reached)))
        return nb::make_tuple((truthy(annex.attr(names::is_header)) ? tag(names::annex_header) : tag(names::annex)),
                              flag);
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    if (!truthy(state.attr(names::seen_declaration))) {
        const re::Pattern &p = utils::regulation_pattern(family.declaration_pattern);
        bool found = family.declaration_searched ? p.search(subject).has_value() : p.match(subject).has_value();
        if (found) nb::setattr(state, names::seen_declaration, nb::bool_(true));
    }
    if (truthy(flag)) return nb::make_tuple(tag(names::enactment_tail), nb::bool_(true));
    if (truthy(state.attr(names::seen_declaration))) {
        nb::object m = this_module.attr(VT_NAME("match_ordinal_header_re"))(this_module.attr(family.header_pattern),
                                                                            nb::str(family.header_group), text_obj);
        if (!m.is_none()) {
            nb::object number =
                this_module.attr(names::parse_indonesian_part_number)(m.attr(names::group)(family.header_group));
            if (!number.is_none()) {
                nb::setattr(state, family.number_field, nb::str(number));
                return nb::make_tuple(tag(family.header_tag), flag);
            }
        }
    }
    if (truthy(this_module.attr(names::is_enactment_tail_start)(text_obj)))
        return nb::make_tuple(tag(names::enactment_tail), nb::bool_(true));
    return nb::make_tuple((state.attr(family.number_field).is_none() ? tag(names::front_matter) : tag(names::body)),
                          flag);
}

nb::tuple classify_decision_element(nb::handle text, nb::handle decision, nb::handle reached_tail, nb::handle annex) {
    return classify_list_element(kDecision, text, decision, reached_tail, annex);
}
nb::tuple classify_instruction_element(nb::handle text, nb::handle instruction, nb::handle reached_tail,
                                       nb::handle annex) {
    return classify_list_element(kInstruction, text, instruction, reached_tail, annex);
}

// ---- circular letters --

nb::tuple classify_official_memorandum_element(nb::handle text_obj, nb::handle point, nb::handle reached_tail,
                                               nb::handle annex) {
    nb::object flag = nb::bool_(truthy(reached_tail));
    if (truthy(annex.attr(names::reached)))
        return nb::make_tuple((truthy(annex.attr(names::is_header)) ? tag(names::annex_header) : tag(names::annex)),
                              flag);
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    if (!truthy(point.attr(names::seen_title)) &&
        utils::regulation_pattern("OFFICIAL_MEMORANDUM_TITLE_RE").match(subject))
        nb::setattr(point, names::seen_title, nb::bool_(true));
    if (truthy(flag)) return nb::make_tuple(tag(names::enactment_tail), flag);
    nb::object current = point.attr(names::point_number);
    if (truthy(point.attr(names::seen_title))) {
        if (auto m = utils::regulation_pattern("OFFICIAL_MEMORANDUM_POINT_HEADER_RE").match(subject)) {
            nb::object candidate = nb::int_(str(m->group(1)));
            if (current.is_none() || compare(candidate, nb::int_(current), Py_GT)) {
                nb::setattr(point, names::point_number, nb::str(candidate));
                return nb::make_tuple(tag(names::point_header), flag);
            }
        }
    }
    if (!current.is_none() && utils::regulation_pattern("OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE").match(subject))
        return nb::make_tuple(tag(names::point_header), flag);
    if (truthy(this_module.attr(names::is_enactment_tail_start)(text_obj)) ||
        utils::regulation_pattern("OFFICIAL_MEMORANDUM_CLOSING_RE").match(subject))
        return nb::make_tuple(tag(names::enactment_tail), nb::bool_(true));
    return nb::make_tuple((current.is_none() ? tag(names::front_matter) : tag(names::body)), flag);
}

// The output metadata of a content element: a copy of its own metadata, the
// structural keys, then the document keys. Elements whose own metadata holds
// the same keys in the same order (as the elements of one document do) share
// the layout: a template with every key in place takes the element's own
// values and the structural values that differ from the last element's, and
// is copied (which copies its key table whole), so no element's mapping grows
// key by key. Own metadata that is not a dict, or that holds a structural or
// document key, is built key by key.
class MetadataLayout {
  public:
    explicit MetadataLayout(nb::handle document_metadata) : document_(document_metadata) {}

    nb::dict build(nb::handle own, const StructuralTags &tags) {
        if (!truthy(own)) return from_template(nb::dict(), tags);
        if (is_exact_dict(own)) return from_template(nb::borrow<nb::dict>(own), tags);
        return key_by_key(nb::cast<nb::dict>(builtin("dict")(own)), tags);
    }

  private:
    nb::dict key_by_key(nb::dict meta, const StructuralTags &tags) const {
        for (size_t i = 0; i < tags.size(); ++i) meta[structural_keys()[i]] = tags[i];
        meta.update(document_);
        return meta;
    }

    bool same_keys(const nb::dict &own) const {
        if (static_cast<size_t>(nb::len(own)) != own_keys_.size()) return false;
        size_t i = 0;
        for (auto [key, value] : own) {
            const nb::object &expected = own_keys_[i++];
            if (key.ptr() != expected.ptr() && !equal(key, expected)) return false;
        }
        return true;
    }

    void rebuild(const nb::dict &own) {
        own_keys_.clear();
        for (auto [key, value] : own) own_keys_.push_back(nb::borrow(key));
        template_ = dict_copy(own);
        for (nb::handle key : structural_keys()) template_[key] = nb::none();
        template_.update(document_);
        for (nb::object &value : held_) value = nb::none();
        usable_ = static_cast<size_t>(nb::len(template_)) ==
                  own_keys_.size() + structural_keys().size() + static_cast<size_t>(nb::len(document_));
    }

    nb::dict from_template(const nb::dict &own, const StructuralTags &tags) {
        if (!template_.is_valid() || !same_keys(own)) rebuild(own);
        if (!usable_) return key_by_key(dict_copy(own), tags);
        for (auto [key, value] : own) template_[key] = value;
        for (size_t i = 0; i < tags.size(); ++i) {
            if (tags[i].ptr() == held_[i].ptr()) continue;
            template_[structural_keys()[i]] = tags[i];
            held_[i] = nb::borrow(tags[i]);
        }
        return dict_copy(template_);
    }

    nb::handle document_;
    nb::dict template_ = nb::steal<nb::dict>(nb::handle());
    std::vector<nb::object> own_keys_;
    // The structural values the template holds (None after a rebuild).
    std::array<nb::object, 24> held_;
    bool usable_ = false;
};

void init(nb::module_ &m) {
    m.doc() = "Classification of regulation elements and the structural keys of each tagged element.";
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"ARTICLE_HEADER_PREFIX_RE", "ARTICLE_HEADER_RE", "ARTICLE_ROMAN_RE", "CHAPTER_RE",
                "DOCUMENT_TAIL_STRUCTURES", "PARAGRAPH_RE", "PART_RE", "RegulationStructure", "SUBPARAGRAPH_RE",
                "AMENDMENT_OPERATION_RE", "OPERATION_MAP", "EXPLANATION_AMENDMENT_ITEM_RE", "EXPLANATION_ANGKA_RE",
                "EXPLANATION_ANGKA_PREFIX_RE", "PASAL_DEMI_PASAL_RE", "DECISION_DECLARATION_RE",
                "DECISION_CLAUSE_HEADER_RE", "INSTRUCTION_DECLARATION_RE", "INSTRUCTION_HEADER_RE"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_utils",
               {"is_meaningful_title", "parse_indonesian_part_number", "parse_roman_numeral", "resolve_inline_title",
                "match_ordinal_header_re"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.states",
               {"clear_amendment_item_context", "reset_paragraph", "reset_subparagraph", "stop_title_collection",
                "is_collecting_title", "AmendmentState", "AnnexState", "ExplanationState", "HierarchyContext",
                "DecisionState", "InstructionState", "PointState"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.parser_utils",
               {"num_to_str", "is_enactment_tail_start", "is_tetap_only", "extract_amendment_target",
                "match_amendment_group_header", "extract_amendment_group_subject", "match_explanation_article"});
    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def(
        "build_structural_tags", &build_structural_tags, a("reg_structure"), a("hier"), a("amend"), a("expl"),
        a("is_amendment"), a("annex"),
        nb::sig(
            "def build_structural_tags(reg_structure: RegulationStructure, hier: HierarchyContext, "
            "amend: AmendmentState, expl: ExplanationState, is_amendment: bool, annex: AnnexState) -> dict[str, Any]"),
        "The 24 structural keys of one element of the standard walk, read from its tag and the walk state.");
    m.def("classify_element", &classify_element, a("text"), a("hierarchy"), a("amendment_state"), a("is_amendment"),
          a("explanation"), a("reached_enactment_tail"), a("annex"),
          nb::sig("def classify_element(text: str, hierarchy: HierarchyContext, amendment_state: AmendmentState, "
                  "is_amendment: bool, explanation: ExplanationState, reached_enactment_tail: bool, "
                  "annex: AnnexState) -> tuple[RegulationStructure, bool]"),
          "The structural role of one element of a BAB/Pasal regulation and the enactment-tail flag; the walk "
          "state is updated in place.");
    m.def(
        "classify_official_memorandum_element", &classify_official_memorandum_element, a("text"), a("point"),
        a("reached_enactment_tail"), a("annex"),
        nb::sig("def classify_official_memorandum_element(text: str, point: PointState, reached_enactment_tail: bool, "
                "annex: AnnexState) -> tuple[RegulationStructure, bool]"),
        "The role of one element of a circular letter (numbered points after its title line) and the "
        "enactment-tail flag.");
    m.def("classify_decision_element", &classify_decision_element, a("text"), a("decision"),
          a("reached_enactment_tail"), a("annex"),
          nb::sig("def classify_decision_element(text: str, decision: DecisionState, reached_enactment_tail: bool, "
                  "annex: AnnexState) -> tuple[RegulationStructure, bool]"),
          "The role of one element of a decision (clause list after MEMUTUSKAN) and the enactment-tail flag.");
    m.def("classify_instruction_element", &classify_instruction_element, a("text"), a("instruction"),
          a("reached_enactment_tail"), a("annex"),
          nb::sig("def classify_instruction_element(text: str, instruction: InstructionState, "
                  "reached_enactment_tail: bool, annex: AnnexState) -> tuple[RegulationStructure, bool]"),
          "The role of one element of a presidential instruction (instruction list after menginstruksikan:) and "
          "the enactment-tail flag.");
    m.def("_classify_hierarchy_header", &classify_hierarchy_header, a("text"), a("hierarchy"));
    m.def("_collect_section_title", &collect_section_title, a("text"), a("hierarchy"));
    m.def("_classify_numeric_article_header", &classify_numeric_article_header, a("article_match"), a("hierarchy"),
          a("amendment_state"), a("is_amendment"));
    m.def("_classify_article_header", &classify_article_header, a("text"), a("hierarchy"), a("amendment_state"),
          a("is_amendment"));
    m.def("_handle_amendment_item", &handle_amendment_item, a("text"), a("amendment_state"));
    m.def("_classify_roman_article_in_explanation", &classify_roman_article_in_explanation, a("roman"),
          a("explanation"));
    m.def("_classify_amendment_explanation_element", &classify_amendment_explanation_element, a("text"),
          a("explanation"));
    m.def("_classify_explanation_element", &classify_explanation_element, a("text"), a("explanation"),
          a("is_amendment"));
    for (const ModuleStep &step : steps) step.remember(m);
}

}  // namespace

std::optional<nb::list> standard_walk(nb::handle elements, nb::handle regulation_metadata,
                                      nb::handle document_metadata) {
    Classifier walk(regulation_metadata.attr(VT_NAME("is_amendment")));
    MetadataLayout layout(document_metadata);
    nb::object dict = builtin("dict");
    nb::list result;
    Py_ssize_t content_index = 0;
    for (Py_ssize_t position = 0, n = nb::len(elements); position < n; ++position) {
        nb::object element = item(elements, position);
        // A mapping that is no dict may run a host's code when read.
        if (!is_exact_dict(element)) walk.forget();
        nb::object raw = get_item(element, names::text);
        if (page_boilerplate(raw.is_none() ? nb::object(nb::str("")) : raw)) {
            result.append(page_boilerplate_output(element, document_metadata));
            walk.forget();
            continue;
        }
        // `raw.strip()` of a text that is not empty, else "".
        nb::object text = truthy(raw) ? strip_of(raw) : nb::object(nb::str(""));
        // Text that is no str takes the general walk, which reads it as it can.
        if (!is_str(text)) return std::nullopt;
        StructuralTags tags;
        walk.tag(content_index++, text, tags);
        nb::object own = get_item(element, names::metadata);
        nb::dict meta = layout.build(own, tags);
        if (!own.is_none() && !is_exact_dict(own)) walk.forget();
        nb::dict out = is_exact_dict(element) ? dict_copy(element) : nb::cast<nb::dict>(dict(element));
        out[names::metadata.handle()] = meta;
        result.append(out);
    }
    return result;
}
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
