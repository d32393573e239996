// `OpenpyxlLoader`: an XLSX workbook, read with openpyxl, into one table
// element per worksheet. A sheet's grid runs from A1 to the last row and
// column that hold a value or lie in a merged range; covered cells of a merged
// range show the anchor's value. Chart sheets hold no cells and are skipped.
//
// This file is the reference module of docs/WRITING_MODULES.md: it shows the
// module handle, interned names, outside names a host can patch, overridable
// steps with a C++ fast path, and the class built at import.
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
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
const Name value{"value"}, coordinate{"coordinate"}, parent{"parent"}, page_number{"page_number"}, metadata{"metadata"};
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
    return nb::str(value);  // a str is itself
}

// The sheet's size limits: rows 1 to 1,048,576 and columns 1 (A) to 16,384 (XFD).
constexpr long kMaxRow = 1'048'576;
constexpr long kMaxColumn = 16'384;

struct Range {
    long min_row, min_col, max_row, max_col;
    nb::object object;
    bool contains(long r, long c) const { return min_row <= r && r <= max_row && min_col <= c && c <= max_col; }
};

// An integer attribute of a range or cell, or a clear TypeError.
long int_attr(nb::handle obj, const char *name) {
    nb::object value = obj.attr(name);
    std::optional<long long> n = small_int(value);  // bools are no integers here
    if (!n)
        raise(PyExc_TypeError, cat("The ", name, " of ", quoted(obj), " is ", quoted(value),
                                   ", not an integer within the sheet's limits."));
    return *n;
}

// The cells a sheet lists, from its private cell map when that map has the
// layout the workbook reader gives it (a dict from (row, column) integer
// pairs to cells); otherwise nothing, and the sheet is read through its
// public interface.
struct ListedCell {
    long row, col;
    nb::object cell;
};
std::optional<std::vector<ListedCell>> listed_cells(nb::handle sheet) {
    nb::object cells = attr_if_present(sheet, "_cells");
    if (!cells.is_valid() || !nb::isinstance<nb::dict>(cells)) return std::nullopt;
    nb::dict map = nb::borrow<nb::dict>(cells);
    // A snapshot: later steps may add cells to the sheet.
    std::vector<ListedCell> out;
    out.reserve(map.size());
    for (auto [key, cell] : map) {
        if (!nb::isinstance<nb::tuple>(key) || nb::len(key) != 2) return std::nullopt;
        nb::tuple pair = nb::borrow<nb::tuple>(key);
        std::optional<long long> r = small_int(pair[0]), c = small_int(pair[1]);
        if (!r || !c) return std::nullopt;
        out.push_back({*r, *c, nb::borrow(cell)});
    }
    return out;
}

std::string sheet_label(nb::handle sheet) {
    nb::object title = attr_if_present(sheet, "title");
    return title.is_valid() ? cat("Sheet ", quoted(title)) : std::string("The sheet");
}

std::string coordinate_text(long row, long col) {
    std::string letters;
    for (long c = col; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return cat(letters, std::to_string(row));
}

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
// sparse map), so that formatting far beyond the data costs nothing. The
// grid ends at the last row and column that hold a value, or a merged range
// whose anchor holds one.
nb::list sheet_grid(nb::handle self, nb::handle sheet) {
    nb::object merged_cell_type = this_module.attr("MergedCell");
    // The fast path reads the sheet's cell map directly; it stands in for
    // both steps, so it runs only while neither is a host's (subclass
    // override, instance attribute, patch).
    const bool own_values = get_cell_value_step.is_own(self) && get_parent_of_merged_cell_step.is_own(self);
    const std::string label = sheet_label(sheet);

    std::optional<std::vector<ListedCell>> listed = listed_cells(sheet);
    std::vector<Range> ranges;
    for (nb::handle range : sheet.attr("merged_cells").attr("ranges"))
        ranges.push_back({int_attr(range, "min_row"), int_attr(range, "min_col"), int_attr(range, "max_row"),
                          int_attr(range, "max_col"), nb::borrow(range)});

    // The listed cells by position.
    struct PositionHash {
        size_t operator()(const std::pair<long, long> &p) const {
            return std::hash<long>()(p.first) * 1000003u ^ std::hash<long>()(p.second);
        }
    };
    // Only the merged ranges look cells up by position.
    std::unordered_map<std::pair<long, long>, PyObject *, PositionHash> by_position;
    if (listed && !ranges.empty()) {
        by_position.reserve(listed->size());
        for (const ListedCell &c : *listed) by_position.emplace(std::make_pair(c.row, c.col), c.cell.ptr());
    }
    auto listed_at = [&](long r, long c) -> PyObject * {
        auto it = by_position.find({r, c});
        return it == by_position.end() ? nullptr : it->second;
    };

    long rows = 0, cols = 0;
    std::vector<nb::object> values;  // of the listed cells, in their order
    if (!listed) {
        // Through the sheet's own interface: its dimensions.
        rows = int_attr(sheet, "max_row");
        cols = int_attr(sheet, "max_column");
        if (rows == 1 && cols == 1 && sheet.attr("cell")(1, 1).attr(names::value).is_none()) rows = cols = 0;
        check_grid_size(static_cast<unsigned long long>(std::max(rows, 0L)),
                        static_cast<unsigned long long>(std::max(cols, 0L)), label);
    } else {
        // The values as read here serve the grid below.
        values.reserve(listed->size());
        for (const ListedCell &c : *listed) {
            values.push_back(c.cell.attr(names::value));
            if (values.back().is_none()) continue;
            if (c.row < 1 || c.col < 1 || c.row > kMaxRow || c.col > kMaxColumn)
                raise(PyExc_ValueError, cat(label, " holds a value at row ", std::to_string(c.row), ", column ",
                                            std::to_string(c.col), ", outside the sheet's ", std::to_string(kMaxRow),
                                            " rows and ", std::to_string(kMaxColumn), " columns."));
            rows = std::max(rows, c.row);
            cols = std::max(cols, c.col);
        }
        for (const Range &range : ranges) {
            // The reader leaves only the anchor of a range with a value; an
            // anchor that is itself covered lost its value to an overlapping
            // range.
            PyObject *anchor = listed_at(range.min_row, range.min_col);
            if (anchor && is_instance(anchor, merged_cell_type)) {
                std::string other;
                for (const Range &r : ranges)
                    if (&r != &range && r.contains(range.min_row, range.min_col)) {
                        other = plain_text(r.object);
                        break;
                    }
                raise(PyExc_ValueError,
                      cat(label, ": the merged ranges ", other.empty() ? std::string("?") : other, " and ",
                          plain_text(range.object), " overlap, and the anchor ",
                          coordinate_text(range.min_row, range.min_col), " of the second lost its value."));
            }
            if (!anchor || nb::handle(anchor).attr(names::value).is_none()) continue;
            rows = std::max(rows, range.max_row);
            cols = std::max(cols, range.max_col);
        }
        check_grid_size(static_cast<unsigned long long>(rows), static_cast<unsigned long long>(cols), label);
    }

    nb::str empty("");
    std::vector<nb::object> grid(static_cast<size_t>(rows) * static_cast<size_t>(cols), empty);
    auto at = [&](long r, long c) -> nb::object & {
        return grid[static_cast<size_t>(r - 1) * static_cast<size_t>(cols) + static_cast<size_t>(c - 1)];
    };
    if (!own_values || !listed) {
        // A host's cell-value steps see every cell of the grid, row by row
        // and left to right, as the sheet's own row walk hands them out.
        nb::object cell_at = sheet.attr("cell");
        nb::object get_value = self.attr(get_cell_value_step.name());
        for (long r = 1; r <= rows; ++r)
            for (long c = 1; c <= cols; ++c) at(r, c) = cell_text(get_value(cell_at(r, c)), empty);
    } else {
        // The listed cells alone: a position that the sheet does not list
        // holds no value.
        for (size_t i = 0; i < listed->size(); ++i) {
            const ListedCell &c = (*listed)[i];
            if (c.row < 1 || c.col < 1 || c.row > rows || c.col > cols) continue;
            nb::object value;
            if (is_instance(c.cell, merged_cell_type)) {
                value = nb::none();
                for (const Range &range : ranges) {
                    if (!range.contains(c.row, c.col)) continue;
                    if (PyObject *anchor = listed_at(range.min_row, range.min_col))
                        value = nb::handle(anchor).attr(names::value);
                    break;
                }
            } else {
                value = values[i];
            }
            at(c.row, c.col) = cell_text(value, empty);
        }
    }

    nb::list out;
    for (long r = 1; r <= rows; ++r) {
        nb::list row;
        for (long c = 1; c <= cols; ++c) row.append(at(r, c));
        out.append(row);
    }
    return out;
}

nb::object extract_table_element(nb::handle self, nb::handle sheet, nb::handle element_metadata) {
    nb::list grid = sheet_grid(self, sheet);
    check_table_text(grid, sheet_label(sheet));
    nb::dict fields = model::base_metadata_fields(element_metadata);
    fields["sheet_name"] = sheet.attr("title");
    fields["raw_table"] = grid;
    nb::object metadata = model::make_metadata(this_module.attr("ElementMetadata"), fields);
    return model::build_element(this_module.attr("Element"), table::rows_to_markdown(grid),
                                nb::str(model::structure::TABLE), metadata);
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), model::source_type::XLSX);
    check_package(source, true);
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

    nb::object load_fn = load_method(
        &load,
        "One table element mapping per worksheet of the XLSX workbook at `source`, in workbook order (chart\n"
        "sheets skipped with a warning); `loaded_elements` is not read.\n\n"
        "Options (keyword arguments):\n"
        "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
        "    metadata instead of `source`.");
    nb::object cls =
        ClassBuilder(m, "OpenpyxlLoader")
            .base(base)
            .doc("Loads an XLSX workbook into one table element per worksheet.")
            .method("load", with_file_extension_check(load_fn, nb::str("XLSX"), nb::str("Openpyxl Loader")))
            .def(
                "_get_parent_of_merged_cell", [](nb::handle, nb::handle cell) { return parent_of_merged_cell(cell); },
                nb::sig("def _get_parent_of_merged_cell(self, cell: openpyxl.cell.cell.MergedCell) -> str | None"),
                nb::arg("cell"),
                "The coordinate (such as \"B2\") of the anchor of the merged range that covers `cell`, or None.")
            .def("_get_cell_value", &get_cell_value,
                 nb::sig("def _get_cell_value(self, cell: openpyxl.cell.cell.Cell | openpyxl.cell.cell.MergedCell) -> "
                         "typing.Any"),
                 nb::arg("cell"), "The cell's value, or its merged range's anchor value for a covered cell.")
            .def("_extract_table_element", &extract_table_element,
                 nb::sig("def _extract_table_element(self, sheet: openpyxl.worksheet.worksheet.Worksheet, "
                         "element_metadata: ElementMetadata) -> Element"),
                 nb::arg("sheet"), nb::arg("element_metadata"), "The table element of one worksheet.")
            .build();
    get_cell_value_step.remember(cls);
    get_parent_of_merged_cell_step.remember(cls);
    extract_table_element_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::xlsx

VT_MODULE(vt::loader::xlsx::kModule, vt::loader::xlsx::init);
