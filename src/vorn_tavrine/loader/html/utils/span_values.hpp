// Row and column spans of table cells, read as the HTML table builders read
// them and capped as browsers cap them, so that a page cannot size a grid at
// will: a column span counts at most 1,000 columns and a row span at most
// 65,534 rows (0 keeps its meaning of "to the end").
#pragma once
#include <cstdint>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/py.hpp"

namespace nb = nanobind;

namespace vt::loader::html::utils {

inline constexpr int64_t kMaxColspan = 1000;
inline constexpr int64_t kMaxRowspan = 65534;

// `int(value)` with the cap: an integer as it is, a text holding a decimal
// integer (sign and surrounding white space allowed); any other text fails
// with Python's own ValueError.
inline int64_t span_from_value(nb::handle value, int64_t cap) {
    if (PyLong_Check(value.ptr())) return clamped_long_long(value, cap);
    PyObject *n = is_str(value) ? PyLong_FromUnicodeObject(value.ptr(), 10) : PyNumber_Long(value.ptr());
    if (!n) throw nb::python_error();
    nb::object number = nb::steal(n);
    return clamped_long_long(number, cap);
}

// The row spans still open below a row, from those open above it: each cell of
// the row opens its own (`rowspan_of(cell)`; 0 reaches the table's last row,
// `rows_left` rows counting this one), and every open span moves down a row.
template <class RowspanOf>
void advance_open_rowspans(std::vector<int64_t> &open, const nb::list &cells, Py_ssize_t rows_left,
                           RowspanOf rowspan_of) {
    for (nb::handle cell : cells) {
        int64_t rowspan = rowspan_of(cell);
        open.push_back(rowspan == 0 ? static_cast<int64_t>(rows_left) : rowspan);
    }
    std::vector<int64_t> next;
    for (int64_t v : open)
        if (v > 1) next.push_back(v - 1);
    open.swap(next);
}

// The open row spans as the list a host's column-count step is given.
inline nb::list open_rowspans_list(const std::vector<int64_t> &open) {
    nb::list spans;
    for (int64_t v : open) spans.append(nb::int_(v));
    return spans;
}

}  // namespace vt::loader::html::utils
