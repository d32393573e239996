// `TableUtils`: the nested HTML loader's table builder. One HTML `table`
// element becomes a dense grid of cell texts with the spans expanded, a type
// per row and the text width of each column; the same class draws such a
// table as plain text.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/extras.hpp"
#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/span_values.hpp"
#include "vorn_tavrine/loader/html/utils/string_utils.hpp"
#include "vorn_tavrine/loader/html/utils/table_grid.hpp"

namespace vt::loader::html::utils {
namespace {

// Turns one HTML table element into a dict holding a grid of cell texts, a type per row and a
// width per column, and draws such a dict as text with bars. `get_table` runs the passes in order:
// `extract_table` sizes the grid and then fills it, the rows are typed, and the widths are
// measured on the filled grid. The table selector, column count and row spans live as attributes
// on the Python object, so the passes depend on what earlier ones left there. The passes call each
// other through `Step` objects. The drawing functions are static and need only the dict.
constexpr const char *kModule = "vorn_tavrine.loader.html.utils.table_utils";
// The child combinators keep the rows of nested tables out. A `tr` without any `td` or `th`
// matches none of the alternatives and is dropped, while a row holding both kinds is still
// selected once, because the alternatives form a union.
constexpr const char *kRowSelector =
    ":scope > tbody > tr:has(td), :scope > tbody > tr:has(th), :scope > thead > tr:has(td), "
    ":scope > thead > tr:has(th), :scope > tfoot > tr:has(td), :scope > tfoot > tr:has(th), "
    ":scope > tr:has(td), :scope > tr:has(th)";
// Only direct cells count, so the cells of a nested table stay part of the outer cell's content
// and add no columns.
constexpr const char *kCellSelector = ":scope > :is(td, th)";
// Takes child elements and the cell's own text nodes together in document order; text deeper down
// arrives inside the markup of its child element.
constexpr const char *kCellChildren = ":scope > *, :scope::text";

const ModuleHandle this_module{kModule};

namespace names {
const Name table_selector{"table_selector"}, css{"css"}, attrib{"attrib"}, get{"get"}, remove_tags{"remove_tags"},
    remove_tags_with_content{"remove_tags_with_content"}, xpath{"xpath"}, colcount{"colcount"}, rowspans{"rowspans"};
}  // namespace names

// The steps that the builder calls through `self`; while one is the class's
// own, C++ runs it directly.
const Step update_col_count_step{"update_col_count"}, populate_cells_step{"_populate_table_cells"},
    create_array_step{"_create_table_array"}, extract_content_step{"_extract_content"},
    extract_table_step{"extract_table"}, row_types_step{"extract_table_row_type"}, row_type_step{"get_row_type"},
    widths_step{"extract_max_char_count"};

nb::list select_rows(nb::handle self) {
    return as_list(self.attr(names::table_selector).attr(names::css)(kRowSelector));
}
nb::list select_cells(nb::handle row) { return as_list(row.attr(names::css)(kCellSelector)); }

// A missing attribute reads as "1", so a plain cell covers one row and one column.
int64_t span_attr(nb::handle cell, const char *name, int64_t cap) {
    nb::object value = nb::object(cell.attr(names::attrib)).attr(names::get)(name, "1");
    return span_from_value(value, cap);
}
int64_t rowspan_of(nb::handle cell) { return span_attr(cell, "rowspan", kMaxRowspan); }
int64_t colspan_of(nb::handle cell) { return span_attr(cell, "colspan", kMaxColspan); }

nb::object tag_name(nb::handle selector) { return node_name(selector); }

// Declared ahead because `PageTable::value` calls it before its definition.
nb::str cell_text(nb::handle cell);

// The page's table as the grid core reads it.
struct PageTable {
    // A borrowed handle that holds no reference, so a `PageTable` must not outlive the call that
    // was given `self`.
    nb::handle self;
    nb::list rows() const { return select_rows(self); }
    nb::list cells(nb::handle row) const { return select_cells(row); }
    int64_t rowspan(nb::handle cell) const { return rowspan_of(cell); }
    int64_t colspan(nb::handle cell) const { return colspan_of(cell); }
    nb::object value(nb::handle cell) const { return cell_text(cell); }
    // Columns past the counted width are never written.
    int64_t width_cap() const { return grid::colcount_of(self); }
};

// ------------------------------------------------------------ width pass --

void update_col_count(nb::handle self, nb::handle row_cells, nb::handle prev_rowspans) {
    // Only the number of entries in `prev_rowspans` is passed on to the grid core, not their
    // values.
    grid::update_col_count(self, PageTable{self}, as_list(row_cells), static_cast<Py_ssize_t>(nb::len(prev_rowspans)));
}

nb::list create_table_array(nb::handle self) { return grid::size_grid(self, PageTable{self}, update_col_count_step); }

// ------------------------------------------------------------- fill pass --

nb::object populate_table_cells(nb::handle self, nb::handle table, nb::handle value, int64_t row, int64_t col,
                                int64_t rowspan, int64_t colspan) {
    // The column count is read from `self` at each call and passed as the limit, so the width pass
    // must have run before cells are written.
    grid::populate_cell(self, table, value, row, col, rowspan, colspan, grid::colcount_of(self));
    // Hands back the same table object with a new reference, not a copy.
    return nb::borrow(table);
}

// The cell's text: each direct child element or text node in turn, a nested
// table kept as its markup, anything else with its tags removed, joined with
// the white space between them and cleaned (runs of white space one blank). Script and
// style elements are page code, not text: they and their content are left
// out, also inside a nested table's markup.
//
// For a selector of the page's parse tree (its queries and `get` the
// library's own) the children are read from the tree, a text run taken as it
// is (it holds no tag to remove when it holds no "<") and an element
// serialized as the selector's `get` serializes it; anything else asks the
// selectors. Nothing when a child needs its selector (a namespaced tag).
std::optional<std::string> tree_cell_runs(nb::handle cell, nb::handle remove_tags, nb::handle remove_code,
                                          nb::handle code_tags) {
    static constinit const LazyImport tostring{"lxml.etree", "tostring"};
    static const Name text_name{"text"}, tail_name{"tail"}, tag_name_{"tag"};
    nb::object root = detail::tree_element(cell);
    if (!root.is_valid() || !detail::page_get_is_own()) return std::nullopt;
    std::string text;
    // Appends one text node. A text such as "a < b" still goes through `remove_tags`, as the
    // selector path does with its text nodes, so both paths treat it alike.
    auto run = [&](nb::handle value) {
        // Must live as long as `piece`, which may be a view into it.
        std::string storage;
        const std::string_view piece = utf8_view(value, storage);
        if (piece.find('<') == std::string_view::npos)
            text += piece;
        else
            text += to_utf8(remove_tags(value));
    };
    // In lxml an element's `text` is only what stands before its first child; what follows a child
    // is that child's `tail`. For `a<b>c</b>d` in a cell, "a" comes from here, "c" from the
    // serialized child and "d" from its tail.
    nb::object first = root.attr(text_name);
    if (!first.is_none()) run(first);
    for (nb::handle child : root) {
        nb::object tag = child.attr(tag_name_);
        // Comments and processing instructions have a tag that is not a string. They add no
        // markup, but their tail below is still cell text.
        if (is_str(tag)) {
            // Giving up midway drops the text gathered so far, and `cell_text` starts again with
            // the selectors, so nothing is added twice. lxml writes a namespaced tag as
            // "{uri}name", hence the test for the brace.
            if (!is_exact_str(tag) || utf8_starts_with_brace(tag)) return std::nullopt;
            if (!str_equals(tag, "script") && !str_equals(tag, "style")) {
                nb::dict serialize;
                serialize["method"] = "html";
                serialize["encoding"] = "unicode";
                // The tail is appended separately after the child; serializing it here as well
                // would put that text in the cell twice.
                serialize["with_tail"] = false;
                nb::object markup = call(tostring, nb::make_tuple(child), serialize);
                nb::dict kw;
                kw["which_ones"] = code_tags;
                markup = call(remove_code, nb::make_tuple(markup), kw);
                text += to_utf8(str_equals(tag, "table") ? markup : nb::object(remove_tags(markup)));
            }
        }
        // Stands outside the tag tests on purpose: text that follows a script, a style or a
        // comment belongs to the cell even though the node before it is left out.
        nb::object tail = child.attr(tail_name);
        if (!tail.is_none()) run(tail);
    }
    return text;
}

// Tries the parse tree first and falls back to the selectors only when that gives no value at all.
// An empty cell yields an empty string, which counts as a result, so it is not read a second time.
// Both paths end in `clean_text` over the whole joined text.
nb::str cell_text(nb::handle cell) {
    // The two tag removers are looked up on the module for each cell, so replacing them there
    // takes effect at once.
    nb::handle m = this_module.get();
    nb::object remove_tags = m.attr(names::remove_tags);
    nb::object remove_code = m.attr(names::remove_tags_with_content);
    nb::object code_tags = nb::make_tuple("script", "style");
    if (std::optional<std::string> runs = tree_cell_runs(cell, remove_tags, remove_code, code_tags))
        return clean_text(vt::str(*runs));
    std::string text;
    for (nb::handle child : nb::object(cell.attr(names::css)(kCellChildren))) {
        nb::object name = tag_name(child);
        auto named = [&](const char *tag) { return str_equals(name, tag); };
        if (named("script") || named("style")) continue;
        nb::object markup = child.attr(names::get)();
        // A child without a name is a text node. It has no elements whose content could be
        // removed, so it skips this step and goes straight to `remove_tags`.
        if (!name.is_none()) {
            nb::dict kw;
            kw["which_ones"] = code_tags;
            markup = call(remove_code, nb::make_tuple(markup), kw);
        }
        // The runs are joined as the page has them, white space between them
        // included; the cell's text is then cleaned as a whole.
        text += to_utf8(named("table") ? markup : nb::object(remove_tags(markup)));
    }
    return clean_text(vt::str(text));
}

nb::object extract_content(nb::handle self, nb::handle table) {
    return grid::fill_grid(self, table, PageTable{self}, populate_cells_step, "Error in _extract_content: ");
}

nb::object extract_table(nb::handle self) {
    // The width pass only raises the count, so without this reset a second call would start from
    // the earlier width. Sizing must come before filling, because the fill reads the count as its
    // column limit.
    grid::set_colcount(self, 0);
    nb::object grid = create_array_step.call(self);
    return extract_content_step.call(self, grid);
}

// ------------------------------------------------------------- row types --

nb::str get_row_type(nb::handle, nb::handle row) {
    // The parent's markup starts with "<thead" or "<tfoot" exactly when its
    // name does; and all cells below the row are header cells exactly when
    // none of them is a `td`.
    nb::object parent = row.attr(names::xpath)("name(..)").attr(names::get)();
    // The tests run in order, and the parent wins over the cells: a `thead` row made of `td` cells
    // is still a header. A row directly under `table` or in a `tbody` is judged by its cells.
    std::string parent_name = parent.is_none() ? std::string() : to_utf8(parent);
    if (parent_name.rfind("thead", 0) == 0) return nb::str("header");
    if (parent_name.rfind("tfoot", 0) == 0) return nb::str("footer");
    // Counts at any depth, so a `th` that contains a nested table with one `td` gives 1 and the
    // row becomes "body".
    nb::object data_cells = row.attr(names::xpath)("count(.//td)").attr(names::get)();
    // XPath counts are floating-point numbers, so zero may be written either way.
    const bool none = to_utf8(data_cells) == "0" || to_utf8(data_cells) == "0.0";
    return nb::str(none ? "header" : "body");
}

// Uses the same row selection as the grid, so that type i describes grid row i; `convert_to_texts`
// pairs the two by index.
nb::list extract_table_row_type(nb::handle self) {
    nb::list types;
    for (nb::handle row : select_rows(self)) types.append(row_type_step.call(self, row));
    return types;
}

// ---------------------------------------------------------------- widths --

nb::list extract_max_char_count(nb::handle, nb::handle table) {
    // Grows as longer rows appear, so rows may differ in length. The rows ["ab", ""] and ["abcd",
    // "x", "yz"] give [2, 0] after the first and [4, 1, 2] after the second. Lengths of strings
    // are code points, the same unit `append_padded` pads in.
    std::vector<Py_ssize_t> widths;
    for (nb::handle row : table) {
        size_t i = 0;
        for (nb::handle cell : row) {
            Py_ssize_t length =
                is_str(cell) ? PyUnicode_GET_LENGTH(cell.ptr()) : static_cast<Py_ssize_t>(nb::len(cell));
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
        // Needs the grid from the first step, since widths are taken from the finished cell texts
        // and not from the page.
        nb::object widths = widths_step.call(self, grid);
        nb::dict meta;
        meta["table_row_type"] = types;
        meta["max_char_count_per_column"] = widths;
        return table_mapping(meta, grid);
    } catch (nb::python_error &e) {
        // Errors that do not count as ordinary travel on to the caller instead of becoming an
        // empty table.
        if (!is_ordinary_error(e)) throw;
        print_line(cat("Error in get_table: ", error_text(e)));
        // This result has no "table_row_type" key, which `convert_to_texts` looks up, so a caller
        // must tell it apart before drawing.
        return table_mapping(nb::dict(), nb::list());
    }
}

// ------------------------------------------------------------- rendering --

void append_padded(std::vector<Py_UCS4> &out, nb::handle cell, Py_ssize_t width) {
    // Has to come first: the `PyUnicode` macros below read the object's memory as a string without
    // checking its type.
    if (!is_str(cell)) raise(PyExc_TypeError, cat("a table cell must be a str, not ", to_utf8(class_name(cell))));
    PyObject *s = cell.ptr();
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(PyUnicode_READ(kind, data, i));
    // Pads only up to the width. A text longer than that is written in full, never cut, and then
    // pushes the bars of its row to the right.
    for (Py_ssize_t i = n; i < width; ++i) out.push_back(' ');
}

// Python picks the narrowest storage for the characters itself, so passing four bytes for each
// does not make the result wider. The call returns a new reference, which `steal` takes over.
nb::str ucs4(const std::vector<Py_UCS4> &out) {
    PyObject *s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(), static_cast<Py_ssize_t>(out.size()));
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

// None gives no widths, which makes `print_row` write its cells without padding.
std::vector<Py_ssize_t> widths_of(nb::handle col_size) {
    std::vector<Py_ssize_t> widths;
    if (!col_size.is_none())
        for (nb::handle w : col_size) widths.push_back(nb::cast<Py_ssize_t>(w));
    return widths;
}

// The row ["a", "bcd"] with widths [3, 3] becomes "| a   | bcd |" and a newline. An empty row
// gives just the two bars.
nb::str print_row(nb::handle row, nb::handle col_size) {
    std::vector<Py_ssize_t> widths = widths_of(col_size);
    std::vector<Py_UCS4> out{'|'};
    size_t i = 0;
    for (nb::handle cell : row) {
        if (i > 0) out.push_back('|');
        out.push_back(' ');
        // Cells beyond the given widths get width 0, so a row longer than the list is still drawn
        // whole.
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
        // The 2 stands for the blanks `print_row` puts around each cell, so widths [3, 3] give two
        // runs of five dashes. The lower bound of 0 keeps a negative number from turning into a
        // huge unsigned length.
        out.append(static_cast<size_t>(std::max<Py_ssize_t>(nb::cast<Py_ssize_t>(w) + 2, 0)), '-');
    }
    out += "|\n";
    return vt::str(out);
}

// Walks the row types and collects lines in `result`, which becomes one text each time a new run
// of headers begins. Types header, body, header, body thus give two texts. Footer rows are held
// back and drawn at the end of a text, because HTML allows `tfoot` to stand before the body rows.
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
        // A table that does not open with a header gets a made-up one, "Data 1", "Data 2" and so
        // on, one label per cell of the first grid row, followed by its separator.
        if (idx == 0 && !is(type, "header")) {
            nb::object first = item(grid, 0);
            const size_t cells = nb::len(first);
            nb::list header_row;
            for (size_t i = 0; i < cells; ++i) {
                nb::str label(cat("Data ", std::to_string(i + 1)).c_str());
                header_row.append(label);
                nb::object w = item(widths, static_cast<Py_ssize_t>(i));
                const Py_ssize_t length = PyUnicode_GET_LENGTH(label.ptr());
                // Widens a column that is narrower than its label, for example from 3 to 6 for
                // "Data 1". This happens before any line is drawn, so all rows line up with the
                // labels. It writes into the list inside the passed dict, so the caller sees the
                // new widths.
                if (nb::cast<Py_ssize_t>(w) < length) widths[nb::int_(i)] = nb::int_(length);
            }
            result += to_utf8(print_row(header_row, widths));
            result += to_utf8(print_table_separator(widths));
        }
        // Only a change from another type back to header closes a text; several header rows in a
        // row stay together.
        if (idx > 0 && is(type, "header") && !is(item(types, idx - 1), "header")) {
            for (const nb::object &row : footer_rows) result += to_utf8(print_row(row, widths));
            table_data.append(vt::str(result));
            result.clear();
        }
        // Draws the separator once, where a run of headers ends: for header, header, body it comes
        // only before the body row. When the first row is no header, the separator was already
        // drawn with the made-up labels.
        if (idx > 0 && (is(type, "body") || is(type, "footer")) && is(item(types, idx - 1), "header"))
            result += to_utf8(print_table_separator(widths));
        if (is(type, "footer"))
            footer_rows.push_back(item(grid, idx));
        else
            result += to_utf8(print_row(item(grid, idx), widths));
    }
    for (const nb::object &row : footer_rows) result += to_utf8(print_row(row, widths));
    // Runs even without any rows, so the list holds at least one text; no row types give one empty
    // string.
    table_data.append(vt::str(result));
    return table_data;
}

void init(nb::module_ &m) {
    // `cell_text` fetches these two names from the module, so they must be bound here under
    // exactly these names.
    vt::bind_names_lazily(m, "w3lib.html", {"remove_tags", "remove_tags_with_content"});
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
                    // Only stores the starting state; the table is not read until one of the
                    // extracting methods is called.
                    nb::setattr(self, names::table_selector, table_selector);
                    nb::setattr(self, names::colcount, nb::int_(0));
                    nb::setattr(self, names::rowspans, nb::dict());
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
    // Runs after `build` because each step is handed the finished class. A step added at the top
    // of the file has to be listed here too.
    for (const vt::Step *step :
         {&update_col_count_step, &populate_cells_step, &create_array_step, &extract_content_step, &extract_table_step,
          &row_types_step, &row_type_step, &widths_step})
        step->remember(cls);
}

}  // namespace
}  // namespace vt::loader::html::utils

// The module path repeats `kModule`; the two must stay equal, since `this_module` finds its
// attributes under that name.
VT_MODULE("vorn_tavrine.loader.html.utils.table_utils", vt::loader::html::utils::init);
