// `TableUtils`: the nested HTML loader's table builder. One HTML `table`
// element becomes a dense grid of cell texts with the spans expanded, a type
// per row and the text width of each column; the same class draws such a
// table as plain text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/span_values.hpp"
#include "vorn_tavrine/loader/html/utils/string_utils.hpp"

namespace vt::loader::html {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.html.utils.table_utils";
constexpr const char *kRowSelector =
    ":scope > tbody > tr:has(td), :scope > tbody > tr:has(th), :scope > thead > tr:has(td), "
    ":scope > thead > tr:has(th), :scope > tfoot > tr:has(td), :scope > tfoot > tr:has(th), "
    ":scope > tr:has(td), :scope > tr:has(th)";
constexpr const char *kCellSelector = ":scope > :is(td, th)";
constexpr const char *kCellChildren = ":scope > *, :scope::text";

const ModuleHandle this_module{kModule};

// The steps that the builder calls through `self`; while one is the class's
// own, C++ runs it directly.
const Step update_col_count_step{"update_col_count"}, populate_cells_step{"_populate_table_cells"},
    create_array_step{"_create_table_array"}, extract_content_step{"_extract_content"},
    extract_table_step{"extract_table"}, row_types_step{"extract_table_row_type"}, row_type_step{"get_row_type"},
    widths_step{"extract_max_char_count"};

nb::list select_rows(nb::handle self) { return as_list(self.attr("table_selector").attr("css")(kRowSelector)); }
nb::list select_cells(nb::handle row) { return as_list(row.attr("css")(kCellSelector)); }

int64_t span_attr(nb::handle cell, const char *name, int64_t cap) {
    nb::object value = nb::object(cell.attr("attrib")).attr("get")(name, "1");
    return span_from_value(value, cap);
}
int64_t rowspan_of(nb::handle cell) { return span_attr(cell, "rowspan", kMaxRowspan); }
int64_t colspan_of(nb::handle cell) { return span_attr(cell, "colspan", kMaxColspan); }

int64_t colcount_of(nb::handle self) { return nb::cast<int64_t>(self.attr("colcount")); }
void set_colcount(nb::handle self, int64_t value) { nb::setattr(self, "colcount", nb::int_(value)); }

nb::object tag_name(nb::handle selector) { return node_name(selector); }

// ------------------------------------------------------------ width pass --

void update_col_count_impl(nb::handle self, const nb::list &cells, Py_ssize_t pending) {
    const Py_ssize_t n = PyList_GET_SIZE(cells.ptr());
    int64_t estimate = n > 0 ? 1 : 0;
    for (Py_ssize_t i = 0; i + 1 < n; ++i) {
        int64_t colspan = colspan_of(PyList_GET_ITEM(cells.ptr(), i));
        estimate += colspan == 0 ? 1 : colspan;
    }
    estimate += pending;
    if (estimate > colcount_of(self)) set_colcount(self, estimate);
}

void update_col_count(nb::handle self, nb::handle row_cells, nb::handle prev_rowspans) {
    update_col_count_impl(self, as_list(row_cells), static_cast<Py_ssize_t>(nb::len(prev_rowspans)));
}

nb::list create_table_array(nb::handle self) {
    nb::list rows = select_rows(self);
    const Py_ssize_t count = PyList_GET_SIZE(rows.ptr());
    const bool own_update = update_col_count_step.is_own(self);
    std::vector<int64_t> pending;
    for (Py_ssize_t r = 0; r < count; ++r) {
        nb::list cells = select_cells(PyList_GET_ITEM(rows.ptr(), r));
        if (own_update)
            update_col_count_impl(self, cells, static_cast<Py_ssize_t>(pending.size()));
        else
            update_col_count_step.call(self, cells, open_rowspans_list(pending));
        advance_open_rowspans(pending, cells, count - r, rowspan_of);
    }
    nb::str empty("");
    const Py_ssize_t width = static_cast<Py_ssize_t>(std::max<int64_t>(colcount_of(self), 0));
    nb::list grid = nb::steal<nb::list>(PyList_New(count));
    if (!grid.is_valid()) throw nb::python_error();
    for (Py_ssize_t r = 0; r < count; ++r) {
        PyObject *row = PyList_New(width);
        if (!row) throw nb::python_error();
        for (Py_ssize_t c = 0; c < width; ++c) PyList_SET_ITEM(row, c, empty.inc_ref().ptr());
        PyList_SET_ITEM(grid.ptr(), r, row);
    }
    return grid;
}

// ------------------------------------------------------------- fill pass --

// The row-span map of the fill pass, in insertion order like the mapping
// field it stands for.
struct Spans {
    std::unordered_map<int64_t, int64_t> values;
    std::vector<int64_t> order;
    int64_t get(int64_t col) const {
        auto it = values.find(col);
        return it == values.end() ? 0 : it->second;
    }
    void set(int64_t col, int64_t value) {
        if (values.emplace(col, value).second)
            order.push_back(col);
        else
            values[col] = value;
    }
    void next_row() {
        Spans next;
        for (int64_t k : order)
            if (values[k] > 1) next.set(k, values[k] - 1);
        *this = std::move(next);
    }
    nb::dict to_dict() const {
        nb::dict out;
        for (int64_t k : order) out[nb::int_(k)] = nb::int_(values.at(k));
        return out;
    }
    void from_dict(nb::handle dict) {
        values.clear();
        order.clear();
        for (auto [k, v] : nb::borrow<nb::dict>(dict)) set(nb::cast<int64_t>(k), nb::cast<int64_t>(v));
    }
};

template <class SetSpan>
void place_copies(nb::handle self, nb::handle table, nb::handle value, int64_t row, int64_t col, int64_t rowspan,
                  int64_t colspan, SetSpan &&set_span) {
    if (rowspan < 1 || colspan < 1) return;
    nb::list grid = as_list(table);
    const int64_t rows = PyList_GET_SIZE(grid.ptr());
    const int64_t width = colcount_of(self);
    const int64_t first_row = std::max<int64_t>(row, 0), last_row = std::min<int64_t>(row + rowspan, rows);
    const int64_t first_col = std::max<int64_t>(col, 0), last_col = std::min<int64_t>(col + colspan, width);
    for (int64_t r = first_row; r < last_row; ++r) {
        nb::handle grid_row = PyList_GET_ITEM(grid.ptr(), r);
        for (int64_t c = first_col; c < last_col; ++c) {
            if (c >= static_cast<int64_t>(nb::len(grid_row))) break;
            grid_row[nb::int_(c)] = value;
            set_span(c, rowspan);
        }
    }
}

nb::object populate_table_cells(nb::handle self, nb::handle table, nb::handle value, int64_t row, int64_t col,
                                int64_t rowspan, int64_t colspan) {
    nb::object spans = self.attr("rowspans");
    place_copies(self, table, value, row, col, rowspan, colspan,
                 [&](int64_t c, int64_t v) { spans[nb::int_(c)] = nb::int_(v); });
    return nb::borrow(table);
}

// The cell's text: each direct child element or text node in turn, a nested
// table kept as its markup, anything else with its tags removed. Script and
// style elements are page code, not text: they and their content are left
// out, also inside a nested table's markup.
nb::str cell_text(nb::handle cell) {
    nb::handle m = this_module.get();
    nb::object remove_tags = m.attr("remove_tags");
    nb::object remove_code = m.attr("remove_tags_with_content");
    nb::object code_tags = nb::make_tuple("script", "style");
    std::string text;
    for (nb::handle child : nb::object(cell.attr("css")(kCellChildren))) {
        nb::object name = tag_name(child);
        auto named = [&](const char *tag) {
            return PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), tag) == 0;
        };
        if (named("script") || named("style")) continue;
        nb::object markup = child.attr("get")();
        nb::object piece;
        if (!name.is_none()) {
            nb::dict kw;
            kw["which_ones"] = code_tags;
            markup = call(remove_code, nb::make_tuple(markup), kw);
        }
        if (named("table"))
            piece = clean_text(strip(markup));
        else
            piece = clean_text(strip(remove_tags(markup)));
        text += to_utf8(piece);
    }
    return vt::str(text);
}

nb::object extract_content(nb::handle self, nb::handle table) {
    Spans spans;
    nb::setattr(self, "rowspans", nb::dict());
    const bool own_cells = populate_cells_step.is_own(self);
    try {
        nb::list rows = select_rows(self);
        const Py_ssize_t count = PyList_GET_SIZE(rows.ptr());
        for (Py_ssize_t r = 0; r < count; ++r) {
            nb::list cells = select_cells(PyList_GET_ITEM(rows.ptr(), r));
            int64_t offset = 0;
            const Py_ssize_t n = PyList_GET_SIZE(cells.ptr());
            for (Py_ssize_t k = 0; k < n; ++k) {
                nb::handle cell = PyList_GET_ITEM(cells.ptr(), k);
                int64_t col = k + offset;
                while (spans.get(col) != 0) {
                    ++offset;
                    ++col;
                }
                int64_t rowspan = rowspan_of(cell);
                if (rowspan == 0) rowspan = count - r;
                spans.set(col, rowspan);
                int64_t colspan = colspan_of(cell);
                if (colspan == 0) colspan = colcount_of(self) - col;
                offset += colspan - 1;
                nb::str value = cell_text(cell);
                if (own_cells) {
                    place_copies(self, table, value, r, col, rowspan, colspan,
                                 [&](int64_t c, int64_t v) { spans.set(c, v); });
                } else {
                    nb::setattr(self, "rowspans", spans.to_dict());
                    populate_cells_step.call(self, table, value, nb::int_(r), nb::int_(col), nb::int_(rowspan),
                                             nb::int_(colspan));
                    spans.from_dict(self.attr("rowspans"));
                }
            }
            spans.next_row();
            nb::setattr(self, "rowspans", spans.to_dict());
        }
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::setattr(self, "rowspans", spans.to_dict());
        print_line(cat("Error in _extract_content: ", error_text(e)));
    }
    return nb::borrow(table);
}

nb::object extract_table(nb::handle self) {
    set_colcount(self, 0);
    nb::object grid = create_array_step.call(self);
    return extract_content_step.call(self, grid);
}

// ------------------------------------------------------------- row types --

nb::str get_row_type(nb::handle, nb::handle row) {
    // The parent's markup starts with "<thead" or "<tfoot" exactly when its
    // name does; and all cells below the row are header cells exactly when
    // none of them is a `td`.
    nb::object parent = row.attr("xpath")("name(..)").attr("get")();
    std::string parent_name = parent.is_none() ? std::string() : to_utf8(parent);
    if (parent_name.rfind("thead", 0) == 0) return nb::str("header");
    if (parent_name.rfind("tfoot", 0) == 0) return nb::str("footer");
    nb::object data_cells = row.attr("xpath")("count(.//td)").attr("get")();
    const bool none = to_utf8(data_cells) == "0" || to_utf8(data_cells) == "0.0";
    return nb::str(none ? "header" : "body");
}

nb::list extract_table_row_type(nb::handle self) {
    nb::list types;
    for (nb::handle row : select_rows(self)) types.append(row_type_step.call(self, row));
    return types;
}

// ---------------------------------------------------------------- widths --

nb::list extract_max_char_count(nb::handle, nb::handle table) {
    std::vector<Py_ssize_t> widths;
    for (nb::handle row : table) {
        size_t i = 0;
        for (nb::handle cell : row) {
            Py_ssize_t length =
                PyUnicode_Check(cell.ptr()) ? PyUnicode_GET_LENGTH(cell.ptr()) : static_cast<Py_ssize_t>(nb::len(cell));
            if (i >= widths.size())
                widths.push_back(length);
            else
                widths[i] = std::max(widths[i], length);
            ++i;
        }
    }
    nb::list out;
    for (Py_ssize_t w : widths) out.append(nb::int_(w));
    return out;
}

nb::dict table_mapping(nb::handle meta, nb::handle content) {
    nb::dict out;
    out["table_meta"] = meta;
    out["table_content"] = content;
    return out;
}

nb::dict get_table(nb::handle self) {
    try {
        nb::object grid = extract_table_step.call(self);
        nb::object types = row_types_step.call(self);
        nb::object widths = widths_step.call(self, grid);
        nb::dict meta;
        meta["table_row_type"] = types;
        meta["max_char_count_per_column"] = widths;
        return table_mapping(meta, grid);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        print_line(cat("Error in get_table: ", error_text(e)));
        return table_mapping(nb::dict(), nb::list());
    }
}

// ------------------------------------------------------------- rendering --

void append_padded(std::vector<Py_UCS4> &out, nb::handle cell, Py_ssize_t width) {
    if (!PyUnicode_Check(cell.ptr()))
        raise(PyExc_TypeError, cat("a table cell must be a str, not ", to_utf8(class_name(cell))));
    PyObject *s = cell.ptr();
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(PyUnicode_READ(kind, data, i));
    for (Py_ssize_t i = n; i < width; ++i) out.push_back(' ');
}

nb::str ucs4(const std::vector<Py_UCS4> &out) {
    PyObject *s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(), static_cast<Py_ssize_t>(out.size()));
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

std::vector<Py_ssize_t> widths_of(nb::handle col_size) {
    std::vector<Py_ssize_t> widths;
    if (!col_size.is_none())
        for (nb::handle w : col_size) widths.push_back(nb::cast<Py_ssize_t>(w));
    return widths;
}

nb::str print_row(nb::handle row, nb::handle col_size) {
    std::vector<Py_ssize_t> widths = widths_of(col_size);
    std::vector<Py_UCS4> out{'|'};
    size_t i = 0;
    for (nb::handle cell : row) {
        if (i > 0) out.push_back('|');
        out.push_back(' ');
        append_padded(out, cell, i < widths.size() ? widths[i] : 0);
        out.push_back(' ');
        ++i;
    }
    out.push_back('|');
    out.push_back('\n');
    return ucs4(out);
}

nb::str print_table_separator(nb::handle row) {
    std::string out = "|";
    bool first = true;
    for (nb::handle w : row) {
        if (!first) out += '|';
        first = false;
        out.append(static_cast<size_t>(std::max<Py_ssize_t>(nb::cast<Py_ssize_t>(w) + 2, 0)), '-');
    }
    out += "|\n";
    return vt::str(out);
}

nb::list convert_to_texts(nb::handle table) {
    nb::object grid = table["table_content"];
    nb::object meta = table["table_meta"];
    nb::object types = meta["table_row_type"];
    nb::object widths = meta["max_char_count_per_column"];
    nb::list table_data;
    std::string result;
    std::vector<nb::object> footer_rows;
    auto is = [](nb::handle v, const char *text) { return equal(v, nb::str(text)); };
    const Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(types));
    for (Py_ssize_t idx = 0; idx < n; ++idx) {
        nb::object type = item(types, idx);
        if (idx == 0 && !is(type, "header")) {
            nb::object first = item(grid, 0);
            const size_t cells = nb::len(first);
            nb::list header_row;
            for (size_t i = 0; i < cells; ++i) {
                nb::str label(cat("Data ", std::to_string(i + 1)).c_str());
                header_row.append(label);
                nb::object w = item(widths, static_cast<Py_ssize_t>(i));
                const Py_ssize_t length = PyUnicode_GET_LENGTH(label.ptr());
                if (nb::cast<Py_ssize_t>(w) < length) widths[nb::int_(i)] = nb::int_(length);
            }
            result += to_utf8(print_row(header_row, widths));
            result += to_utf8(print_table_separator(widths));
        }
        if (idx > 0 && is(type, "header") && !is(item(types, idx - 1), "header")) {
            for (const nb::object &row : footer_rows) result += to_utf8(print_row(row, widths));
            table_data.append(vt::str(result));
            result.clear();
        }
        if (idx > 0 && (is(type, "body") || is(type, "footer")) && is(item(types, idx - 1), "header"))
            result += to_utf8(print_table_separator(widths));
        if (is(type, "footer"))
            footer_rows.push_back(item(grid, idx));
        else
            result += to_utf8(print_row(item(grid, idx), widths));
    }
    for (const nb::object &row : footer_rows) result += to_utf8(print_row(row, widths));
    table_data.append(vt::str(result));
    return table_data;
}

}  // namespace
}  // namespace vt::loader::html

namespace {

using namespace vt::loader::html;

void init(nb::module_ &m) {
    vt::bind_names(m, "w3lib.html", {"remove_tags", "remove_tags_with_content"});
    vt::bind_names(m, "vorn_tavrine.loader.html.utils.string_utils", {"StringUtils"});
    vt::bind_names(m, "vorn_tavrine.utils.html_constants", {"HTMLTags", "TableConstants"});

    nb::object cls =
        vt::ClassBuilder(m, "TableUtils")
            .doc(
                "Builds the grid of one HTML table element (spans expanded), the type of each row and the text "
                "width of each column, and draws such a table as text.")
            .def(
                "__init__",
                [](nb::handle self, nb::handle table_selector) {
                    nb::setattr(self, "table_selector", table_selector);
                    nb::setattr(self, "colcount", nb::int_(0));
                    nb::setattr(self, "rowspans", nb::dict());
                },
                nb::arg("table_selector"), nb::sig("def __init__(self, table_selector: parsel.Selector) -> None"),
                "Keeps the table element to read; no columns and no open row spans yet.")
            .def("get_table", &get_table, nb::sig("def get_table(self) -> dict"),
                 "{\"table_meta\": {\"table_row_type\": [...], \"max_char_count_per_column\": [...]}, "
                 "\"table_content\": grid}; an error prints one line and gives empty parts.")
            .def("extract_table", &extract_table, nb::sig("def extract_table(self) -> list[list[str]]"),
                 "The table's grid of cell texts, spans expanded.")
            .def("extract_table_row_type", &extract_table_row_type,
                 nb::sig("def extract_table_row_type(self) -> list[str]"), "The type of each table row, in order.")
            .def("get_row_type", &get_row_type, nb::arg("row"),
                 nb::sig("def get_row_type(self, row: parsel.Selector) -> str"),
                 "\"header\", \"body\" or \"footer\" for one table row.")
            .def("update_col_count", &update_col_count, nb::arg("row_cells"), nb::arg("prev_rowspans"),
                 nb::sig(
                     "def update_col_count(self, row_cells: list[parsel.Selector], prev_rowspans: list[int]) -> None"),
                 "Raises the column count to this row's width estimate.")
            .def("_create_table_array", &create_table_array)
            .def("_extract_content", &extract_content, nb::arg("table"))
            .def("_populate_table_cells", &populate_table_cells, nb::arg("table"), nb::arg("value").none(),
                 nb::arg("row"), nb::arg("col"), nb::arg("rowspan"), nb::arg("colspan"))
            .def("extract_max_char_count", &extract_max_char_count, nb::arg("table"),
                 nb::sig("def extract_max_char_count(self, table: list[list[str]]) -> list[int]"),
                 "The length of the longest cell of each column.")
            .def_static("convert_to_texts", &convert_to_texts, nb::arg("table"),
                        nb::sig("def convert_to_texts(table: dict) -> list[str]"),
                        "The table drawn as text between bars, one text per run of header rows.")
            .def_static("print_row", &print_row, nb::arg("row"), nb::arg("col_size").none() = nb::none(),
                        nb::sig("def print_row(row: list[str], col_size: list[int] | None = None) -> str"),
                        "One row line: each cell padded to its width between bars.")
            .def_static("print_table_separator", &print_table_separator, nb::arg("row"),
                        nb::sig("def print_table_separator(row: list[int]) -> str"),
                        "One dashed separator line for the column widths.")
            .build();
    for (const vt::Step *step :
         {&update_col_count_step, &populate_cells_step, &create_array_step, &extract_content_step, &extract_table_step,
          &row_types_step, &row_type_step, &widths_step})
        step->remember(cls);
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.html.utils.table_utils", init);
