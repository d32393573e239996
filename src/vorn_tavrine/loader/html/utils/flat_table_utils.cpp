// `FlatTableUtils`: the flat HTML loader's table rows (row elements holding
// their cell elements) become dense grids with the spans expanded, typed
// header, body and footer rows, cut into one table per run of header rows.
#include "vorn_tavrine/loader/html/utils/flat_table_utils.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/element_records.hpp"
#include "vorn_tavrine/loader/html/utils/span_values.hpp"
#include "vorn_tavrine/loader/html/utils/table_grid.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::loader::html::utils {
namespace {

// VT_MODULE at the end of the file is given the same name, and the two have to stay equal for
// this_module to reach the module defined here.
constexpr const char *kModule = "vorn_tavrine.loader.html.utils.flat_table_utils";

const ModuleHandle this_module{kModule};

namespace names {
const Name row_item{"row_item"}, html_tags{"html_tags"}, text{"text"}, insert{"insert"}, deepcopy{"deepcopy"},
    colcount{"colcount"}, rowspans{"rowspans"}, rowspan{"rowspan"}, colspan{"colspan"};
}  // namespace names

// The steps that the builder calls through `self`; while one is the class's
// own, C++ runs it directly.
const Step extract_table_step{"_extract_table"}, create_placeholder_step{"_create_table_placeholder"},
    update_col_count_step{"_update_col_count"}, populate_table_step{"_populate_table"},
    populate_cell_step{"_populate_table_cell"}, row_types_step{"_extract_table_row_type"},
    parse_data_step{"_parse_table_data"};
// generate_tables runs its direct path only when all seven of these are the class's own. A new
// step called through `self` belongs in this list, because both the ownership checks and the
// remember loop in init walk it.
const Step *const kSteps[] = {&extract_table_step,  &create_placeholder_step, &update_col_count_step,
                              &populate_table_step, &populate_cell_step,      &row_types_step,
                              &parse_data_step};
// The entries the flat merger calls by name.
const Step generate_tables_step{"generate_tables"}, filter_table_step{"filter_table"},
    find_media_step{"find_and_update_table_media"};
// These are not part of the check in generate_tables, which never calls them; only
// flat_table_steps_are_own looks at them, for a caller that wants to know about the whole class.
const Step *const kEntries[] = {&generate_tables_step, &filter_table_step, &find_media_step};
// deepcopy is a module attribute and not a method, so it is checked against the module and needs
// no `self`.
const ModuleStep deepcopy_step{this_module, "deepcopy"};

// The row's `row_item` list; an absent key fails as reading the field does.
nb::list row_cells(nb::handle row) {
    nb::object metadata = element_metadata(row);
    nb::object cells = record::get(metadata, names::row_item);
    if (!cells.is_valid()) cells = metadata.attr(names::row_item);
    return as_list(cells);
}

// A cell without the key covers one row or column. A stored value is left to span_from_value,
// which gets the cap for that direction.
int64_t span_of(nb::handle cell, const Name &name, int64_t cap) {
    nb::object value = record::get(element_metadata(cell), name);
    if (!value.is_valid()) return 1;
    return span_from_value(value, cap);
}

int64_t rowspan_of(nb::handle cell) { return span_of(cell, names::rowspan, kMaxRowspan); }
int64_t colspan_of(nb::handle cell) { return span_of(cell, names::colspan, kMaxColspan); }

// Missing tags read as a fresh empty list that is not written back, unlike stored_tags_of, so
// typing the rows leaves their records unchanged.
nb::object tags_of(nb::handle element) {
    return record::get_or(element_metadata(element), names::html_tags, nb::list());
}

// The row elements as the grid core reads them.
struct RowElements {
    // A handle owns no reference, so whoever builds a RowElements must keep the row list alive for
    // as long as the grid code uses it.
    nb::handle content;
    nb::list rows() const { return as_list(content); }
    nb::list cells(nb::handle row) const { return row_cells(row); }
    int64_t rowspan(nb::handle cell) const { return rowspan_of(cell); }
    int64_t colspan(nb::handle cell) const { return colspan_of(cell); }
    nb::object value(nb::handle cell) const { return cell.attr(names::text); }
    int64_t width_cap() const { return grid::kNoWidthCap; }
};

// ------------------------------------------------------------- the sizing --

void update_col_count(nb::handle self, nb::handle row_cells, nb::handle prev_rowspans) {
    // The row's cells come in as an argument, so the adapter gets a null handle and its rows()
    // must not be called on this path. Of the earlier row spans only their number is passed on.
    grid::update_col_count(self, RowElements{nb::handle()}, as_list(row_cells),
                           static_cast<Py_ssize_t>(nb::len(prev_rowspans)));
}

// Sizing gets the step object along with `self`, so a replaced `_update_col_count` can be told
// from the class's own.
nb::list create_table_placeholder(nb::handle self, nb::handle table_content) {
    return grid::size_grid(self, RowElements{table_content}, update_col_count_step);
}

// ------------------------------------------------------------ the filling --

void populate_table_cell(nb::handle self, nb::handle table, nb::handle value, int64_t row, int64_t col, int64_t rowspan,
                         int64_t colspan) {
    grid::populate_cell(self, table, value, row, col, rowspan, colspan, grid::kNoWidthCap);
}

// Filling works on the grid that sizing returned and reads the same rows again, so the rows must
// not change between the two passes.
nb::object populate_table(nb::handle self, nb::handle empty_table, nb::handle table_content) {
    return grid::fill_grid(self, empty_table, RowElements{table_content}, populate_cell_step,
                           "Error in _populate_table: ");
}

nb::object extract_table_impl(nb::handle self, nb::handle table_content) {
    // The column count lives on `self` and outlasts a call. Without this reset, the count of an
    // earlier table would still be there when sizing starts.
    grid::set_colcount(self, 0);
    nb::object placeholder = create_placeholder_step.is_own(self)
                                 ? nb::object(create_table_placeholder(self, table_content))
                                 : create_placeholder_step.call(self, table_content);
    // Each of the two steps is checked separately: a subclass that replaces only one of them still
    // gets the direct C++ call for the other.
    return populate_table_step.is_own(self) ? populate_table(self, placeholder, table_content)
                                            : populate_table_step.call(self, placeholder, table_content);
}

// ------------------------------------------------------------- row typing --

nb::list extract_table_row_type(nb::handle, nb::handle table_content) {
    // A row label in the first column leaves a body row.
    return table_row_types(
        table_content, [](nb::handle element) { return tags_of(element); },
        [](nb::handle row) { return as_list(record::get_or(element_metadata(row), names::row_item, nb::list())); });
}

// ------------------------------------------------------------- splitting --

nb::list parse_table_data(nb::handle, nb::handle source_table, nb::handle table_row_types) {
    nb::list table_data, header_rows, body_rows, footer_rows;
    // A table has to begin with a header row. When the first row is of another type, one is made
    // up as wide as that row: a width of 3 gives "Data 1", "Data 2" and "Data 3". The type list
    // must have at least one entry.
    if (!equal(item(table_row_types, 0), nb::str("header"))) {
        nb::object first = item(source_table, 0);
        const size_t width = nb::len(first);
        nb::list generated;
        for (size_t i = 1; i <= width; ++i) generated.append(vt::str(cat("Data ", std::to_string(i))));
        // Both lists grow at the front together, so index i still names the same row in each. The
        // insertion changes the caller's own lists, and it has to come before `types` is read from
        // table_row_types below.
        table_row_types.attr(names::insert)(0, "header");
        source_table.attr(names::insert)(0, generated);
    }
    // Closes the current table and starts empty lists for the next. Rows leave in the order
    // header, body, footer whatever their source order: header, footer, body in the source comes
    // out as header, body, footer.
    auto append_table = [&] {
        nb::list table;
        for (nb::handle r : header_rows) table.append(r);
        for (nb::handle r : body_rows) table.append(r);
        for (nb::handle r : footer_rows) table.append(r);
        table_data.append(table);
        header_rows = nb::list();
        body_rows = nb::list();
        footer_rows = nb::list();
    };
    // Keeps header_rows at one row at most. The first header row is stored as it is, and each
    // later one is joined to it cell by cell: A, B followed by C, D gives two cells, A over C and
    // B over D, parted by a newline.
    auto append_header = [&](nb::handle row) {
        if (nb::len(header_rows) == 0) {
            header_rows.append(row);
            return;
        }
        nb::object upper = header_rows[0];
        // The shorter row sets the length, so neither index can run past the end of its row.
        const size_t n = std::min(nb::len(upper), nb::len(row));
        nb::list merged;
        nb::str newline("\n");
        for (size_t j = 0; j < n; ++j) {
            nb::object u = item(upper, static_cast<Py_ssize_t>(j));
            nb::object l = item(row, static_cast<Py_ssize_t>(j));
            merged.append(u + newline + l);
        }
        // The merged cells go into a new list that takes the old one's place, so the source
        // table's own header row keeps its texts.
        header_rows[0] = merged;
    };
    nb::list types = as_list(table_row_types);
    const Py_ssize_t n = static_cast<Py_ssize_t>(types.size());
    // The type list drives the loop, so source_table needs a row for each type.
    for (Py_ssize_t idx = 0; idx < n; ++idx) {
        nb::object type = types[static_cast<size_t>(idx)];
        nb::object row = item(source_table, idx);
        if (equal(type, nb::str("header"))) {
            // A header row after a row of another type opens a new table, while one right after a
            // header joins it. The types header, body, header, header, body give two tables: rows
            // 0 and 1, then rows 2 to 4 with their two headers merged into one. Row 0 has no row
            // before it, hence the index test.
            if (idx > 0 && !equal(types[static_cast<size_t>(idx - 1)], nb::str("header"))) append_table();
            append_header(row);
        } else if (equal(type, nb::str("footer"))) {
            footer_rows.append(row);
        } else {
            // A type that is neither header nor footer counts as body.
            body_rows.append(row);
        }
    }
    // The loop closes a table only when a later header appears, so the last one is still open
    // here.
    append_table();
    return table_data;
}

// ------------------------------------------------------------ the entries --

nb::list generate_tables(nb::handle self, nb::handle content) {
    try {
        // The steps read the rows and never change them, so when the class's
        // own steps run, the rows need no protective copy.
        bool own = true;
        // The check runs on each call because it depends on this `self`: one replaced step is
        // enough to send the whole table through the Python-level calls below.
        for (const Step *step : kSteps) own = own && step->is_own(self);
        if (own) {
            nb::list rows = as_list(content);
            nb::object grid = extract_table_impl(self, rows);
            nb::list types = extract_table_row_type(self, rows);
            // The header that may be inserted here goes into the grid and the type list made just
            // above, not into the caller's row elements.
            return parse_table_data(self, grid, types);
        }
        // A replaced step may change the rows it is given. It gets a copy, so the caller's
        // elements stay as they were, and both steps below share that copy.
        nb::object copy = this_module.get().attr(names::deepcopy)(content);
        nb::object grid = extract_table_step.call(self, copy);
        nb::object types = row_types_step.call(self, copy);
        return nb::borrow<nb::list>(parse_data_step.call(self, grid, types));
    } catch (nb::python_error &e) {
        // Errors that do not count as ordinary go on to the caller; the others end in one printed
        // line and an empty list, so a bad table does not stop the page.
        if (!is_ordinary_error(e)) throw;
        print_line(cat("Error in generate_elements: ", error_text(e)));
        return nb::list();
    }
}

// The elements as the row and media entries read them: `Element` records,
// read as the flat merger reads them, copied by the module's `deepcopy`.
struct Records : ElementRecords {
    // The function is looked up in the module at each call, so a replacement set there takes
    // effect.
    nb::object copy(nb::handle e) { return this_module.get().attr(names::deepcopy)(e); }
};

// The split itself is shared template code; this entry only supplies the record access and returns
// its two lists as a Python tuple.
nb::tuple filter_table(nb::handle, nb::handle table_content) {
    Records records;
    auto [rows, others] = split_table_rows(records, table_content);
    return nb::make_tuple(rows, others);
}

nb::tuple find_and_update_table_media(nb::handle, nb::handle table_element, nb::handle elements) {
    Records records;
    auto [updated, images] = table_images(records, nb::borrow(table_element), elements);
    return nb::make_tuple(updated, images);
}

}  // namespace

// True only when the seven steps, the three entries and the module's deepcopy are all unreplaced.
// One replaced name makes it false, even one that generate_tables would not use itself.
bool flat_table_steps_are_own(nb::handle self) {
    for (const Step *step : kSteps)
        if (!step->is_own(self)) return false;
    for (const Step *step : kEntries)
        if (!step->is_own(self)) return false;
    return deepcopy_step.is_own();
}

// These hand out the very step objects that init has remembered; a second Step made elsewhere
// under the same name would not have been through that.
const Step &flat_update_col_count_step() { return update_col_count_step; }
const Step &flat_populate_cell_step() { return populate_cell_step; }

// A null `self` is enough because parse_table_data never reads it. The in-place header insertion
// applies here too, so the caller's two lists may each come back one entry longer.
nb::list flat_parse_table_data(nb::handle source_table, nb::handle table_row_types) {
    return parse_table_data(nb::handle(), source_table, table_row_types);
}

namespace {

// The order matters: deepcopy must be bound before deepcopy_step remembers it, and the class must
// be built before its steps can be remembered from it.
void init(nb::module_ &m) {
    vt::bind_names(m, "copy", {"deepcopy"});
    m.attr("Element") = vt::model::element_class();
    vt::bind_names(m, "vorn_tavrine.utils.html_constants", {"HTMLTags", "ItemDataKeys", "TableConstants"});

    nb::object cls =
        vt::ClassBuilder(m, "FlatTableUtils")
            .doc(
                "Turns the row elements of one HTML table into dense grids of cell texts, one per run of header "
                "rows, each starting with exactly one header row. One instance serves one table at a time.")
            .def(
                "__init__",
                [](nb::handle self) {
                    // The grid steps share these two attributes through `self`, which is why one
                    // instance cannot work on two tables at once.
                    nb::setattr(self, names::colcount, nb::int_(0));
                    nb::setattr(self, names::rowspans, nb::dict());
                },
                nb::sig("def __init__(self) -> None"), "Starts with no columns and no open row spans.")
            .def("generate_tables", &generate_tables, nb::arg("content"),
                 nb::sig("def generate_tables(self, content: list[Element]) -> list[list[list[str]]]"),
                 "The tables of the row elements; an error prints one line and gives [].")
            .def("filter_table", &filter_table, nb::arg("table_content"),
                 nb::sig("def filter_table(self, table_content: list[Element]) -> tuple[list[Element], list[Element]]"),
                 "The row elements (tag path holding \"tr\") and all other elements, each in order.")
            .def(
                "_extract_table", [](nb::handle self, nb::handle rows) { return extract_table_impl(self, rows); },
                nb::arg("table_content"))
            .def("_create_table_placeholder", &create_table_placeholder, nb::arg("table_content"))
            .def("_update_col_count", &update_col_count, nb::arg("row_cells"), nb::arg("prev_rowspans"))
            .def("_populate_table", &populate_table, nb::arg("empty_table"), nb::arg("table_content"))
            .def("_populate_table_cell", &populate_table_cell, nb::arg("table"), nb::arg("value").none(),
                 nb::arg("row"), nb::arg("col"), nb::arg("rowspan"), nb::arg("colspan"))
            .def("_extract_table_row_type", &extract_table_row_type, nb::arg("table_content"))
            .def("_parse_table_data", &parse_table_data, nb::arg("source_table"), nb::arg("table_row_types"))
            .def("find_and_update_table_media", &find_and_update_table_media, nb::arg("table_element"),
                 nb::arg("elements"),
                 nb::sig("def find_and_update_table_media(self, table_element: Element, elements: list[Element]) "
                         "-> tuple[Element, list[Element]]"),
                 "A copy of the table element with the media of the elements it shows, and those elements.")
            .build();
    // Records the methods just built as the class's own, the state that the later is_own checks
    // ask about.
    for (const vt::Step *step : kSteps) step->remember(cls);
    for (const vt::Step *step : kEntries) step->remember(cls);
    deepcopy_step.remember(m);
}

}  // namespace
}  // namespace vt::loader::html::utils

VT_MODULE("vorn_tavrine.loader.html.utils.flat_table_utils", vt::loader::html::utils::init);
