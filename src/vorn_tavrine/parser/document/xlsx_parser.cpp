// `XLSXParser`: trims the empty margins off worksheet tables, re-renders them
// as Markdown and turns worksheet names of their own into upper captions.
#include <string_view>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/table.hpp"

namespace vt::parser::document {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.document.xlsx_parser";
const ModuleHandle this_module{kModule};
namespace names {
const Name sheet_name{"sheet_name"};
}  // namespace names
constexpr std::string_view kDefaultSheetNamePattern = R"(^Sheet\d+$)";

// Compiled once, at the module's first initialisation, and run for as long
// as the module's `DEFAULT_SHEET_NAME_PATTERN` is the pattern object made with
// it; a pattern a host sets there is used as is.
const re::Pattern *g_default_sheet_name = nullptr;
const ModuleStep default_sheet_name_pattern{this_module, "DEFAULT_SHEET_NAME_PATTERN"};

// ------------------------------------------------------------ table trim --

Py_ssize_t size_of(PyObject *sequence) {
    Py_ssize_t n = PySequence_Size(sequence);
    if (n < 0) throw nb::python_error();
    return n;
}

// Only the empty string itself is an empty cell: blanks and nulls are content.
bool is_empty_cell(PyObject *cell) {
    if (PyUnicode_Check(cell)) return PyUnicode_GET_LENGTH(cell) == 0;
    return equal(cell, nb::str(""));
}

bool is_empty_row(PyObject *row) {
    const Py_ssize_t n = size_of(row);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!is_empty_cell(item(row, i).ptr())) return false;
    return true;
}

void delete_slice(PyObject *sequence, Py_ssize_t from, Py_ssize_t to) {
    if (from < to && PySequence_DelSlice(sequence, from, to) < 0) throw nb::python_error();
}

// Number of empty cells at the start (or the end) of a row, stopping at the
// first cell that holds something; `whole` tells whether the row is all empty.
Py_ssize_t empty_run(PyObject *row, bool from_end, bool &whole) {
    const Py_ssize_t n = size_of(row);
    Py_ssize_t run = 0;
    while (run < n && is_empty_cell(item(row, from_end ? n - 1 - run : run).ptr())) ++run;
    whole = run == n;
    return run;
}

// Removes the empty columns at one side of the rows. A row that holds no cell
// there (a short or blank row of a ragged table) has nothing to lose and does
// not hold the margin back; every other row keeps its first non-empty cell.
void trim_columns(PyObject *table, bool from_end) {
    const Py_ssize_t rows = size_of(table);
    Py_ssize_t margin = -1;
    for (Py_ssize_t r = 0; r < rows && margin != 0; ++r) {
        bool whole = false;
        Py_ssize_t run = empty_run(item(table, r).ptr(), from_end, whole);
        if (!whole && (margin < 0 || run < margin)) margin = run;
    }
    if (margin <= 0) return;
    for (Py_ssize_t r = 0; r < rows; ++r) {
        nb::object row = item(table, r);
        const Py_ssize_t n = size_of(row.ptr());
        const Py_ssize_t drop = std::min(margin, n);
        if (from_end)
            delete_slice(row.ptr(), n - drop, n);
        else
            delete_slice(row.ptr(), 0, drop);
    }
}

// Trims the table in place: empty rows at the top and bottom first, then empty
// columns at the left and right over the rows that remain.
nb::object remove_empty_outer_cells(nb::handle self, nb::handle raw_table) {
    PyObject *table = raw_table.ptr();
    if (raw_table.is_none()) return nb::borrow(raw_table);
    Py_ssize_t rows = size_of(table);
    Py_ssize_t top = 0;
    while (top < rows && is_empty_row(item(table, top).ptr())) ++top;
    Py_ssize_t bottom = rows;
    while (bottom > top && is_empty_row(item(table, bottom - 1).ptr())) --bottom;
    delete_slice(table, bottom, rows);
    delete_slice(table, 0, top);
    if (bottom == top) return nb::borrow(raw_table);
    trim_columns(table, false);
    trim_columns(table, true);
    return nb::borrow(raw_table);
}

// A copy of the rows for the parsed element, so that the caller's table is
// never trimmed.
nb::object copy_rows(nb::handle raw_table) {
    if (raw_table.is_none()) return nb::borrow(raw_table);
    nb::list rows;
    for (nb::handle row : raw_table) {
        rows.append(to_list(row));
    }
    return rows;
}

// ------------------------------------------------------------- rendering --

// The rows of a ragged table filled up with empty cells to the longest row,
// so that a missing cell renders as an empty one; other tables as they are.
nb::object rectangular(nb::handle rows) {
    const Py_ssize_t n = size_of(rows.ptr());
    Py_ssize_t longest = 0;
    bool ragged = false;
    for (Py_ssize_t r = 0; r < n; ++r) {
        const Py_ssize_t width = size_of(item(rows.ptr(), r).ptr());
        if (r > 0 && width != longest) ragged = true;
        longest = std::max(longest, width);
    }
    if (!ragged) return nb::borrow(rows);
    nb::list filled;
    nb::str empty("");
    for (Py_ssize_t r = 0; r < n; ++r) {
        nb::list row = to_list(item(rows, r));
        for (Py_ssize_t c = static_cast<Py_ssize_t>(nb::len(row)); c < longest; ++c) row.append(empty);
        filled.append(row);
    }
    return filled;
}

nb::str render(nb::handle module, nb::handle rows) {
    if (rows.is_none() || size_of(rows.ptr()) == 0) return nb::str("");
    nb::object constructor = module.attr("pd").attr("DataFrame");
    nb::object filled = rectangular(rows);
    // The frame is built only when the library has to render the rows.
    return table::rows_frame_to_markdown(constructor, filled, false);
}

// A worksheet name of its own, as opposed to a default name such as "Sheet1".
bool is_own_sheet_name(nb::handle sheet_name) {
    if (!truthy(sheet_name)) return false;
    // A name that is no text fails in the pattern match, with its own error.
    if (!is_str(sheet_name) || !default_sheet_name_pattern.is_own())
        return default_sheet_name_pattern.get().attr("match")(sheet_name).is_none();
    return !g_default_sheet_name->match(to_utf8(sheet_name)).has_value();
}

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs) {
    nb::handle module = this_module.get();
    nb::object element_cls = module.attr("Element");
    nb::object elements = element_cls.attr("from_list_dict")(loaded_elements);
    nb::object trim = self.attr("_remove_empty_outer_cells");
    for (nb::handle element : elements) {
        nb::object metadata = element.attr("metadata");
        nb::object table = trim(copy_rows(metadata.attr("raw_table")));
        nb::setattr(metadata, "raw_table", table);
        nb::object text = render(module, table);
        nb::object sheet_name = record::get_or(metadata, names::sheet_name, nb::none());
        if (is_own_sheet_name(sheet_name)) {
            nb::str caption_gap("\n\n");
            PyObject *head = PyUnicode_Concat(sheet_name.ptr(), caption_gap.ptr());
            if (!head) throw nb::python_error();
            PyObject *full = PyUnicode_Concat(head, text.ptr());
            Py_DECREF(head);
            if (!full) throw nb::python_error();
            text = nb::steal(full);
            nb::setattr(metadata, "upper_table_caption", sheet_name);
        }
        nb::setattr(element, "text", text);
    }
    return element_cls.attr("to_list_dict")(elements);
}

void init(nb::module_ &m) {
    m.doc() = "The XLSX parser: trimmed worksheet tables in Markdown, with worksheet names as captions.";
    m.attr("pd") = import("pandas");
    m.attr("Element") = import_attr("vorn_tavrine.model.element", "Element");
    m.attr("BaseParser") = import_attr("vorn_tavrine.parser", "BaseParser");
    nb::object pattern = re::compile_python(kDefaultSheetNamePattern);
    m.attr("DEFAULT_SHEET_NAME_PATTERN") = pattern;
    if (!g_default_sheet_name) g_default_sheet_name = new re::Pattern(kDefaultSheetNamePattern);

    ClassBuilder(m, "XLSXParser")
        .base(m.attr("BaseParser"))
        .doc("Trims worksheet tables, renders them as Markdown and captions them with their worksheet names.")
        .def("parse", &parse,
             nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                     "list[dict[str, typing.Any]]"),
             nb::arg("loaded_elements").none(), nb::arg("kwargs"),
             "Renders every element's `raw_table`, trimmed of blank outer rows and columns, as its text (a\n"
             "Markdown table, under the sheet name unless it is a default one). No options.")
        .def("_remove_empty_outer_cells", &remove_empty_outer_cells,
             nb::sig("def _remove_empty_outer_cells(self, raw_table: list[list[str]]) -> list[list[str]]"),
             nb::arg("raw_table").none(), "Trims the blank outer rows and columns in place; returns the same table.")
        .build();
    default_sheet_name_pattern.remember(m);
}

}  // namespace
}  // namespace vt::parser::document

VT_MODULE("vorn_tavrine.parser.document.xlsx_parser", vt::parser::document::init);
