// The Markdown table rendering shared by every component that writes a table
// into element text: the data-frame library's pipe table, with number parsing
// off so that cells keep their text ("007" stays "007").
#pragma once
#include <nanobind/nanobind.h>

#include <string>

namespace nb = nanobind;

namespace vt::table {

// `pandas.DataFrame(rows).to_markdown(**options)` with number parsing off for
// the data columns (row labels render as the library renders positions).
nb::str rows_to_markdown(nb::handle rows, nb::kwargs options = {});

// The same for a ready frame.
nb::str frame_to_markdown(nb::handle frame, nb::kwargs options = {});

}  // namespace vt::table
