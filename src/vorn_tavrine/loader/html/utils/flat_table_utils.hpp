// The flat table builder's steps, for the flat loader's tree walk, which
// builds the grids of its own row records with them.
#pragma once
#include <nanobind/nanobind.h>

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

// `_parse_table_data` as the class's own runs it.
nb::list flat_parse_table_data(nb::handle source_table, nb::handle table_row_types);

}  // namespace vt::loader::html::utils
