// The page walk, rounding, white space and character styles of the pdfminer
// loaders (see the header).
#include "vorn_tavrine/loader/pdf/pdf_miner_layout.hpp"

#include <algorithm>
#include <cmath>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf::miner {
namespace {

namespace names {
// Turns pdfminer layout objects into what a loader needs: page sizes, page objects in reading
// order, the text containers inside figures, and a ranking of character styles. The objects are
// read through their Python attributes, and the layout types come from a module the caller passes
// in. Figure handling builds on the same ordering as the page walk, and the style counter is
// filled character by character before its ranking is read.
const Name bbox{"bbox"}, x0{"x0"}, y1{"y1"}, size{"size"}, fontname{"fontname"}, analyze{"analyze"},
    LTFigure{"LTFigure"};
}  // namespace names

}  // namespace

// Halves go to the even neighbour under the default floating-point rounding mode, which nearbyint
// follows: 2.5 gives 2 and 3.5 gives 4. The result stays a double, unlike that of round_half_even,
// which returns a Python object.
double round_even(double value) {
    if (!std::isfinite(value)) {
        builtin("round")(nb::float_(value));  // raises as Python does
        return value;
    }
    return std::nearbyint(value);
}

bool is_white_space(Py_UCS4 c) { return Py_UNICODE_ISSPACE(c); }

// Empty text is not white space, as with Python's str.isspace; without the size test the loop
// would find nothing to reject and return true.
bool is_white_space_text(nb::handle text) {
    if (!is_str(text)) raise(PyExc_TypeError, cat("a character's text must be a str, not ", to_utf8(class_name(text))));
    const StrChars chars(text);
    if (chars.size() == 0) return false;
    for (Py_ssize_t i = 0; i < chars.size(); ++i)
        if (!Py_UNICODE_ISSPACE(chars[i])) return false;
    return true;
}

// A negative index is an error here and does not count from the end as it would in Python.
Py_UCS4 code_point_at(nb::handle text, Py_ssize_t index) {
    const StrChars chars(text);
    if (index < 0 || index >= chars.size()) raise(PyExc_IndexError, "string index out of range");
    return chars[index];
}

PageSize page_size(nb::handle page) {
    nb::object bbox = page.attr(names::bbox);
    nb::object x0 = item(bbox, 0), y0 = item(bbox, 1), x1 = item(bbox, 2), y1 = item(bbox, 3);
    // The difference is rounded, not the edges: x from 0.4 to 10.6 gives 10.2 and so a width of
    // 10, where rounding the edges first would give 11.
    return PageSize{round_half_even(x1 - x0), round_half_even(y1 - y0)};
}

// The sort keys are read once as doubles, so comparing needs no further Python calls.
std::vector<nb::object> sorted_page_objects(nb::handle page) {
    struct Keyed {
        double top, left;
        nb::object object;
    };
    std::vector<Keyed> keyed;
    for (nb::handle object : page)
        keyed.push_back({as_double(object.attr(names::y1)), as_double(object.attr(names::x0)), nb::borrow(object)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        // PDF y coordinates grow upwards, so the larger top edge comes first. Tops are compared
        // exactly: an object at 700.1 precedes one at 700.0 even if it lies further right. Equal
        // tops go left to right, and full ties keep the page's own order.
        if (a.top != b.top) return a.top > b.top;
        return a.left < b.left;
    });
    std::vector<nb::object> out;
    out.reserve(keyed.size());
    for (Keyed &k : keyed) out.push_back(std::move(k.object));
    return out;
}

namespace {

// Walks depth first, so the containers of a nested figure appear where that figure stands in the
// order. A container is taken whole and not searched further; objects of neither type are dropped.
void collect_figure_containers(nb::handle figure, nb::handle figure_type, nb::handle container_type,
                               std::vector<nb::object> &out) {
    for (const nb::object &object : sorted_page_objects(figure)) {
        if (is_instance(object, container_type))
            out.push_back(object);
        else if (is_instance(object, figure_type))
            collect_figure_containers(object, figure_type, container_type, out);
    }
}

}  // namespace

// Anything that is not a figure, or a module without LTFigure, gives an empty result. The analysis
// changes the figure itself, so call this once on the outermost figure and not again on those
// nested in it.
std::vector<nb::object> figure_text_containers(nb::handle module, nb::handle object) {
    std::vector<nb::object> out;
    nb::object figure_type = attr_if_present(module, names::LTFigure.ptr());
    if (!figure_type.is_valid() || !is_instance(object, figure_type)) return out;
    // One analysis groups the characters of the figure and of the figures
    // nested in it; a second would add line ends to lines already grouped.
    object.attr(names::analyze)(module.attr("LAParams")(nb::arg("all_texts") = true));
    collect_figure_containers(object, figure_type, module.attr("LTTextContainer"), out);
    return out;
}

// Rounding the size lets small differences share a style: 11.96 and 12.04 in the same font both
// count as size 12.
nb::object char_style(nb::handle character) {
    return nb::make_tuple(round_half_even(character.attr(names::size)), character.attr(names::fontname));
}

void StyleCounter::add(nb::handle character) { add_style(char_style(character)); }

void StyleCounter::add_style(nb::handle style) {
    // This tests whether an entry was found, not its value, so the style stored at position 0 is
    // still recognised.
    if (nb::handle position = dict_value(index_, style)) {
        ++counts_[static_cast<size_t>(as_long_long(position))].second;
        return;
    }
    // The index must be stored before the entry is appended, because the current count is the
    // position the new entry will take.
    set_item(index_, style, nb::int_(counts_.size()));
    counts_.emplace_back(nb::borrow(style), 1);
}

nb::list StyleCounter::sorted() const {
    std::vector<const std::pair<nb::object, long long> *> order;
    order.reserve(counts_.size());
    for (const auto &entry : counts_) order.push_back(&entry);
    // The stable sort leaves equally frequent styles in the order they were first seen: counts of
    // A 2, B 3, C 2 give B, A, C.
    std::stable_sort(order.begin(), order.end(), [](auto *a, auto *b) { return a->second > b->second; });
    nb::list out;
    for (auto *entry : order) out.append(entry->first);
    return out;
}

void bind_loader_names(nb::module_ &m) {
    m.attr("BaseLoader") = base_loader_class();
    m.attr("extract_pages") = import_attr("pdfminer.high_level", "extract_pages");
    m.attr("LTChar") = import_attr("pdfminer.layout", "LTChar");
    m.attr("LTTextContainer") = import_attr("pdfminer.layout", "LTTextContainer");
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("PDF") = model::source_type::PDF;
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata", "validate_file_extension"});
}

}  // namespace vt::loader::pdf::miner
