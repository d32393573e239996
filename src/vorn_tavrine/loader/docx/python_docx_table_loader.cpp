// `PythonDOCXTableLoader`: in a loader chain after another DOCX loader, gives
// each earlier table element the python-docx reading of the same table. The
// tables are matched by their counted, stripped, non-empty cell texts; a
// python-docx table replaces at most one earlier table. Without earlier
// elements it returns the python-docx tables of more than one column.
#include "core/function.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::docx {
namespace {

// Pairs two readings of the same DOCX file by cell text and copies the second reading into
// elements that already exist. `load` reads the source again through `PythonDOCXLoader`, narrows
// the result to candidates, then goes through the earlier records in order. For a table record,
// `find_matching_merged_table` counts the cell texts on both sides and compares the counts. The
// candidate list is the shared state: it shrinks with each match, so the order of the earlier
// records decides which table goes where.
constexpr const char *kModule = "vorn_tavrine.loader.docx.python_docx_table_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name text{"text"}, structure{"structure"}, metadata{"metadata"}, raw_table{"raw_table"},
    original_source{"original_source"};
}  // namespace names

const Step filter_table_elements_step{"_filter_table_elements"};
const Step get_table_content_count_step{"_get_table_content_count"};
const Step is_table_match_step{"_is_table_match"};
const Step find_matching_merged_table_step{"_find_matching_merged_table"};

// Goes through the metadata's dump rather than an attribute, so metadata without a `raw_table` key
// gives an empty grid instead of an error.
nb::object raw_table_of(nb::handle element) {
    return get_item(element.attr(names::metadata).attr("model_dump")(), names::raw_table, nb::list());
}

bool is_table(nb::handle element) { return equal(element.attr(names::structure), nb::str(model::structure::TABLE)); }

nb::list filter_table_elements(nb::handle, nb::handle elements) {
    nb::list out;
    for (nb::handle element : elements) {
        if (!is_table(element)) continue;
        nb::object raw = raw_table_of(element);
        // Only the first row is measured, so later, wider rows do not save a table. The length
        // test comes first because an empty grid has no row 0.
        if (nb::len(raw) > 0 && nb::len(item(raw, 0)) > 1) out.append(element);
    }
    return out;
}

// Positions are dropped on purpose of the comparison: [["A ", "B"], ["A", " "]] gives {"A": 2,
// "B": 1}, whatever the layout of the rows.
nb::dict get_table_content_count(nb::handle, nb::handle raw_table) {
    nb::dict counts;
    for (nb::handle row : raw_table)
        for (nb::handle cell : row) {
            nb::object text = cell.attr("strip")();
            if (!truthy(text)) continue;
            nb::object seen = get_item(counts, text, nb::int_(0));
            counts[text] = nb::int_(nb::cast<long long>(seen) + 1);
        }
    return counts;
}

bool is_table_match(nb::handle, nb::handle table, nb::handle merged_table) {
    // With equally many distinct texts, finding each text of `table` in `merged_table` proves that
    // both hold the same set, so no lookup the other way is needed.
    if (nb::len(table) != nb::len(merged_table)) return false;
    for (auto [text, count] : nb::borrow<nb::dict>(table)) {
        if (!contains(merged_table, text)) return false;
        // The test is one-sided: a count of 1 matches a candidate's 2, as when a merged cell is
        // repeated there, but 2 does not match 1.
        if (compare(count, subscript(merged_table, text), Py_GT)) return false;
    }
    return true;
}

// Candidates are tried in list order and their counts are made afresh on each call, so the first
// match wins even if a later one has closer counts.
nb::object find_matching_merged_table(nb::handle self, nb::handle table, nb::handle merged_table) {
    nb::object counts = get_table_content_count_step.call(self, raw_table_of(table));
    for (nb::handle candidate : merged_table) {
        nb::object candidate_counts = get_table_content_count_step.call(self, raw_table_of(candidate));
        if (truthy(is_table_match_step.call(self, counts, candidate_counts))) return nb::borrow(candidate);
    }
    return nb::none();
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::object reader = this_module.attr("PythonDOCXLoader")();
    nb::object recorded = metadata_source(source, kwargs);
    // The reader gets the recorded source because its metadata later replaces that of the earlier
    // elements.
    nb::object read = reader.attr("load")(source, nb::arg("original_source") = recorded);
    nb::object element_class = this_module.attr("Element");
    nb::list candidates = nb::borrow<nb::list>(
        to_list(filter_table_elements_step.call(self, element_class.attr("from_list_dict")(read))));
    if (loaded_elements.is_none() || !truthy(loaded_elements))
        return nb::borrow<nb::list>(element_class.attr("to_list_dict")(candidates));
    nb::object records = element_class.attr("from_list_dict")(loaded_elements);
    for (nb::handle record : records) {
        // Other elements stay in `records` untouched, so the output keeps the length and order of
        // the input.
        if (!is_table(record)) continue;
        nb::object match = find_matching_merged_table_step.call(self, record, candidates);
        if (match.is_none()) continue;
        nb::setattr(record, names::text, match.attr(names::text));
        // The whole metadata is exchanged, so nothing of the earlier element's own metadata
        // remains. The copy gives the record a metadata object apart from the candidate's.
        nb::setattr(record, names::metadata, match.attr(names::metadata).attr("model_copy")());
        // Without the removal, two identical tables would both be paired with the first candidate,
        // and the second one would never be used.
        candidates.attr("remove")(match);
    }
    return nb::borrow<nb::list>(element_class.attr("to_list_dict")(records));
}

// `load` looks up `PythonDOCXLoader` and `Element` on this module at each call, so both names have
// to be set here.
void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    m.attr("PythonDOCXLoader") = import_attr("vorn_tavrine.loader.docx.python_docx_loader", "PythonDOCXLoader");
    m.attr("Element") = model::element_class();
    m.attr("TABLE") = model::structure::TABLE;

    nb::object cls =
        ClassBuilder(m, "PythonDOCXTableLoader")
            .base(base)
            .doc("Gives the table elements of an earlier DOCX loader the python-docx reading of the same tables.")
            .method("load",
                    load_method(
                        &load,
                        "Replaces the text and metadata of each earlier table element by those of the matching "
                        "python-docx table; without earlier elements, returns the python-docx tables.\n\n"
                        "Options (keyword arguments): ``original_source`` (default None): the source recorded in the "
                        "metadata, when given and not empty."))
            .def("_filter_table_elements", &filter_table_elements,
                 nb::sig("def _filter_table_elements(self, elements: list[Element]) -> list[Element]"),
                 nb::arg("elements"), "The table elements whose first row holds more than one cell.")
            .def("_get_table_content_count", &get_table_content_count,
                 nb::sig("def _get_table_content_count(self, raw_table: list[list[str]]) -> dict[str, int]"),
                 nb::arg("raw_table"), "How many cells hold each stripped, non-empty cell text.")
            .def("_is_table_match", &is_table_match,
                 nb::sig("def _is_table_match(self, table: dict[str, int], merged_table: dict[str, int]) -> bool"),
                 nb::arg("table"), nb::arg("merged_table"),
                 "Whether both counts hold the same texts and none occurs more often in `table`.")
            .def("_find_matching_merged_table", &find_matching_merged_table,
                 nb::sig("def _find_matching_merged_table(self, table: Element, merged_table: list[Element]) "
                         "-> Element | None"),
                 nb::arg("table"), nb::arg("merged_table"), "The first candidate that matches `table`, or None.")
            .build();
    // The steps are given the finished class, so these calls have to follow `build()`.
    filter_table_elements_step.remember(cls);
    get_table_content_count_step.remember(cls);
    is_table_match_step.remember(cls);
    find_matching_merged_table_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::docx

VT_MODULE(vt::loader::docx::kModule, vt::loader::docx::init);
