// Boxes of the positions that document-analysis services send: a list of
// points ([x, y], further entries ignored) or a flat list of numbers
// (x1, y1, ..., x4, y4), each turned into the box [left, right, bottom, top]
// of all its corners, y growing downwards. A box whose corners are turned
// (a rotated region) thus never has left > right or top > bottom.
#pragma once
#include <array>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::pdf::geometry {

// [min x, max x, max y, min y] of the points, each rounded half to even;
// a polygon without points fails with a ValueError.
nb::list points_to_coordinates(nb::handle polygon);

// The four corners of a flat polygon, each number multiplied by `scale`:
// {left, top, right, bottom} as floating-point values, not rounded. Fewer
// than eight numbers fail with an IndexError; a number that is not one, a
// TypeError.
std::array<double, 4> flat_polygon_box(nb::handle polygon, double scale);

// [left, right, bottom, top] of `flat_polygon_box`, each rounded half to even.
nb::list flat_polygon_to_coordinates(nb::handle polygon, double scale);

}  // namespace vt::loader::pdf::geometry
