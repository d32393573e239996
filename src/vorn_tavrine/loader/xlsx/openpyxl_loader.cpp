// `OpenpyxlLoader`: an XLSX workbook, read with openpyxl, into one table
// element per worksheet. A sheet's grid runs from A1 to the last row and
// column that hold a value or lie in a merged range; covered cells of a merged
// range show the anchor's value. Chart sheets hold no cells and are skipped.
//
// This file is the reference module of docs/WRITING_MODULES.md: it shows the
// module handle, interned names, outside names a host can patch, overridable
// steps with a C++ fast path, and the class built at import.
#include <string>
#include <vector>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/table.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

// The namespace follows the folder: src/vorn_tavrine/loader/xlsx.
namespace vt::loader::xlsx {
namespace {

// The module's own handle. Outside names (`load_workbook`, `MergedCell`, ...)
// are bound on the module in `init` and read through the handle at call time,
// so `mock.patch("vorn_tavrine.loader.xlsx.openpyxl_loader.load_workbook")`
// takes effect.
constexpr const char *kModule = "vorn_tavrine.loader.xlsx.openpyxl_loader";
const ModuleHandle this_module{kModule};

// Interned attribute names read in the loops below.
namespace names {
const Name value{"value"}, coordinate{"coordinate"}, parent{"parent"}, page_number{"page_number"},
    metadata{"metadata"};
}  // namespace names

// The overridable steps: C++ runs their bodies directly only while
// `self.<step>` is still the class's own function (see `sheet_grid`).
const Step get_cell_value_step{"_get_cell_value"};
const Step get_parent_of_merged_cell_step{"_get_parent_of_merged_cell"};
const Step extract_table_element_step{"_extract_table_element"};

// The text of a cell value: empty for none, else what `str` gives (dates,
// times and durations in their ISO-like forms, numbers in their shortest
// round-trip form, booleans as True or False, error codes as stored).
nb::object cell_text(nb::handle value, nb::handle empty) {
    if (value.is_none()) return nb::borrow(empty);
    if (PyUnicode_CheckExact(value.ptr())) return nb::borrow(value);
    PyObject *text = PyObject_Str(value.ptr());
    if (!text) throw nb::python_error();
    return nb::steal(text);
}

struct Range {
    long min_row, min_col, max_row, max_col;
    bool contains(long r, long c) const { return min_row <= r && r <= max_row && min_col <= c && c <= max_col; }
};

long as_long(nb::handle value) { return nb::cast<long>(value); }

nb::object parent_of_merged_cell(nb::handle cell) {
    nb::object coordinate = cell.attr(names::coordinate);
    nb::object ranges = cell.attr(names::parent).attr("merged_cells").attr("ranges");
    for (nb::handle range : ranges)
        if (contains(range, coordinate)) return range.attr("start_cell").attr(names::coordinate);
    return nb::none();
}

nb::object get_cell_value(nb::handle self, nb::handle cell) {
    if (!is_instance(cell, this_module.attr("MergedCell"))) return cell.attr(names::value);
    // A step calls the next one through `self`, so a host's version is used.
    nb::object anchor = get_parent_of_merged_cell_step.call(self, cell);
    if (anchor.is_none()) return nb::none();
    return subscript(cell.attr(names::parent), anchor).attr(names::value);
}

// The sheet's grid of cell texts, built from the cells the sheet holds (a
// sparse map), so that formatting far beyond the data costs nothing.
nb::list sheet_grid(nb::handle self, nb::handle sheet) {
    nb::object merged_cell_type = this_module.attr("MergedCell");
    // The fast path reads the sheet's cell map directly; it stands in for
    // both steps, so it runs only while neither is a host's (subclass
    // override, instance attribute, patch).
    const bool own_values = get_cell_value_step.is_own(self) && get_parent_of_merged_cell_step.is_own(self);

    nb::dict cells = nb::borrow<nb::dict>(sheet.attr("_cells"));
    // A snapshot: the row walk below may add cells to the sheet.
    nb::object items = nb::steal(PyDict_Items(cells.ptr()));
    if (!items) throw nb::python_error();
    std::vector<Range> ranges;
    for (nb::handle range : sheet.attr("merged_cells").attr("ranges"))
        ranges.push_back({as_long(range.attr("min_row")), as_long(range.attr("min_col")),
                          as_long(range.attr("max_row")), as_long(range.attr("max_col"))});

    long rows = 0, cols = 0;
    for (const Range &range : ranges) {
        rows = std::max(rows, range.max_row);
        cols = std::max(cols, range.max_col);
    }
    for (nb::handle item : items) {
        nb::handle key = PyTuple_GET_ITEM(item.ptr(), 0), cell = PyTuple_GET_ITEM(item.ptr(), 1);
        if (cell.attr(names::value).is_none()) continue;
        rows = std::max(rows, as_long(PyTuple_GET_ITEM(key.ptr(), 0)));
        cols = std::max(cols, as_long(PyTuple_GET_ITEM(key.ptr(), 1)));
    }

    nb::str empty("");
    std::vector<std::vector<nb::object>> grid(static_cast<size_t>(rows),
                                              std::vector<nb::object>(static_cast<size_t>(cols), empty));
    if (!own_values) {
        // A host's cell-value steps see every cell of the grid, row by row
        // and left to right, as the sheet's own row walk hands them out.
        nb::object cell_at = sheet.attr("cell");
        nb::object get_value = self.attr(get_cell_value_step.name());
        for (long r = 1; r <= rows; ++r)
            for (long c = 1; c <= cols; ++c)
                grid[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] =
                    cell_text(get_value(cell_at(r, c)), empty);
    } else {
        // The listed cells alone: a position that the sheet does not list
        // holds no value.
        for (nb::handle item : items) {
            nb::handle key = PyTuple_GET_ITEM(item.ptr(), 0), cell = PyTuple_GET_ITEM(item.ptr(), 1);
            long r = as_long(PyTuple_GET_ITEM(key.ptr(), 0)), c = as_long(PyTuple_GET_ITEM(key.ptr(), 1));
            if (r < 1 || c < 1 || r > rows || c > cols) continue;
            nb::object value;
            if (is_instance(cell, merged_cell_type)) {
                value = nb::none();
                for (const Range &range : ranges) {
                    if (!range.contains(r, c)) continue;
                    PyObject *anchor = PyDict_GetItemWithError(
                        cells.ptr(), nb::make_tuple(range.min_row, range.min_col).ptr());  // borrowed
                    if (!anchor && PyErr_Occurred()) throw nb::python_error();
                    if (anchor) value = nb::handle(anchor).attr(names::value);
                    break;
                }
            } else {
                value = cell.attr(names::value);
            }
            grid[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] = cell_text(value, empty);
        }
    }

    nb::list out;
    for (auto &row : grid) {
        nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(row.size())));
        if (!list) throw nb::python_error();
        for (size_t i = 0; i < row.size(); ++i) PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), row[i].release().ptr());
        out.append(list);
    }
    return out;
}

nb::object extract_table_element(nb::handle self, nb::handle sheet, nb::handle element_metadata) {
    nb::list grid = sheet_grid(self, sheet);
    nb::dict fields = model::base_metadata_fields(element_metadata);
    fields["sheet_name"] = sheet.attr("title");
    fields["raw_table"] = grid;
    nb::object metadata = model::make_metadata(model::element_metadata_class(), fields);
    return model::make_element(table::rows_to_markdown(grid), nb::str(model::structure::TABLE), metadata);
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::object base = this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs),
                                                                       model::source_type::XLSX);
    nb::object workbook = this_module.attr("load_workbook")(source, nb::arg("data_only") = true);
    nb::object chartsheet_type = this_module.attr("Chartsheet");
    nb::list elements;
    size_t position = 0;
    nb::object names = workbook.attr("sheetnames");
    for (nb::handle name : names) {
        ++position;
        nb::object sheet = workbook[name];
        if (is_instance(sheet, chartsheet_type)) {
            // Its data lives in the sheets it charts.
            log::warning(log::get_logger(this_module.get(), "OpenpyxlLoader"),
                         cat("Skipping chart sheet ", quoted(name), ": it holds a chart and no cells."));
            continue;
        }
        nb::object element = extract_table_element_step.call(self, sheet, base);
        nb::setattr(element.attr(names::metadata), names::page_number, nb::int_(position));
        elements.append(element);
    }
    return model::to_list_dict(elements);
}

// Binds the outside names, then builds the class; every step is remembered
// from the class that was built.
void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    m.attr("load_workbook") = import_attr("openpyxl", "load_workbook");
    m.attr("MergedCell") = import_attr("openpyxl.cell.cell", "MergedCell");
    m.attr("Chartsheet") = import_attr("openpyxl.chartsheet", "Chartsheet");
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata", "validate_file_extension"});
    m.attr("XLSX") = model::source_type::XLSX;
    log::bind_logger_manager(m);

    nb::object load_fn = nb::cpp_function(&load, nb::is_method(), nb::name("load"), nb::arg("source").none(),
                                          nb::arg("loaded_elements").none() = nb::none(), nb::arg("kwargs"));
    nb::object cls =
        ClassBuilder(m, "OpenpyxlLoader")
            .base(base)
            .doc("Loads an XLSX workbook into one table element per worksheet.")
            .method("load", with_file_extension_check(load_fn, nb::str("XLSX"), nb::str("Openpyxl Loader")))
            .def(
                "_get_parent_of_merged_cell", [](nb::handle, nb::handle cell) { return parent_of_merged_cell(cell); },
                nb::arg("cell"))
            .def("_get_cell_value", &get_cell_value, nb::arg("cell"))
            .def("_extract_table_element", &extract_table_element, nb::arg("sheet"), nb::arg("element_metadata"))
            .build();
    get_cell_value_step.remember(cls);
    get_parent_of_merged_cell_step.remember(cls);
    extract_table_element_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::xlsx

VT_MODULE(vt::loader::xlsx::kModule, vt::loader::xlsx::init);
