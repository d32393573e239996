// The flat table builder's steps, for the flat loader's tree walk, which
// builds the grids of its own row records with them.
#pragma once
#include <nanobind/nanobind.h>

#include "core/py.hpp"
#include "core/step.hpp"

namespace nb = nanobind;

namespace vt::loader::html::utils {

inline constexpr const char *kFlatTableUtilsModule = "vorn_tavrine.loader.html.utils.flat_table_utils";

// Whether every step and entry of `self` (a `FlatTableUtils`) is the class's
// own and the module's `deepcopy` the standard library's.
bool flat_table_steps_are_own(nb::handle self);

// The column-count and cell steps of the class, which the grid core checks
// and runs.
const Step &flat_update_col_count_step();
const Step &flat_populate_cell_step();

// `_extract_table_row_type` over rows of any form: `tags(x)` gives the tag
// list of a row or cell (an invalid object for none) and `cells(row)` the
// row's cells. A row under `thead` is a header row, one under `tfoot` a
// footer row; a row with cells, every one a `th`, is a header row too, and
// any other a body row.
template <class Rows, class Tags, class Cells>
nb::list table_row_types(const Rows &rows, Tags &&tags, Cells &&cells) {
    const nb::str header("header"), body("body"), footer("footer"), thead("thead"), tfoot("tfoot"), th("th");
    const auto holds = [](nb::handle list, nb::handle tag) { return list.is_valid() && contains(list, tag); };
    nb::list types;
    for (const auto &row : rows) {
        nb::object row_tags = tags(row);
        if (holds(row_tags, thead)) {
            types.append(header);
            continue;
        }
        if (holds(row_tags, tfoot)) {
            types.append(footer);
            continue;
        }
        bool all_th = false;
        for (const auto &cell : cells(row))
            if (!(all_th = holds(tags(cell), th))) break;
        types.append(all_th ? header : body);
    }
    return types;
}

// `_parse_table_data` as the class's own runs it.
nb::list flat_parse_table_data(nb::handle source_table, nb::handle table_row_types);

}  // namespace vt::loader::html::utils
