// Positions of PDF elements: coordinates from library boxes, the rounding of
// layout numbers, box containment and the merge of a later loader's elements
// into those loaded before them, by page and position.
#pragma once
#include <array>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::pdf {

// Length of a complete `coordinates` value [left, right, bottom, top].
inline constexpr Py_ssize_t COORDINATES_LENGTH = 4;

// Python's `round(value)`: the nearest integer, halves to the even neighbour;
// an integer stays as it is.
nb::object round_half_even(nb::handle value);

// Entries 0 to 3 of a sequence (a box or a coordinates value), as numbers.
std::array<double, 4> four_numbers(nb::handle sequence);

// (x0, y0, x1, y1) -> [x0, x1, y1, y0], each rounded.
nb::list bbox_to_coordinates(nb::handle bbox);

}  // namespace vt::loader::pdf
