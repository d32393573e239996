// Running headers and footers of `PDFParser`: lines whose vertical extent
// recurs on about half of the pages and lies wholly within the top band or the
// bottom band of the page.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/py.hpp"
#include "vorn_tavrine/parser/document/pdf_parser.hpp"

namespace vt::parser::document::pdf_parser {

namespace {

// The y pair (bottom, top) of a coordinates list.
nb::object y_pair(nb::handle coordinates) { return nb::make_tuple(item(coordinates, 2), item(coordinates, 3)); }

// Coordinates that take part: present, not null, not empty.
nb::object usable_coordinates(const record::View &meta) {
    nb::object coordinates = meta.get(names::coordinates);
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
        const record::View meta = metadata_of(element);
        nb::object coordinates = usable_coordinates(meta);
        if (!coordinates.is_valid()) continue;
        nb::object pair = y_pair(coordinates);
        nb::object page = meta.get(names::page_number);
        if (!page.is_valid()) page = no_page;
        const bool differs = compare(page, current_page, Py_NE);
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

namespace {

// Points in the plane with a weight; `window_sums` gives, for each point, the
// summed weight of every point (itself included) whose bottom and top both lie
// within the tolerance of its own. The points are swept in bottom order while
// a Fenwick tree over the ranks of the tops answers each point's top range, so
// the cost is O(n log n) whatever the tolerance. Every member must be finite.
struct WeightedPoint {
    double bottom, top;
    long long weight;
};

std::vector<long long> window_sums(const std::vector<WeightedPoint> &points, double tolerance) {
    const size_t n = points.size();
    std::vector<long long> sums(n, 0);
    if (n == 0) return sums;

    // `|a - b| <= tolerance`, written as Python evaluates it, so the window
    // bounds agree with a pair-by-pair comparison even for fractional values.
    // A negative tolerance leaves only equal values in a window.
    auto below_window = [&](double value, double centre) { return value < centre && centre - value > tolerance; };
    auto above_window = [&](double value, double centre) { return value > centre && value - centre > tolerance; };

    std::vector<size_t> by_bottom(n);
    for (size_t i = 0; i < n; ++i) by_bottom[i] = i;
    std::sort(by_bottom.begin(), by_bottom.end(),
              [&](size_t a, size_t b) { return points[a].bottom < points[b].bottom; });
    std::vector<double> bottoms(n), tops(n);
    for (size_t k = 0; k < n; ++k) bottoms[k] = points[by_bottom[k]].bottom;
    for (size_t i = 0; i < n; ++i) tops[i] = points[i].top;
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    const size_t ranks = tops.size();

    // Each point asks for (prefix at its upper bottom bound) - (prefix at its
    // lower bottom bound), both over its top rank range [lo, hi).
    struct Query {
        size_t point, lo, hi;
        bool add;
    };
    std::vector<std::vector<Query>> at(n + 1);
    for (size_t i = 0; i < n; ++i) {
        const WeightedPoint &p = points[i];
        const size_t first = static_cast<size_t>(
            std::partition_point(bottoms.begin(), bottoms.end(), [&](double b) { return below_window(b, p.bottom); }) -
            bottoms.begin());
        const size_t last = static_cast<size_t>(
            std::partition_point(bottoms.begin() + static_cast<std::ptrdiff_t>(first), bottoms.end(),
                                 [&](double b) { return !above_window(b, p.bottom); }) -
            bottoms.begin());
        const size_t lo = static_cast<size_t>(
            std::partition_point(tops.begin(), tops.end(), [&](double t) { return below_window(t, p.top); }) -
            tops.begin());
        const size_t hi =
            static_cast<size_t>(std::partition_point(tops.begin() + static_cast<std::ptrdiff_t>(lo), tops.end(),
                                                     [&](double t) { return !above_window(t, p.top); }) -
                                tops.begin());
        at[first].push_back({i, lo, hi, false});
        at[last].push_back({i, lo, hi, true});
    }

    std::vector<long long> tree(ranks + 1, 0);
    auto prefix = [&](size_t count) {
        long long s = 0;
        for (size_t j = count; j > 0; j -= j & (~j + 1)) s += tree[j];
        return s;
    };
    for (size_t k = 0;; ++k) {
        for (const Query &q : at[k]) {
            const long long in_range = prefix(q.hi) - prefix(q.lo);
            sums[q.point] += q.add ? in_range : -in_range;
        }
        if (k == n) break;
        const WeightedPoint &p = points[by_bottom[k]];
        const size_t rank = static_cast<size_t>(std::lower_bound(tops.begin(), tops.end(), p.top) - tops.begin());
        for (size_t j = rank + 1; j <= ranks; j += j & (~j + 1)) tree[j] += p.weight;
    }
    return sums;
}

// A number for position comparisons; anything else reads as NaN, which lies
// within no tolerance of anything.
double position_value(nb::handle value) {
    double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return NAN;
    }
    return v;
}

// The text by which a running header or footer is recognised on its pages:
// digits removed (page numbers, dates, section numbers), runs of white space
// made one blank, white space at both ends dropped.
std::u32string running_text_key(nb::handle element) {
    nb::object text = element.attr(names::text);
    if (!is_str(text)) {
        text = nb::steal(PyObject_Str(text.ptr()));
        if (!text.is_valid()) throw nb::python_error();
    }
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    const int kind = PyUnicode_KIND(text.ptr());
    const void *data = PyUnicode_DATA(text.ptr());
    std::u32string key;
    bool pending_space = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (Py_UNICODE_ISDIGIT(c)) continue;
        if (Py_UNICODE_ISSPACE(c)) {
            pending_space = !key.empty();
            continue;
        }
        if (pending_space) key.push_back(U' ');
        pending_space = false;
        key.push_back(static_cast<char32_t>(c));
    }
    return key;
}

struct U32Hash {
    size_t operator()(const std::u32string &s) const noexcept {
        return std::hash<std::u32string_view>()(std::u32string_view(s));
    }
};

}  // namespace

// Each pair's count raised by the counts of every other pair whose bottom and
// top both lie within the tolerance of its own (a range count over the pairs,
// O(n log n) for any tolerance).
nb::dict frequency_with_tolerance(nb::handle frequency, nb::handle tolerance_value) {
    const double tolerance = as_double(tolerance_value);
    nb::object items = nb::steal(PyMapping_Items(frequency.ptr()));
    if (!items.is_valid()) throw nb::python_error();

    struct Entry {
        nb::object key;
        long long count;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(nb::len(items)));
    for (nb::handle entry : items) {
        nb::object key = item(entry, 0);
        long long count = as_long_long(item(entry, 1));
        entries.push_back({key, count});
    }

    std::vector<long long> adjusted(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) adjusted[i] = entries[i].count;

    if (tolerance >= 0 && entries.size() > 1) {  // a negative (or NaN) tolerance admits no neighbour
        // Pairs with a non-finite member never lie within a tolerance of
        // another pair (the difference is NaN or infinite); they keep their own count.
        std::vector<size_t> finite;
        std::vector<WeightedPoint> points;
        for (size_t i = 0; i < entries.size(); ++i) {
            const double bottom = as_double(item(entries[i].key, 0));
            const double top = as_double(item(entries[i].key, 1));
            if (!std::isfinite(bottom) || !std::isfinite(top)) continue;
            finite.push_back(i);
            points.push_back({bottom, top, entries[i].count});
        }
        const std::vector<long long> sums = window_sums(points, tolerance);
        for (size_t k = 0; k < finite.size(); ++k) adjusted[finite[k]] = sums[k];
    }

    nb::dict result;
    for (size_t i = 0; i < entries.size(); ++i) result[entries[i].key] = nb::int_(adjusted[i]);
    return result;
}

nb::object define_header_footer(nb::handle self, nb::handle elements, nb::handle frequency, nb::handle tolerance) {
    // One walk: the highest page number, the first page height carried by any
    // element, every element with coordinates and its page run (as the page
    // frequency counts runs), and the uncategorized ones among them.
    struct Placed {
        nb::object element;
        size_t run;
        double bottom, top;
    };
    struct Line {
        size_t placed;  // index into `placed`
        nb::object pair;
        double bottom, top;
        bool has_height;
        double height;
    };
    std::vector<Placed> placed;
    std::vector<Line> lines;
    bool any_page = false, any_height = false;
    double total_page = 1, first_height = 0;
    nb::object current_page = nb::int_(0), no_page = nb::int_(-1);
    size_t run = 0;
    for (nb::handle element : elements) {
        const record::View meta = metadata_of(element);
        nb::object page = meta.get(names::page_number);
        if (!is_absent_or_none(page)) {
            double value = as_double(page);
            if (!any_page || value > total_page) total_page = value;
            any_page = true;
        }
        nb::object height = meta.get(names::layout_height);
        bool has_height = !is_absent_or_none(height);
        double height_value = has_height ? as_double(height) : 0;
        if (has_height && !any_height) {
            any_height = true;
            first_height = height_value;
        }
        nb::object coordinates = usable_coordinates(meta);
        if (!coordinates.is_valid()) continue;
        nb::object run_page = page.is_valid() ? page : no_page;
        const bool differs = compare(run_page, current_page, Py_NE);
        if (differs) {
            ++run;
            current_page = run_page;
        }
        nb::object bottom = item(coordinates, 2), top = item(coordinates, 3);
        if (structure_is(element, names::uncategorized)) {
            const double b = as_double(bottom), t = as_double(top);
            lines.push_back({placed.size(), nb::make_tuple(bottom, top), b, t, has_height, height_value});
            placed.push_back({nb::borrow(element), run, b, t});
        } else {
            placed.push_back({nb::borrow(element), run, position_value(bottom), position_value(top)});
        }
    }
    // The adjusted frequency is asked for on every call, so that an override
    // sees each call, even one in which no line is left to mark.
    nb::object adjusted = self.attr("_get_frequency_with_tolerance")(frequency, tolerance);
    if (lines.empty()) return nb::borrow(elements);

    const double min_header_footer_frequency = std::max(std::ceil(total_page / 2), 2.0);
    const double header_limit = as_double(this_module.attr("HEADER_THRESHOLD_POSITION"));
    const double footer_band = as_double(this_module.attr("FOOTER_THRESHOLD_POSITION"));

    // The positions that the frequency places in a band.
    std::vector<std::pair<const Line *, PyObject *>> marks;
    for (const Line &line : lines) {
        nb::object count = item_if_present(adjusted, line.pair);
        if (!count.is_valid() || as_double(count) < min_header_footer_frequency) continue;
        if (line.bottom < header_limit) {
            marks.push_back({&line, names::header.ptr()});
            continue;
        }
        // The page height is the element's own, else the first one the document
        // carries; without any page height no line can be placed in the bottom band.
        if (!line.has_height && !any_height) continue;
        const double page_height = line.has_height ? line.height : first_height;
        if (line.top > page_height - footer_band) marks.push_back({&line, names::footer.ptr()});
    }
    if (marks.empty()) return nb::borrow(elements);

    // A position alone also catches body lines that happen to recur at the
    // same height. A line is a running header or footer only when its text
    // (digits aside, so page numbers and dates still match) stands at the same
    // position, within the tolerance, in another page run.
    double within = position_value(tolerance);
    if (!(within >= 0)) within = -1;  // negative or NaN: the very same position only
    // Only a text within the tolerance of a marked position can decide
    // whether a marked line recurs, so only those texts are read: the
    // distinct marked positions in bottom order, and for each text the marks
    // whose bottom lies within the tolerance of its own (the window of
    // `window_sums`, centred on the mark), then their tops.
    std::vector<std::pair<double, double>> marked;
    for (const auto &mark : marks) marked.push_back({mark.first->bottom, mark.first->top});
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    auto outside = [&](double value, double centre) {
        return (value < centre && centre - value > within) || (value > centre && value - centre > within);
    };
    auto near_a_mark = [&](double bottom, double top) {
        auto first = std::partition_point(marked.begin(), marked.end(), [&](const std::pair<double, double> &m) {
            return bottom > m.first && bottom - m.first > within;
        });
        for (auto it = first; it != marked.end(); ++it) {
            if (bottom < it->first && it->first - bottom > within) break;
            if (!outside(top, it->second)) return true;
        }
        return false;
    };
    std::unordered_map<std::u32string, std::vector<size_t>, U32Hash> by_text;
    for (size_t i = 0; i < placed.size(); ++i) {
        if (!std::isfinite(placed[i].bottom) || !std::isfinite(placed[i].top)) continue;
        if (!near_a_mark(placed[i].bottom, placed[i].top)) continue;
        by_text[running_text_key(placed[i].element)].push_back(i);
    }
    std::vector<char> recurs(placed.size(), 0);
    std::vector<char> asked(placed.size(), 0);
    for (const auto &mark : marks) asked[mark.first->placed] = 1;
    for (const auto &[key, members] : by_text) {
        bool wanted = false;
        size_t first_run = placed[members.front()].run;
        bool several_runs = false;
        for (size_t i : members) {
            wanted = wanted || asked[i];
            several_runs = several_runs || placed[i].run != first_run;
        }
        if (!wanted || !several_runs) continue;
        // Occurrences near each member in all runs, less those in its own run.
        std::vector<WeightedPoint> points;
        points.reserve(members.size());
        for (size_t i : members) points.push_back({placed[i].bottom, placed[i].top, 1});
        const std::vector<long long> all_runs = window_sums(points, within);
        std::unordered_map<size_t, std::vector<size_t>> by_run;
        for (size_t k = 0; k < members.size(); ++k) by_run[placed[members[k]].run].push_back(k);
        for (const auto &[run_id, positions] : by_run) {
            bool run_wanted = false;
            for (size_t k : positions) run_wanted = run_wanted || asked[members[k]];
            if (!run_wanted) continue;
            std::vector<WeightedPoint> own;
            own.reserve(positions.size());
            for (size_t k : positions) own.push_back(points[k]);
            const std::vector<long long> own_run = window_sums(own, within);
            for (size_t j = 0; j < positions.size(); ++j)
                if (all_runs[positions[j]] > own_run[j]) recurs[members[positions[j]]] = 1;
        }
    }
    for (const auto &[line, structure] : marks)
        if (recurs[line->placed]) set_structure(placed[line->placed].element, structure);
    return nb::borrow(elements);
}

}  // namespace vt::parser::document::pdf_parser
