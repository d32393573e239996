// Running headers and footers of `PDFParser`: lines whose vertical extent
// recurs on about half of the pages and lies wholly within the top band or the
// bottom band of the page.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/py.hpp"
#include "vorn_tavrine/parser/document/pdf_parser.hpp"

namespace vt::parser::pdf {

namespace {

// The y pair (bottom, top) of a coordinates list.
nb::object y_pair(nb::handle coordinates) { return nb::make_tuple(item(coordinates, 2), item(coordinates, 3)); }

// Coordinates that take part: present, not null, not empty.
nb::object usable_coordinates(const Metadata &meta) {
    nb::object coordinates = meta.get(names().coordinates);
    if (is_absent_or_none(coordinates) || !truthy(coordinates)) return nb::object();
    return coordinates;
}

}  // namespace

nb::dict y_coordinate_page_frequency(nb::handle elements) {
    nb::dict slot_of;  // y pair -> index into counts, in order of first count
    std::vector<nb::object> pairs;
    std::vector<long long> counts;

    nb::object current_page = nb::int_(0);
    std::vector<nb::object> run;  // the distinct pairs of the current page run, in order
    nb::object run_seen = nb::steal(PySet_New(nullptr));
    if (!run_seen.is_valid()) throw nb::python_error();

    auto close_run = [&] {
        for (const nb::object &pair : run) {
            PyObject *slot = PyDict_GetItemWithError(slot_of.ptr(), pair.ptr());
            if (slot) {
                ++counts[PyLong_AsSsize_t(slot)];
                continue;
            }
            if (PyErr_Occurred()) throw nb::python_error();
            slot_of[pair] = nb::int_(pairs.size());
            pairs.push_back(pair);
            counts.push_back(1);
        }
        run.clear();
        if (PySet_Clear(run_seen.ptr()) < 0) throw nb::python_error();
    };

    nb::object no_page = nb::int_(-1);
    for (nb::handle element : elements) {
        Metadata meta(element);
        nb::object coordinates = usable_coordinates(meta);
        if (!coordinates.is_valid()) continue;
        nb::object pair = y_pair(coordinates);
        nb::object page = meta.get(names().page_number);
        if (!page.is_valid()) page = no_page;
        int differs = PyObject_RichCompareBool(page.ptr(), current_page.ptr(), Py_NE);
        if (differs < 0) throw nb::python_error();
        if (differs) {
            close_run();
            current_page = page;
        }
        int seen = PySet_Contains(run_seen.ptr(), pair.ptr());
        if (seen < 0) throw nb::python_error();
        if (!seen) {
            if (PySet_Add(run_seen.ptr(), pair.ptr()) < 0) throw nb::python_error();
            run.push_back(pair);
        }
    }
    close_run();

    nb::dict frequency;
    for (size_t i = 0; i < pairs.size(); ++i) frequency[pairs[i]] = nb::int_(counts[i]);
    return frequency;
}

// Each pair's count raised by the counts of every other pair whose bottom and
// top both lie within the tolerance of its own. The pairs are sorted by
// (bottom, top); for each pair only the bottom groups within the tolerance are
// visited, and within a group the tops within the tolerance form one sorted
// range whose sum comes from prefix sums, so the pass costs
// O(n log n + n * groups in the window * log n) instead of O(n^2).
nb::dict frequency_with_tolerance(nb::handle frequency, nb::handle tolerance_value) {
    const double tolerance = as_double(tolerance_value);
    nb::object items = nb::steal(PyMapping_Items(frequency.ptr()));
    if (!items.is_valid()) throw nb::python_error();

    struct Entry {
        nb::object key;
        double bottom, top;
        long long count;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(nb::len(items)));
    for (nb::handle entry : items) {
        nb::object key = item(entry, 0);
        long long count = PyLong_AsLongLong(item(entry, 1).ptr());
        if (count == -1 && PyErr_Occurred()) throw nb::python_error();
        entries.push_back({key, 0, 0, count});
    }

    std::vector<long long> adjusted(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) adjusted[i] = entries[i].count;

    if (tolerance >= 0 && entries.size() > 1) {  // a negative (or NaN) tolerance admits no neighbour
        // Pairs with a non-finite member never lie within a tolerance of
        // another pair (the difference is NaN or infinite); they keep their own count.
        std::vector<size_t> order;
        order.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            Entry &e = entries[i];
            e.bottom = as_double(item(e.key, 0));
            e.top = as_double(item(e.key, 1));
            if (std::isfinite(e.bottom) && std::isfinite(e.top)) order.push_back(i);
        }
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const Entry &x = entries[a], &y = entries[b];
            return x.bottom < y.bottom || (x.bottom == y.bottom && x.top < y.top);
        });

        const size_t n = order.size();
        std::vector<long long> prefix(n + 1, 0);
        std::vector<double> tops(n);
        std::vector<size_t> group_start;  // first sorted position of each distinct bottom
        std::vector<double> group_bottom;
        for (size_t k = 0; k < n; ++k) {
            const Entry &e = entries[order[k]];
            prefix[k + 1] = prefix[k] + e.count;
            tops[k] = e.top;
            if (k == 0 || e.bottom != group_bottom.back()) {
                group_start.push_back(k);
                group_bottom.push_back(e.bottom);
            }
        }
        group_start.push_back(n);

        // `|a - b| <= tolerance`, written as Python evaluates it, so the window
        // bounds agree with a pair-by-pair comparison even for fractional values.
        auto below_window = [&](double value, double centre) { return value < centre && centre - value > tolerance; };
        auto above_window = [&](double value, double centre) { return value > centre && value - centre > tolerance; };

        for (size_t k = 0; k < n; ++k) {
            const Entry &p = entries[order[k]];
            size_t g = static_cast<size_t>(
                std::partition_point(group_bottom.begin(), group_bottom.end(),
                                     [&](double b) { return below_window(b, p.bottom); }) -
                group_bottom.begin());
            long long sum = 0;
            for (; g < group_bottom.size() && !above_window(group_bottom[g], p.bottom); ++g) {
                auto first = tops.begin() + static_cast<std::ptrdiff_t>(group_start[g]);
                auto last = tops.begin() + static_cast<std::ptrdiff_t>(group_start[g + 1]);
                auto lo = std::partition_point(first, last, [&](double t) { return below_window(t, p.top); });
                auto hi = std::partition_point(lo, last, [&](double t) { return !above_window(t, p.top); });
                sum += prefix[static_cast<size_t>(hi - tops.begin())] - prefix[static_cast<size_t>(lo - tops.begin())];
            }
            adjusted[order[k]] = sum;  // the pair's own count is inside its own window
        }
    }

    nb::dict result;
    for (size_t i = 0; i < entries.size(); ++i) result[entries[i].key] = nb::int_(adjusted[i]);
    return result;
}

nb::object define_header_footer(nb::handle self, nb::handle elements, nb::handle frequency, nb::handle tolerance) {
    const Names &n = names();

    // One walk: the highest page number, the first page height carried by any
    // element, and the uncategorized elements with coordinates.
    struct Line {
        nb::object element;
        nb::object pair;
        double bottom, top;
        bool has_height;
        double height;
    };
    std::vector<Line> lines;
    bool any_page = false, any_height = false;
    double total_page = 1, first_height = 0;
    for (nb::handle element : elements) {
        Metadata meta(element);
        nb::object page = meta.get(n.page_number);
        if (!is_absent_or_none(page)) {
            double value = as_double(page);
            if (!any_page || value > total_page) total_page = value;
            any_page = true;
        }
        nb::object height = meta.get(n.layout_height);
        bool has_height = !is_absent_or_none(height);
        double height_value = has_height ? as_double(height) : 0;
        if (has_height && !any_height) {
            any_height = true;
            first_height = height_value;
        }
        if (!structure_is(element, n.uncategorized)) continue;
        nb::object coordinates = usable_coordinates(meta);
        if (!coordinates.is_valid()) continue;
        nb::object bottom = item(coordinates, 2), top = item(coordinates, 3);
        lines.push_back({nb::borrow(element), nb::make_tuple(bottom, top), as_double(bottom), as_double(top), has_height,
                         height_value});
    }
    // The adjusted frequency is asked for on every call, so that an override
    // sees each call, even one in which no line is left to mark.
    nb::object adjusted = self.attr("_get_frequency_with_tolerance")(frequency, tolerance);
    if (lines.empty()) return nb::borrow(elements);

    const double min_header_footer_frequency = std::max(std::ceil(total_page / 2), 2.0);
    const double header_limit = as_double(module_constant("HEADER_THRESHOLD_POSITION"));
    const double footer_band = as_double(module_constant("FOOTER_THRESHOLD_POSITION"));
    const bool adjusted_is_dict = PyDict_Check(adjusted.ptr());

    for (const Line &line : lines) {
        PyObject *count;
        nb::object owned;
        if (adjusted_is_dict) {
            count = PyDict_GetItemWithError(adjusted.ptr(), line.pair.ptr());
            if (!count && PyErr_Occurred()) throw nb::python_error();
        } else {
            owned = nb::steal(PyObject_GetItem(adjusted.ptr(), line.pair.ptr()));
            if (!owned.is_valid()) {
                if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
                PyErr_Clear();
            }
            count = owned.ptr();
        }
        if (!count || as_double(count) < min_header_footer_frequency) continue;
        if (line.bottom < header_limit) {
            set_structure(line.element, n.header);
            continue;
        }
        // The page height is the element's own, else the first one the document
        // carries; without any page height no line can be placed in the bottom band.
        if (!line.has_height && !any_height) continue;
        const double page_height = line.has_height ? line.height : first_height;
        if (line.top > page_height - footer_band) set_structure(line.element, n.footer);
    }
    return nb::borrow(elements);
}

}  // namespace vt::parser::pdf
