// The record every regulation grouper produces (`ArticleGroup`), the roles at
// which an article walk ends, and the small readers over a group's element
// list that chunk assembly uses: joined text, first page, layout positions,
// the closing-article test, and clause extraction with the merge of a clause
// that a page break cut in two.
#include <optional>
#include <string>
#include <vector>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/chunker/id_regulation/grouper/clause_markers.hpp"
#include "vorn_tavrine/chunker/id_regulation/grouper/grouping.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::chunker::id_regulation::grouper {
namespace {

// Defines the group record and the functions that read a group's element list or its joined text.
// The list readers skip elements that lack what they look for. Clause extraction cuts the text at
// its opening markers, then hands the clauses to the merge step, which asks the stub test whether
// a clause breaks off and folds it into its successor. These helper steps are fetched from the
// module at call time, so a replacement set there takes effect. init publishes the stop roles and
// the logger that the groupers use.
constexpr const char *kModule = "vorn_tavrine.chunker.id_regulation.grouper.utils";
const ModuleHandle this_module{kModule};

// The chunker's accumulate_group_subchunks counts this separator as 2 characters, so a change of
// its length has to be made there too.
constexpr const char *kJoinSeparator = grouping::element_join_separator;
// Three dots make a continuation mark even without blanks between them; one or two need a blank
// before the last one.
constexpr Py_ssize_t kMinDotsForEllipsisMarker = 3;
constexpr Py_ssize_t kMinLenForSpacedPeriodMarker = 2;
constexpr Py_UCS4 kEllipsis = 0x2026;

namespace names {
const Name text{"text"}, metadata{"metadata"}, page_number{"page_number"}, coordinates{"coordinates"},
    clause_number{"clause_number"}, strip{"strip"}, rstrip{"rstrip"}, startswith{"startswith"};
}  // namespace names

// The element's metadata mapping; absent or null reads as an empty mapping.
nb::object metadata_of(nb::handle element) {
    nb::object meta = get_item(element, names::metadata);
    return truthy(meta) ? meta : nb::object(nb::dict());
}

// A missing, null or empty text reads as ""; a value that is not a string is converted with str().
nb::str text_of(nb::handle element) {
    nb::object text = get_item(element, names::text);
    return truthy(text) ? nb::str(text) : nb::str("");
}

// Strips before testing, so the texts "A ", "  " and "B" give "A\n\nB" with no doubled separator
// for the blank one. No elements give "".
nb::str join_text(nb::handle elements) {
    nb::list kept;
    for (nb::handle element : elements) {
        nb::object stripped = text_of(element).attr(names::strip)();
        if (truthy(stripped)) kept.append(stripped);
    }
    return nb::str(nb::str(kJoinSeparator).attr("join")(kept));
}

nb::object page_of(nb::handle elements) {
    for (nb::handle element : elements) {
        nb::object page = get_item(metadata_of(element), names::page_number);
        // Tested against null and not for truth, so a page number of 0 is returned too.
        if (!page.is_none()) return page;
    }
    return nb::none();
}

nb::list positions_of(nb::handle elements) {
    nb::list positions;
    for (nb::handle element : elements) {
        nb::object meta = metadata_of(element);
        nb::object coordinates = get_item(meta, names::coordinates), page = get_item(meta, names::page_number);
        // Either value alone gives no entry, so the result can be shorter than the element list
        // and must not be matched to it by index.
        if (coordinates.is_none() || page.is_none()) continue;
        nb::dict entry;
        entry[names::coordinates.handle()] = coordinates;
        entry[names::page_number.handle()] = page;
        positions.append(entry);
    }
    return positions;
}

// Expects the whole joined text of a group, as the chunker's section type step passes it.
nb::str detect_article_section_type(nb::handle article_text) {
    std::string text = to_utf8(article_text);
    re::Subject subject(text);
    return nb::str(utils::regulation_pattern("CLOSING_START_RE").search(subject) ? "closing" : "body");
}

// Space and tab only; other white space, such as a no-break space, ends the backward scan.
bool is_blank_char(Py_UCS4 c) { return c == ' ' || c == '\t'; }

// The index at which the trailing continuation mark of a clause's first line
// begins: an ellipsis character, a run of three or more dots (blanks between
// and before them belong to it), or a period set off by blanks. One backward
// scan of plain character tests.
nb::object find_stub_ending_start(nb::handle first_line) {
    // Trailing white space has to go first, since the tests below look at the last character.
    nb::object line = nb::str(first_line).attr(names::rstrip)();
    PyObject *s = line.ptr();
    Py_ssize_t n = PyUnicode_GetLength(s);
    if (n == 0) return nb::none();
    Py_UCS4 last = PyUnicode_ReadChar(s, n - 1);
    // Blanks before the ellipsis are not counted in here; the caller strips them from the prefix.
    if (last == kEllipsis) return nb::int_(n - 1);
    if (last != '.') return nb::none();
    Py_ssize_t cursor = n - 1, dots = 0;
    // Walks left over dots and blanks and stops on the last character of the real text, or at -1
    // when the line is nothing but the mark. The mark then begins at cursor + 1, which is 0 for
    // "...".
    while (cursor >= 0) {
        Py_UCS4 c = PyUnicode_ReadChar(s, cursor);
        if (c != '.' && !is_blank_char(c)) break;
        if (c == '.') ++dots;
        --cursor;
    }
    if (dots >= kMinDotsForEllipsisMarker) return nb::int_(cursor + 1);
    // Reached with one or two dots. The length test comes first because a lone "." has no
    // character before it to read.
    if (n >= kMinLenForSpacedPeriodMarker && is_blank_char(PyUnicode_ReadChar(s, n - 2))) {
        Py_ssize_t index = n - kMinLenForSpacedPeriodMarker;
        while (index > 0 && is_blank_char(PyUnicode_ReadChar(s, index - 1))) --index;
        return nb::int_(index);
    }
    return nb::none();
}

// The clause record, built in place while its class is the module's own.
const record::Builder clause_class{this_module, "ClauseData"};

// Looks at neighbours in pairs: two clauses are joined when their numbers are equal and the first
// line of the earlier one ends in a continuation mark. A last clause, or one with a different
// number after it, passes through as the same object.
nb::list merge_stub_clauses(nb::handle clauses) {
    nb::list input = to_list(clauses), result;
    Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(input)), index = 0;
    while (index < n) {
        nb::object current = input[index];
        if (index + 1 < n) {
            nb::object next = input[index + 1];
            if (equal(current.attr(names::clause_number), next.attr(names::clause_number))) {
                nb::str text(current.attr(names::text));
                // Only the first line of the stub is tested, and only that line goes into the
                // merged text.
                nb::object first_line = text.attr("split")("\n", 1)[0].attr(names::rstrip)();
                nb::object mark = this_module.attr("_find_stub_ending_start")(first_line);
                if (!mark.is_none()) {
                    // For "Setiap orang . . ." the mark begins at 12, which leaves the prefix
                    // "Setiap orang".
                    nb::object prefix = slice(first_line, 0, nb::cast<Py_ssize_t>(mark)).attr(names::rstrip)();
                    nb::object continuation = next.attr(names::text);
                    nb::object merged;
                    // When the next clause repeats the prefix, as in "Setiap orang wajib", it is
                    // already whole and is taken alone, or the words would appear twice. A next
                    // clause "wajib lapor" is joined to "Setiap orang wajib lapor". A stub that is
                    // nothing but the mark adds no words.
                    if (!truthy(prefix) || truthy(continuation.attr(names::startswith)(prefix)))
                        merged = continuation;
                    else
                        merged = (prefix + nb::str(" ") + continuation).attr(names::strip)();
                    result.append(clause_class.make(
                        {{names::clause_number, current.attr(names::clause_number)}, {names::text, merged}}));
                    // Steps past both clauses; the merged one is not compared with a third of the
                    // same number.
                    index += 2;
                    continue;
                }
            }
        }
        result.append(current);
        ++index;
    }
    return result;
}

// Text ahead of the first marker belongs to no clause, and a text without markers gives an empty
// list.
nb::list extract_clauses(nb::handle article_text) {
    std::string text = to_utf8(article_text);
    re::Subject subject(text);
    std::vector<clause_markers::Marker> markers = clause_markers::opening(subject);
    nb::list clauses;
    // The empty list still goes through the merge step, so a replaced step sees this case as well.
    if (markers.empty()) return nb::cast<nb::list>(this_module.attr("_merge_stub_clauses")(clauses));
    const record::Builder::Run clause_data = clause_class.run();
    for (size_t i = 0; i < markers.size(); ++i) {
        size_t body_start = markers[i].end;
        // A body ends where the text before the next marker ends, and the last one runs to the end
        // of the text. These are byte offsets, so the cut is made on the UTF-8 string before it
        // becomes a Python string.
        size_t body_end = i + 1 < markers.size() ? markers[i + 1].before_end : text.size();
        nb::object body = str(std::string_view(text).substr(body_start, body_end - body_start)).attr(names::strip)();
        // Markers with nothing behind them are dropped before the merge, so they cannot stand
        // between a stub and its continuation.
        if (!truthy(body)) continue;
        nb::object number = str(clause_markers::marker_number(markers[i].marker));
        clauses.append(clause_data.make({{names::clause_number, number}, {names::text, body}}));
    }
    return nb::cast<nb::list>(this_module.attr("_merge_stub_clauses")(clauses));
}

void init(nb::module_ &m) {
    m.doc() =
        "Article groups and the readers over their elements: joined text, page, positions, section type, clauses.";
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"RegulationStructure", "CLOSING_START_RE", "CLAUSE_SPLIT_RE"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.models", {"ClauseData"});
    log::bind_logger_manager(m);
    // The warnings in grouping.hpp import "logger" from this module by name, so the attribute must
    // keep it.
    m.attr("logger") = log::get_logger(m, kModule);
    // A copy for Python readers: join_text uses the C++ constant, so rebinding this attribute does
    // not change how texts are joined.
    m.attr("ELEMENT_JOIN_SEPARATOR") = kJoinSeparator;
    nb::object rs = m.attr("RegulationStructure");
    nb::list stop;
    for (const char *member : {"EXPLANATION", "EXPLANATION_ARTICLE_HEADER", "EXPLANATION_AMENDMENT_ITEM",
                               "EXPLANATION_BODY", "ENACTMENT_TAIL", "ANNEX_HEADER", "ANNEX"})
        stop.append(rs.attr(member));
    // The standard grouper binds this same set and ends its article walk at the first element
    // whose role is in it.
    m.attr("_STOP_TAGS") = builtin("frozenset")(stop);
    nb::list ws;
    ws.append(" ");
    ws.append("\t");
    // This and the two numbers below mirror the C++ constants; the stub scan does not read them
    // back.
    m.attr("_STUB_WHITESPACE") = builtin("frozenset")(ws);
    m.attr("_MIN_DOTS_FOR_ELLIPSIS_MARKER") = kMinDotsForEllipsisMarker;
    m.attr("_MIN_LEN_FOR_SPACED_PERIOD_MARKER") = kMinLenForSpacedPeriodMarker;

    nb::object s = nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::object os = import_attr("typing", "Optional")[s], none = nb::none();
    nb::object any = import_attr("typing", "Any"), alias = import_attr("types", "GenericAlias");
    nb::object mapping = alias(builtin("dict"), nb::make_tuple(s, any));
    ClassBuilder b(m, "ArticleGroup");
    b.doc("The elements of one article, amendment item, explanation part or annex, with its labels.");
    // The declared order is a contract with grouping::group_fields, which fills the article
    // number, the eight hierarchy fields and the elements by position. These ten have no default,
    // so they must precede the three that do.
    for (const char *name : {"article_number", "chapter_number", "chapter_title", "part_number", "part_title",
                             "paragraph_number", "paragraph_title", "subparagraph_number", "subparagraph_title"})
        b.field(name, os);
    b.field("elements", alias(builtin("list"), nb::make_tuple(mapping)));
    b.field("amendment_extras", import_attr("typing", "Optional")[mapping], none);
    b.field("section_type", os, none);
    b.field("annex_number", os, none);
    // The result can be ignored because dataclass, used without slots, adds its methods to the
    // class it is given.
    import_attr("dataclasses", "dataclass")(b.build());

    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("join_text", &join_text, a("elements"),
          nb::sig("def join_text(elements: list[dict[str, typing.Any]]) -> str"),
          "The stripped texts of the elements, blank ones skipped, joined with ELEMENT_JOIN_SEPARATOR.");
    m.def("page_of", &page_of, a("elements"),
          nb::sig("def page_of(elements: list[dict[str, typing.Any]]) -> int | None"),
          "The first page number stored on the elements, or None.");
    m.def("positions_of", &positions_of, a("elements"),
          nb::sig("def positions_of(elements: list[dict[str, typing.Any]]) -> list[dict[str, typing.Any]]"),
          "One {\"coordinates\", \"page_number\"} entry per element that carries both.");
    m.def("detect_article_section_type", &detect_article_section_type, a("article_text"),
          nb::sig("def detect_article_section_type(article_text: str) -> str"),
          "\"closing\" when the text begins with the closing formula of an enactment, else \"body\".");
    m.def("extract_clauses", &extract_clauses, a("article_text"),
          nb::sig("def extract_clauses(article_text: str) -> list[ClauseData]"),
          "The numbered clauses of an article text in text order, a clause cut by a page break joined again.");
    m.def("_merge_stub_clauses", &merge_stub_clauses, a("clauses"),
          nb::sig("def _merge_stub_clauses(clauses: list[ClauseData]) -> list[ClauseData]"),
          "Folds a clause stub ending in a continuation mark into the next clause of the same number.");
    m.def("_find_stub_ending_start", &find_stub_ending_start, a("first_line"),
          nb::sig("def _find_stub_ending_start(first_line: str) -> int | None"),
          "The index where the trailing continuation mark of the line begins, or None.");
    // Comes after ClauseData is bound above, because the builder looks the class up on this
    // module.
    clause_class.remember(m);
}

}  // namespace
}  // namespace vt::chunker::id_regulation::grouper

VT_MODULE(vt::chunker::id_regulation::grouper::kModule, vt::chunker::id_regulation::grouper::init);
