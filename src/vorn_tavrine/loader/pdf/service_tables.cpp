// Cell grids of service tables (see service_tables.hpp).
#include "vorn_tavrine/loader/pdf/service_tables.hpp"

#include <algorithm>

#include "core/py.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"

namespace vt::loader::pdf::service_tables {

// Builds the blank grid that cells are later written into and guards the positions they may write
// to. Counts are clamped and checked against the size limit before any row is allocated. The
// position check must come before indexing, because a negative row would turn into a huge size_t.
Grid make_grid(nb::handle rows, nb::handle columns, const std::string &what) {
    Grid grid;
    grid.rows = std::max(0LL, as_long_long(rows));
    grid.columns = std::max(0LL, as_long_long(columns));
    check_grid_size(static_cast<unsigned long long>(grid.rows), static_cast<unsigned long long>(grid.columns), what);
    nb::str empty("");
    for (long long r = 0; r < grid.rows; ++r) {
        // Each row needs its own lists: fill assigns through them, so a shared list would show one
        // cell's text in several rows.
        nb::list text_row, score_row;
        for (long long c = 0; c < grid.columns; ++c) {
            text_row.append(empty);
            score_row.append(nb::none());
        }
        grid.text.append(text_row);
        grid.confidence.append(score_row);
    }
    return grid;
}

void check_position(const Grid &grid, long long row, long long column, const std::string &what) {
    if (row < 0 || row >= grid.rows || column < 0 || column >= grid.columns)
        raise(PyExc_IndexError, cat(what, ": a cell covers row ", std::to_string(row), ", column ",
                                    std::to_string(column), ", outside its grid of ", std::to_string(grid.rows),
                                    " rows and ", std::to_string(grid.columns), " columns."));
}

}  // namespace vt::loader::pdf::service_tables
