// Boxes of service polygons (see service_geometry.hpp).
#include "vorn_tavrine/loader/pdf/service_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "core/py.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"

namespace vt::loader::pdf::geometry {

// Reduces a polygon to its axis-aligned box by taking the smallest and largest x and y over its
// corners. Point lists are compared as Python objects, flat lists as scaled doubles. The flat list
// form returning coordinates builds on the double box, then reorders and rounds it.
nb::list points_to_coordinates(nb::handle polygon) {
    nb::object min_x, max_x, min_y, max_y;
    for (nb::handle point : polygon) {
        nb::object x = item(point, 0), y = item(point, 1);
        if (!min_x.is_valid()) {
            min_x = max_x = x;
            min_y = max_y = y;
            continue;
        }
        if (compare(x, min_x, Py_LT)) min_x = x;
        if (compare(x, max_x, Py_GT)) max_x = x;
        if (compare(y, min_y, Py_LT)) min_y = y;
        if (compare(y, max_y, Py_GT)) max_y = y;
    }
    if (!min_x.is_valid()) raise(PyExc_ValueError, "A polygon without points has no bounding box.");
    nb::list out;
    out.append(round_half_even(min_x));
    out.append(round_half_even(max_x));
    out.append(round_half_even(max_y));
    out.append(round_half_even(min_y));
    return out;
}

std::array<double, 4> flat_polygon_box(nb::handle polygon, double scale) {
    double v[8];
    for (Py_ssize_t i = 0; i < 8; ++i) {
        v[i] = as_double(item(polygon, i)) * scale;
        // The check follows the scaling, so a finite number that overflows when multiplied is
        // refused too; the message quotes the unscaled entry.
        if (!std::isfinite(v[i]))
            raise(PyExc_ValueError, cat("A polygon holds ", quoted(item(polygon, i)), ", not a finite number."));
    }
    // Even indexes hold x, odd ones y; corner order does not matter.
    const double left = std::min({v[0], v[2], v[4], v[6]}), right = std::max({v[0], v[2], v[4], v[6]});
    const double top = std::min({v[1], v[3], v[5], v[7]}), bottom = std::max({v[1], v[3], v[5], v[7]});
    return {left, top, right, bottom};
}

nb::list flat_polygon_to_coordinates(nb::handle polygon, double scale) {
    const std::array<double, 4> box = flat_polygon_box(polygon, scale);
    nb::list out;
    // Reorders {left, top, right, bottom}: {1, 2, 5, 8} becomes [1, 5, 8, 2].
    for (double value : {box[0], box[2], box[3], box[1]}) out.append(round_half_even(nb::float_(value)));
    return out;
}

}  // namespace vt::loader::pdf::geometry
