// Shared PDF utilities: coordinates and rounding of layout numbers, box
// containment, and the coordinate-based merge with which a later loader of a
// PDF chain folds its elements (tables, mostly) into the elements loaded before.
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.pdf.pdf_loader_utils";
const ModuleHandle this_module{kModule};

namespace names {
const Name text{"text"}, structure{"structure"}, metadata{"metadata"}, page_number{"page_number"},
    coordinates{"coordinates"}, links{"links"}, font_size{"font_size"}, font_family{"font_family"},
    font_color{"font_color"}, threshold_option{"is_object_inside_box_threshold"},
    combiner_option{"merge_element_with_duplicates"};
const Name *const font_keys[3] = {&font_size, &font_family, &font_color};
}  // namespace names

// The default combiner, which a host may replace; the module's own runs here directly.
const ModuleStep merge_step{this_module, "_merge_element_with_duplicates"};

bool is_uncategorized(nb::handle structure) {
    if (is_exact_str(structure)) return str_equals(structure, model::structure::UNCATEGORIZED_TEXT);
    return equal(structure, nb::str(model::structure::UNCATEGORIZED_TEXT));
}

// A number as a double, or nothing for anything else (and for an int too
// large for one).
std::optional<double> number_value(nb::handle value) {
    if (!is_float(value) && !is_int(value)) return std::nullopt;
    try {
        return as_double(value);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return std::nullopt;
    }
}

// ------------------------------------------------------------ containment --

struct Box {
    double left, right, bottom, top;
};

Box read_box(nb::handle coordinates) {
    const std::array<double, 4> v = four_numbers(coordinates);
    return Box{v[0], v[1], v[2], v[3]};
}

double intersection_over_object_area(const Box &o, const Box &b) {
    const double width = o.right - o.left, height = o.bottom - o.top;
    const double left = std::max(o.left, b.left), right = std::min(o.right, b.right);
    const double bottom = std::min(o.bottom, b.bottom), top = std::max(o.top, b.top);
    auto is_point_in_box = [&] { return b.left <= o.left && o.left <= b.right && b.top <= o.top && o.top <= b.bottom; };
    // Share of a segment's length that lies inside the box: the vertical
    // overlap for a vertical segment, the horizontal one otherwise.
    auto calculate_line_intersection = [&](double length, bool is_within_bounds) {
        if (!is_within_bounds) return 0.0;
        const double overlap = length == height ? bottom - top : right - left;
        return std::max(0.0, overlap) / length;
    };
    if (width == 0 && height == 0) return is_point_in_box() ? 1.0 : 0.0;
    if (width == 0) return calculate_line_intersection(height, b.left <= o.left && o.left <= b.right);
    if (height == 0) return calculate_line_intersection(width, b.top <= o.top && o.top <= b.bottom);
    return std::max(0.0, right - left) * std::max(0.0, bottom - top) / (width * height);
}

// The threshold option as given: a number compares directly, anything else
// through Python's `>=` (so a null threshold fails at the first comparison).
class Threshold {
  public:
    explicit Threshold(nb::handle value) : value_(nb::borrow(value)) {
        if (std::optional<double> d = number_value(value)) {
            numeric_ = true;
            number_ = *d;
        }
    }
    bool admits(double ratio) const {
        if (numeric_) return ratio >= number_;
        return compare(nb::float_(ratio), value_, Py_GE);
    }

  private:
    nb::object value_;
    bool numeric_ = false;
    double number_ = 0;
};

// A coordinates value read at most once, on first use: a value of another
// length than four, or with a non-finite number, is no position; a null one
// fails the length test.
class LazyBox {
  public:
    LazyBox() = default;
    explicit LazyBox(nb::object coordinates) : coordinates_(std::move(coordinates)) {}
    const Box *get() {
        if (state_ == State::unread) {
            if (length(coordinates_) == COORDINATES_LENGTH) {
                box_ = read_box(coordinates_);
                // A box with a NaN or infinite edge has no place on the page:
                // it contains nothing and lies inside nothing (NaN would
                // otherwise drop out of the overlap's min and max and make
                // such a box hold every element of its page).
                const bool finite = std::isfinite(box_.left) && std::isfinite(box_.right) &&
                                    std::isfinite(box_.bottom) && std::isfinite(box_.top);
                state_ = finite ? State::complete : State::incomplete;
            } else {
                state_ = State::incomplete;
            }
        }
        return state_ == State::complete ? &box_ : nullptr;
    }

  private:
    enum class State { unread, complete, incomplete };
    nb::object coordinates_;
    State state_ = State::unread;
    Box box_{};
};

bool inside(LazyBox &object, LazyBox &box, const Threshold &threshold) {
    const Box *o = object.get();
    if (!o) return false;
    const Box *b = box.get();
    if (!b) return false;
    return threshold.admits(intersection_over_object_area(*o, *b));
}

bool is_object_inside_box(nb::handle object_coordinates, nb::handle box_coordinates, nb::handle threshold) {
    LazyBox object(nb::borrow(object_coordinates)), box(nb::borrow(box_coordinates));
    return inside(object, box, Threshold(threshold));
}

// ------------------------------------------------------------------ merge --

// What the merge reads of one element, read once.
struct Placed {
    nb::object element;
    nb::object page;  // null when absent
    LazyBox box;
    nb::object structure;
};

Placed read_placed(nb::handle element) {
    nb::object metadata = element.attr(names::metadata);
    Placed p;
    p.element = nb::borrow(element);
    p.page = record::get_or(metadata, names::page_number, nb::none());
    p.box = LazyBox(record::get_or(metadata, names::coordinates, nb::list()));
    p.structure = element.attr(names::structure);
    return p;
}

std::vector<Placed> read_all(nb::handle elements) {
    std::vector<Placed> out;
    for (nb::handle e : elements) out.push_back(read_placed(e));
    return out;
}

// The list stored under `key` in a dict of lists, made empty on first use.
nb::list group_of(nb::dict &groups, nb::handle key) {
    if (nb::handle group = dict_value(groups, key); group.is_valid()) return nb::borrow<nb::list>(group);
    nb::list fresh;
    set_item(groups, key, fresh);
    return fresh;
}

// page number -> indices, in input order (pages told apart as Python's dict
// tells its keys apart).
class PageGroups {
  public:
    explicit PageGroups(const std::vector<Placed> &elements) {
        for (size_t i = 0; i < elements.size(); ++i) {
            nb::handle key = elements[i].page;
            size_t slot;
            if (nb::handle known = dict_value(slots_, key); known.is_valid()) {
                slot = nb::cast<size_t>(known);
            } else {
                slot = groups_.size();
                set_item(slots_, key, nb::int_(slot));
                groups_.emplace_back();
            }
            groups_[slot].push_back(i);
        }
    }

    // The indices stored for a page, or null when the page has none.
    const std::vector<size_t> *of(nb::handle page) const {
        nb::handle known = dict_value(slots_, page);
        return known.is_valid() ? &groups_[nb::cast<size_t>(known)] : nullptr;
    }

  private:
    nb::dict slots_;
    std::vector<std::vector<size_t>> groups_;
};

template <class F>
void for_each_index(const std::vector<size_t> *group, F &&f) {
    for (size_t i : *group)
        if (!f(i)) return;
}

// Per new element, the indices of its duplicates among the existing elements:
// uncategorized text of the same page inside its box.
std::vector<std::vector<size_t>> find_duplicates(std::vector<Placed> &fresh, std::vector<Placed> &existing,
                                                 const Threshold &threshold) {
    const PageGroups groups(existing);
    std::vector<std::vector<size_t>> out(fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        const std::vector<size_t> *group = groups.of(fresh[i].page);
        if (!group) continue;
        for_each_index(group, [&](size_t j) {
            if (inside(existing[j].box, fresh[i].box, threshold) && is_uncategorized(existing[j].structure))
                out[i].push_back(j);
            return true;
        });
    }
    return out;
}

// The default combiner: the new element takes the predominant font keys of
// its duplicates (weighted by text length) and their links.
nb::object merge_element_with_duplicates(nb::handle new_element, nb::handle duplicate_elements) {
    nb::dict counters[3];
    nb::list links;
    for (nb::handle duplicate : duplicate_elements) {
        nb::object metadata = duplicate.attr(names::metadata);
        const Py_ssize_t weight = length(duplicate.attr(names::text));
        for (int k = 0; k < 3; ++k) {
            nb::object value = record::get_or(metadata, *names::font_keys[k], nb::none());
            if (value.is_none()) continue;
            nb::handle total = dict_value(counters[k], value);
            set_item(counters[k], value, nb::int_(weight + (total.is_valid() ? nb::cast<Py_ssize_t>(total) : 0)));
        }
        for (nb::handle link : record::get_or(metadata, names::links, nb::list())) links.append(link);
    }
    nb::object metadata = new_element.attr(names::metadata);
    for (int k = 0; k < 3; ++k) {
        nb::handle best;
        Py_ssize_t best_total = 0;
        for (auto [key, value] : counters[k]) {
            const Py_ssize_t total = nb::cast<Py_ssize_t>(value);
            if (!best.is_valid() || total > best_total) {
                best = key;
                best_total = total;
            }
        }
        if (best.is_valid()) record::set(metadata, *names::font_keys[k], best);
    }
    if (nb::len(links) > 0) record::set(metadata, names::links, links);
    return nb::borrow(new_element);
}

nb::list elements_at(const std::vector<Placed> &all, const std::vector<size_t> &indices) {
    nb::list out;
    for (size_t i : indices) out.append(all[i].element);
    return out;
}

// Where a new element that replaced nothing goes: its page (a number) and its
// top-left corner; elements without them are compared as far as they allow.
struct Position {
    bool has_page = false;
    double page = 0;
    bool has_box = false;
    double top = 0, left = 0;
};

Position position_of(Placed &p) {
    Position pos;
    if (std::optional<double> d = number_value(p.page); d && !std::isnan(*d)) {
        pos.has_page = true;
        pos.page = *d;
    }
    if (pos.has_page) {
        try {
            if (const Box *b = p.box.get()) {
                pos.has_box = true;
                pos.top = b->top;
                pos.left = b->left;
            }
        } catch (nb::python_error &) {
            // A malformed position only loses the finer placement.
        }
    }
    return pos;
}

// True when an element at `other` comes after one at `pos` in page and
// reading order (later page; same page and lower down, or level and further
// right). Elements without a page number are never "after".
bool comes_after(const Position &other, const Position &pos) {
    if (!other.has_page || !pos.has_page) return false;
    if (other.page != pos.page) return other.page > pos.page;
    if (!pos.has_box) return false;  // no position: after the page's elements
    if (!other.has_box) return false;
    if (other.top != pos.top) return other.top > pos.top;
    return other.left > pos.left;
}

nb::list merge(nb::handle loaded_elements, nb::handle existing_loaded_elements, nb::handle kwargs) {
    nb::object threshold_value = nb::int_(1);
    nb::object combiner;
    if (nb::object t = kwarg(kwargs, names::threshold_option); t.is_valid()) threshold_value = t;
    combiner = kwarg(kwargs, names::combiner_option);
    if (!combiner.is_valid()) {
        // The default combiner is the module's `_merge_element_with_duplicates`
        // as it stands at call time; the built-in one runs directly.
        if (!merge_step.is_own()) combiner = merge_step.get();
    }
    const Threshold threshold(threshold_value);

    // Duplicates are found on the new elements as they were passed in.
    std::vector<Placed> existing = read_all(existing_loaded_elements);
    std::vector<Placed> originals = read_all(loaded_elements);
    std::vector<std::vector<size_t>> duplicates = find_duplicates(originals, existing, threshold);
    originals.clear();

    // Each new element is replaced, in the caller's list, by what the combiner
    // makes of it; the rest of the merge reads those results.
    for (size_t i = 0; i < duplicates.size(); ++i) {
        nb::int_ index(i);
        nb::object element = subscript(loaded_elements, index);
        nb::list dups = elements_at(existing, duplicates[i]);
        nb::object merged =
            combiner.is_valid() ? combiner(element, dups) : merge_element_with_duplicates(element, dups);
        set_item(loaded_elements, index, merged);
    }
    std::vector<Placed> fresh = read_all(loaded_elements);
    const PageGroups fresh_by_page(fresh);
    std::vector<bool> is_element_inserted(fresh.size(), false);

    // The existing elements in their order; an uncategorized text element
    // inside a new element of its page gives way to the first such new
    // element, which stands where the first text it replaces stood.
    struct Slot {
        nb::object element;
        Placed *source;  // for placing the new elements that replaced nothing
    };
    std::vector<Slot> result;
    result.reserve(existing.size() + fresh.size());
    for (Placed &e : existing) {
        long taker = -1;
        if (is_uncategorized(e.structure)) {
            if (const std::vector<size_t> *group = fresh_by_page.of(e.page)) {
                for_each_index(group, [&](size_t j) {
                    if (inside(e.box, fresh[j].box, threshold)) {
                        taker = static_cast<long>(j);
                        return false;
                    }
                    return true;
                });
            }
        }
        if (taker < 0) {
            result.push_back({e.element, &e});
        } else if (!is_element_inserted[taker]) {
            is_element_inserted[taker] = true;
            result.push_back({fresh[taker].element, &fresh[taker]});
        }
    }

    // A new element whose box holds no existing text (a table over a drawing,
    // a figure, an empty region) is content of its own: it goes in at its page
    // and position among the others. One whose texts were all taken by an
    // earlier new element would only repeat it and stays out.
    struct Pending {
        size_t slot, index;
        Position pos;
    };
    std::vector<Pending> pending;
    std::vector<Position> slot_positions;
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (is_element_inserted[i] || !duplicates[i].empty()) continue;
        if (slot_positions.empty() && !result.empty()) {
            slot_positions.reserve(result.size());
            for (Slot &s : result) slot_positions.push_back(position_of(*s.source));
        }
        Position pos = position_of(fresh[i]);
        size_t slot = result.size();
        for (size_t k = 0; k < slot_positions.size(); ++k)
            if (comes_after(slot_positions[k], pos)) {
                slot = k;
                break;
            }
        pending.push_back({slot, i, pos});
    }
    if (pending.empty()) {
        nb::list out;
        for (Slot &s : result) out.append(s.element);
        return out;
    }
    std::stable_sort(pending.begin(), pending.end(), [](const Pending &a, const Pending &b) {
        if (a.slot != b.slot) return a.slot < b.slot;
        if (a.pos.has_page != b.pos.has_page) return a.pos.has_page;
        if (!a.pos.has_page) return false;
        if (a.pos.page != b.pos.page) return a.pos.page < b.pos.page;
        if (a.pos.has_box != b.pos.has_box) return a.pos.has_box;
        if (!a.pos.has_box) return false;
        if (a.pos.top != b.pos.top) return a.pos.top < b.pos.top;
        return a.pos.left < b.pos.left;
    });
    nb::list out;
    size_t next = 0;
    for (size_t k = 0; k <= result.size(); ++k) {
        while (next < pending.size() && pending[next].slot == k) out.append(fresh[pending[next++].index].element);
        if (k < result.size()) out.append(result[k].element);
    }
    return out;
}

}  // namespace

nb::object round_half_even(nb::handle value) {
    if (is_exact_int(value)) return nb::borrow(value);
    if (is_exact_float(value)) {
        const double d = as_double(value);
        if (std::isfinite(d)) {
            const double floor = std::floor(d), fraction = d - floor;
            double rounded = fraction < 0.5 ? floor : fraction > 0.5 ? floor + 1 : floor;
            if (fraction == 0.5 && std::fmod(floor, 2.0) != 0) rounded = floor + 1;
            return nb::int_(rounded);
        }
    }
    return builtin("round")(value);  // other numbers, and the errors of nan and inf
}

nb::list bbox_to_coordinates(nb::handle bbox) {
    nb::object v[4];
    for (Py_ssize_t i = 0; i < 4; ++i) v[i] = round_half_even(vt::item(bbox, i));
    nb::list out;
    out.append(v[0]);
    out.append(v[2]);
    out.append(v[3]);
    out.append(v[1]);
    return out;
}

std::array<double, 4> four_numbers(nb::handle sequence) {
    std::array<double, 4> v;
    for (Py_ssize_t i = 0; i < 4; ++i) v[i] = as_double(vt::item(sequence, i));
    return v;
}

}  // namespace vt::loader::pdf

namespace {

using namespace vt::loader::pdf;

void init(nb::module_ &m) {
    m.doc() = "Shared PDF utilities: coordinates, box containment and the coordinate-based element merge.";
    vt::model::element_metadata_class();  // the record module comes first
    m.attr("Element") = vt::model::element_class();
    m.attr("UNCATEGORIZED_TEXT") = vt::model::structure::UNCATEGORIZED_TEXT;
    m.attr("COORDINATES_LENGTH") = COORDINATES_LENGTH;

    m.def(
        "bbox_to_coordinates", [](nb::handle bbox) { return bbox_to_coordinates(bbox); },
        nb::sig("def bbox_to_coordinates(bbox: collections.abc.Sequence[float]) -> list[int]"), nb::arg("bbox").none(),
        "Converts a box (x0, y0, x1, y1) into coordinates [left, right, bottom, top] of rounded integers\n"
        "(halves to even).");
    m.def(
        "merge_loaded_elements_by_coordinates",
        [](nb::handle loaded_elements, nb::handle existing_loaded_elements, nb::kwargs kwargs) {
            return merge(loaded_elements, existing_loaded_elements, kwargs);
        },
        nb::sig("def merge_loaded_elements_by_coordinates(loaded_elements: list[Element], "
                "existing_loaded_elements: list[Element], **kwargs: typing.Any) -> list[Element]"),
        nb::arg("loaded_elements").none(), nb::arg("existing_loaded_elements").none(), nb::arg("kwargs"),
        "Folds new elements (tables) into the elements loaded before them, by page and position: the\n"
        "existing elements that lie inside a new element's box are combined into it and leave the result,\n"
        "which keeps page and position order. The entries of `loaded_elements` are replaced in place by\n"
        "what the combiner returns.\n\n"
        "Options (keyword arguments):\n"
        "  is_object_inside_box_threshold (default 1): the least share of an existing element's area that\n"
        "    must lie inside a new element's box.\n"
        "  merge_element_with_duplicates (default the module's _merge_element_with_duplicates): the\n"
        "    combiner, called with a new element and the list of its duplicates; what it returns stands\n"
        "    for the new element.");
    m.def(
        "_get_elements_inside_loaded_elements",
        [](nb::handle loaded_elements, nb::handle existing_loaded_elements, nb::handle threshold) {
            std::vector<Placed> fresh = read_all(loaded_elements), existing = read_all(existing_loaded_elements);
            std::vector<std::vector<size_t>> found = find_duplicates(fresh, existing, Threshold(threshold));
            nb::list out;
            for (auto &indices : found) out.append(elements_at(existing, indices));
            return out;
        },
        nb::sig("def _get_elements_inside_loaded_elements(loaded_elements: list[Element], "
                "existing_loaded_elements: list[Element], is_object_inside_box_threshold: float) -> "
                "list[list[Element]]"),
        nb::arg("loaded_elements").none(), nb::arg("existing_loaded_elements").none(),
        nb::arg("is_object_inside_box_threshold").none(),
        "The existing elements inside each new element's box, one list per new element, in order.");
    m.def(
        "_grouped_elements_by_page",
        [](nb::handle elements) {
            nb::dict groups;
            for (nb::handle e : elements)
                group_of(groups, vt::record::get_or(e.attr(names::metadata), names::page_number, nb::none())).append(e);
            return groups;
        },
        nb::sig("def _grouped_elements_by_page(elements: list[Element]) -> dict[int | None, list[Element]]"),
        nb::arg("elements").none(), "The elements by page number (None for those without one), in input order.");
    m.def(
        "_merge_element_with_duplicates",
        [](nb::handle new_element, nb::handle duplicate_elements) {
            return merge_element_with_duplicates(new_element, duplicate_elements);
        },
        nb::sig("def _merge_element_with_duplicates(new_element: Element, duplicate_elements: list[Element]) -> "
                "Element"),
        nb::arg("new_element").none(), nb::arg("duplicate_elements").none(),
        "The default combiner: sets the new element's font_size, font_family and font_color to the values\n"
        "that cover the most text among its duplicates and its links to theirs (when they have any);\n"
        "returns the same element.");
    m.def(
        "is_object_inside_box",
        [](nb::handle object_coordinates, nb::handle box_coordinates, nb::handle threshold) {
            return is_object_inside_box(object_coordinates, box_coordinates, threshold);
        },
        nb::sig("def is_object_inside_box(object_coordinates: list[int], box_coordinates: list[int], "
                "threshold: float = 1) -> bool"),
        nb::arg("object_coordinates").none(), nb::arg("box_coordinates").none(), nb::arg("threshold").none() = 1,
        "True when at least `threshold` of the object's area lies inside the box (coordinates are\n"
        "[left, right, bottom, top]).");
    m.def(
        "calculate_object_intersection_over_box_area",
        [](nb::handle object_coordinates, nb::handle box_coordinates) {
            return intersection_over_object_area(read_box(object_coordinates), read_box(box_coordinates));
        },
        nb::sig("def calculate_object_intersection_over_box_area(object_coordinates: list[int], "
                "box_coordinates: list[int]) -> float"),
        nb::arg("object_coordinates").none(), nb::arg("box_coordinates").none(),
        "The share of the object's area that lies inside the box (a point or a segment by its position or\n"
        "length inside it).");
    merge_step.remember(m);
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.pdf.pdf_loader_utils", init);
