// The cell grids of tables that document-analysis services send: each cell
// covers rows [row, row + row span) and columns [column, column + column span)
// and writes its text and its score into every position it covers, a later
// cell over an earlier one. Positions no cell covers keep "" and None.
#pragma once
#include <string>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::pdf::service_tables {

struct Grid {
    nb::list text;        // rows of cell texts
    nb::list confidence;  // rows of cell scores (None where no cell reaches)
    long long rows = 0, columns = 0;
};

// A grid of `rows` x `columns` empty texts and None scores (a count below 0
// counts as 0); refuses grids past the table cell limit, naming `what`.
Grid make_grid(nb::handle rows, nb::handle columns, const std::string &what);

// Writes `text()` (called only when the cell covers a position) and `score`
// into the cell's positions; a position outside the grid fails with an
// IndexError naming `what`.
template <class Text>
void fill(Grid &grid, long long row, long long row_span, long long column, long long column_span, Text &&text,
          nb::handle score, const std::string &what);

void check_position(const Grid &grid, long long row, long long column, const std::string &what);

template <class Text>
void fill(Grid &grid, long long row, long long row_span, long long column, long long column_span, Text &&text,
          nb::handle score, const std::string &what) {
    if (row_span <= 0 || column_span <= 0) return;
    nb::object value;
    for (long long r = row; r < row + row_span; ++r)
        for (long long c = column; c < column + column_span; ++c) {
            check_position(grid, r, c, what);
            if (!value.is_valid()) value = text();
            nb::list text_row = nb::borrow<nb::list>(grid.text[static_cast<size_t>(r)]);
            nb::list score_row = nb::borrow<nb::list>(grid.confidence[static_cast<size_t>(r)]);
            text_row[static_cast<size_t>(c)] = value;
            score_row[static_cast<size_t>(c)] = score;
        }
}

}  // namespace vt::loader::pdf::service_tables
