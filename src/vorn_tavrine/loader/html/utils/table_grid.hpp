// The grid core of the two HTML table builders (`TableUtils` for the nested
// loader, `FlatTableUtils` for the flat one). Both turn rows of cells into a
// dense grid of cell values in two passes:
//
// - sizing: the column count is the widest row's estimate (its cells' column
//   spans but the last's, plus one, plus the row spans still open from the
//   rows above), and the grid is that many "" per row;
// - filling: each cell goes to the first column of its row that no open row
//   span holds, and its value is copied over its block (row span 0 reaches
//   the last row, column span 0 the last column), clipped to the grid.
//
// The builders differ only in where rows, cells, spans and values come from:
// each passes a source with
//     nb::list rows();                    the table's rows
//     nb::list cells(nb::handle row);     a row's cells
//     int64_t rowspan(nb::handle cell);   its spans (span_values.hpp)
//     int64_t colspan(nb::handle cell);
//     nb::object value(nb::handle cell);  what its block holds
//     int64_t width_cap();                a column bound beyond the rows' own
// Both keep the row-span record on the instance (`rowspans`, `colcount`) as
// their hosts' steps expect.
#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/span_values.hpp"

namespace nb = nanobind;

namespace vt::loader::html::utils::grid {

namespace names {
inline const Name colcount{"colcount"}, rowspans{"rowspans"};
}  // namespace names

inline int64_t colcount_of(nb::handle self) { return nb::cast<int64_t>(self.attr(names::colcount)); }
inline void set_colcount(nb::handle self, int64_t value) { nb::setattr(self, names::colcount, nb::int_(value)); }

// ----------------------------------------------------------------- sizing --

// Widens `self.colcount` to the row's estimate.
template <class Source>
void update_col_count(nb::handle self, const Source &source, const nb::list &cells, Py_ssize_t open_spans) {
    const size_t n = cells.size();
    int64_t estimate = n > 0 ? 1 : 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        nb::object cell = cells[i];
        const int64_t colspan = source.colspan(cell);
        estimate += colspan == 0 ? 1 : colspan;
    }
    estimate += open_spans;
    if (estimate > colcount_of(self)) set_colcount(self, estimate);
}

// `rows` lists of `columns` "" each (none for a column count below 1).
inline nb::list new_grid(Py_ssize_t rows, int64_t columns) {
    nb::str empty("");
    const int64_t width = std::max<int64_t>(columns, 0);
    nb::list grid;
    for (Py_ssize_t r = 0; r < rows; ++r) {
        nb::list row;
        for (int64_t c = 0; c < width; ++c) row.append(empty);
        grid.append(row);
    }
    return grid;
}

// The sizing pass: the column-count step runs as C++ while it is the
// class's own, else through `self` with a row's cells and the open row spans.
template <class Source>
nb::list size_grid(nb::handle self, const Source &source, const Step &update_step) {
    nb::list rows = source.rows();
    const Py_ssize_t count = static_cast<Py_ssize_t>(rows.size());
    const bool own_update = update_step.is_own(self);
    std::vector<int64_t> open;
    for (Py_ssize_t r = 0; r < count; ++r) {
        nb::object row = rows[static_cast<size_t>(r)];
        nb::list cells = source.cells(row);
        if (own_update)
            update_col_count(self, source, cells, static_cast<Py_ssize_t>(open.size()));
        else
            update_step.call(self, cells, open_rowspans_list(open));
        advance_open_rowspans(open, cells, count - r, [&](nb::handle cell) { return source.rowspan(cell); });
    }
    return new_grid(count, colcount_of(self));
}

// ---------------------------------------------------------------- filling --

// The row-span record of the filling (column to rows left), in insertion
// order like the mapping it stands for on the instance.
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

// Writes the part of a cell's block that lies inside the grid (and left of
// `width_cap`); positions outside it are never visited. `set_span(col, rows)`
// records the row span of each column written.
template <class SetSpan>
void place_cell(nb::handle table, nb::handle value, int64_t row, int64_t col, int64_t rowspan, int64_t colspan,
                int64_t width_cap, SetSpan &&set_span) {
    if (rowspan < 1 || colspan < 1) return;
    nb::list grid = as_list(table);
    const int64_t rows = static_cast<int64_t>(grid.size());
    const int64_t first_row = std::max<int64_t>(row, 0), last_row = std::min<int64_t>(row + rowspan, rows);
    for (int64_t r = first_row; r < last_row; ++r) {
        nb::object grid_row = grid[static_cast<size_t>(r)];
        const int64_t width = std::min<int64_t>(static_cast<int64_t>(nb::len(grid_row)), width_cap);
        const int64_t first_col = std::max<int64_t>(col, 0), last_col = std::min<int64_t>(col + colspan, width);
        for (int64_t c = first_col; c < last_col; ++c) {
            set_item(grid_row, nb::int_(c), value);
            set_span(c, rowspan);
        }
    }
}

// The filling pass into `table`. The cell step runs as C++ while it is the
// class's own, else through `self` with the grid, the value, the position and
// the spans (`self.rowspans` in step with the record). An ordinary error ends
// the filling: the record is kept on the instance and the error printed after
// `error_prefix`; the grid is returned as far as it got.
template <class Source>
nb::object fill_grid(nb::handle self, nb::handle table, const Source &source, const Step &cell_step,
                     const char *error_prefix) {
    Spans spans;
    nb::setattr(self, names::rowspans, nb::dict());
    const bool own_cell = cell_step.is_own(self);
    try {
        nb::list rows = source.rows();
        const int64_t width_cap = source.width_cap();
        const Py_ssize_t count = static_cast<Py_ssize_t>(rows.size());
        for (Py_ssize_t r = 0; r < count; ++r) {
            nb::object row = rows[static_cast<size_t>(r)];
            nb::list cells = source.cells(row);
            int64_t offset = 0;
            const size_t n = cells.size();
            for (size_t k = 0; k < n; ++k) {
                nb::object cell = cells[k];
                int64_t col = static_cast<int64_t>(k) + offset;
                while (spans.get(col) != 0) {
                    ++offset;
                    ++col;
                }
                int64_t rowspan = source.rowspan(cell);
                if (rowspan == 0) rowspan = count - r;
                spans.set(col, rowspan);
                int64_t colspan = source.colspan(cell);
                if (colspan == 0) colspan = colcount_of(self) - col;
                offset += colspan - 1;
                nb::object value = source.value(cell);
                if (own_cell) {
                    place_cell(table, value, r, col, rowspan, colspan, width_cap,
                               [&](int64_t c, int64_t v) { spans.set(c, v); });
                } else {
                    nb::setattr(self, names::rowspans, spans.to_dict());
                    cell_step.call(self, table, value, nb::int_(r), nb::int_(col), nb::int_(rowspan),
                                   nb::int_(colspan));
                    spans.from_dict(self.attr(names::rowspans));
                }
            }
            spans.next_row();
            nb::setattr(self, names::rowspans, spans.to_dict());
        }
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::setattr(self, names::rowspans, spans.to_dict());
        print_line(cat(error_prefix, error_text(e)));
    }
    return nb::borrow(table);
}

// The cell step's own body: the block written into `table`, the row spans
// recorded in `self.rowspans`.
inline void populate_cell(nb::handle self, nb::handle table, nb::handle value, int64_t row, int64_t col,
                          int64_t rowspan, int64_t colspan, int64_t width_cap) {
    nb::object spans = self.attr(names::rowspans);
    place_cell(table, value, row, col, rowspan, colspan, width_cap,
               [&](int64_t c, int64_t v) { set_item(spans, nb::int_(c), nb::int_(v)); });
}

inline constexpr int64_t kNoWidthCap = std::numeric_limits<int64_t>::max();

}  // namespace vt::loader::html::utils::grid
