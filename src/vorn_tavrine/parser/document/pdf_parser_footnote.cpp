// Footnotes of `PDFParser`: small, non-bold text in the lowest quarter of its
// page, kept as a footnote only when no remaining uncategorized text of the
// page reaches below its top edge.
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/py.hpp"
#include "vorn_tavrine/parser/document/pdf_parser.hpp"

namespace vt::parser::document::pdf_parser {

namespace {

// Yields an invalid object when the key is absent, null or falsy such as an empty list, so callers
// test `is_valid()` before indexing. That keeps `item(coordinates, 2)` and `item(coordinates, 3)`
// away from an empty list.
nb::object usable_coordinates(const record::View &meta) {
    nb::object coordinates = meta.get(names::coordinates);
    if (is_absent_or_none(coordinates) || !truthy(coordinates)) return nb::object();
    return coordinates;
}

// The tests run in order and the first failure ends them, so the page height is read only for
// small, non-bold text.
bool candidate(nb::handle element, const Size &paragraph_size, double position_ratio) {
    const record::View meta = metadata_of(element);
    nb::object coordinates = usable_coordinates(meta);
    if (!coordinates.is_valid()) return false;

    nb::object family = meta.get(names::font_family);
    if (family.is_valid() && is_bold(family)) return false;

    nb::object size_value = meta.get(names::font_size);
    // A missing size key counts as 0 and so passes against a positive paragraph size, while a null
    // size is unknown and fails.
    Size size = size_value.is_valid() ? size_of(size_value) : Size{true, 0};
    if (!size.known || !paragraph_size.known || !(size.value < paragraph_size.value)) return false;

    // Without a page height the position of the box on its page is unknown.
    nb::object height = meta.get(names::layout_height);
    if (is_absent_or_none(height)) return false;
    // The comparison is strict: with a height of 800 and a ratio of 0.75 the limit is 600, so a
    // top edge of 640 passes and one of exactly 600 does not.
    return as_double(item(coordinates, 3)) > as_double(height) * position_ratio;
}

// The lowest bottom edge among the elements that have coordinates; -inf when
// none has.
double lowest_bottom(nb::handle elements) {
    double lowest = -std::numeric_limits<double>::infinity();
    for (nb::handle element : elements) {
        nb::object coordinates = usable_coordinates(metadata_of(element));
        if (!coordinates.is_valid()) continue;
        double bottom = as_double(item(coordinates, 2));
        if (bottom > lowest) lowest = bottom;
    }
    return lowest;
}

std::optional<double> candidate_top(nb::handle candidate_element) {
    nb::object coordinates = usable_coordinates(metadata_of(candidate_element));
    if (!coordinates.is_valid()) return std::nullopt;
    return as_double(item(coordinates, 3));
}

// Read from the module at call time, so a changed constant takes effect on the next call.
double position_ratio() { return as_double(this_module.attr("FOOTNOTE_POSITION_RATIO")); }

}  // namespace

bool is_footnote_candidate(nb::handle element, nb::handle paragraph_font_style) {
    return candidate(element, size_of(item(paragraph_font_style, 1)), position_ratio());
}

// Stops at the first element whose bottom edge exceeds the candidate's top. An empty list confirms
// a candidate that has coordinates; one without them is rejected.
bool is_footnote(nb::handle candidate_element, nb::handle uncategorized_elements) {
    std::optional<double> top = candidate_top(candidate_element);
    if (!top) return false;
    for (nb::handle element : uncategorized_elements) {
        nb::object coordinates = usable_coordinates(metadata_of(element));
        if (coordinates.is_valid() && as_double(item(coordinates, 2)) > *top) return false;
    }
    return true;
}

nb::object define_footnote(nb::handle self, nb::handle elements, nb::handle paragraph_font_style) {
    // Ownership is settled once per call. An overridden test is fetched from `self` and called for
    // each element; the parser's own runs directly.
    const bool own_candidate_test = footnote_candidate_step.is_own(self);
    const bool own_confirmation_test = footnote_step.is_own(self);
    nb::object candidate_test = own_candidate_test ? nb::object() : self.attr(footnote_candidate_step.name());
    nb::object confirmation_test = own_confirmation_test ? nb::object() : self.attr(footnote_step.name());
    std::optional<Size> paragraph_size;
    std::optional<double> ratio;

    auto is_candidate = [&](nb::handle element) {
        if (!own_candidate_test) return truthy(candidate_test(element, paragraph_font_style));
        // Size and ratio are read when the first uncategorized element is tested, then reused.
        // Without such an element, `paragraph_font_style` is never indexed.
        if (!paragraph_size) paragraph_size = size_of(item(paragraph_font_style, 1));
        if (!ratio) ratio = position_ratio();
        return candidate(element, *paragraph_size, *ratio);
    };

    // Page lists: the uncategorized non-candidates of each page run, a later
    // run of a page replacing the earlier one.
    nb::object no_page = nb::int_(-1);
    // Only a missing page key becomes -1; a null page number stays null and forms a page of its
    // own.
    auto page_of = [&](nb::handle element) {
        nb::object page = metadata_of(element).get(names::page_number);
        return page.is_valid() ? page : no_page;
    };
    nb::dict pages;
    nb::object current_page = nb::int_(1);
    nb::list current;
    for (nb::handle element : elements) {
        nb::object page = page_of(element);
        const bool differs = compare(page, current_page, Py_NE);
        if (differs) {
            // For pages 1, 2, 1 the second run of page 1 overwrites the first. A new list must
            // follow, because the dict still refers to the old one.
            pages[current_page] = current;
            current = nb::list();
            current_page = page;
        }
        if (!structure_is(element, names::uncategorized)) continue;
        if (is_candidate(element))
            set_structure(element, names::footnote);
        else
            current.append(element);
    }
    // The last run has no page change after it, so it is stored here.
    pages[current_page] = current;

    // Keyed by list identity, so each page list is scanned once however many footnotes it is
    // tested against.
    std::unordered_map<PyObject *, double> lowest_of_list;  // the lists live in `pages`
    nb::list no_elements;
    for (nb::handle element : elements) {
        if (!structure_is(element, names::footnote)) continue;
        nb::object stored = item_if_present(pages, page_of(element));
        nb::handle page_list = stored.is_valid() ? nb::handle(stored) : nb::handle(no_elements);
        bool keep;
        if (own_confirmation_test) {
            std::optional<double> top = candidate_top(element);
            if (top) {
                auto [it, inserted] = lowest_of_list.try_emplace(page_list.ptr(), 0.0);
                if (inserted) it->second = lowest_bottom(page_list);
                // One comparison with the largest bottom replaces the loop of `is_footnote`. With
                // bottoms 500 and 650, a top of 640 is rejected; equality keeps the footnote, as
                // does an empty list through its -inf.
                keep = !(it->second > *top);
            } else {
                keep = false;
            }
        } else {
            keep = truthy(confirmation_test(element, page_list));
        }
        // A rejected element isn't added to its page list, so it cannot affect the footnotes
        // tested after it.
        if (!keep) set_structure(element, names::uncategorized);
    }
    return nb::borrow(elements);
}

}  // namespace vt::parser::document::pdf_parser
