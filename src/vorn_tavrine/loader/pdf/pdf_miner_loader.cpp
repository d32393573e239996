// `PDFMinerLoader`: the text of a PDF file by paragraph, read with
// pdfminer.six's layout analysis. Every top-level text container of a page
// becomes one element with its normalised text, its position measured from
// the top of the page, the page's layout size and the dominant style of its
// characters; within a page from the top down, then from left to right.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_miner_layout.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

// Turns a PDF into one element mapping per text container that still has text after normalising.
// `load` builds the base metadata once, then the shared walk hands over each container with its
// page's rounded size and zero-based index. `_extract_text_element` turns these into an element or
// None, taking the character styles from `_extract_sorted_char_styles`. Names such as `Element`,
// `ElementMetadata` and `PDF` are read from the Python module at call time, so `init` has to bind
// them before a load can run.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.pdf_miner_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name x0{"x0"}, x1{"x1"}, y0{"y0"}, y1{"y1"}, get_text{"get_text"}, replace{"replace"}, strip{"strip"};
}  // namespace names

// These strings have to match the method names registered in `init`: `load` looks the first one up
// on `self` by this name.
const Step extract_text_element_step{"_extract_text_element"};
const Step extract_sorted_char_styles_step{"_extract_sorted_char_styles"};

// round(|height - y|): a distance below the top of the layout.
nb::object distance_from_top(nb::handle height, nb::handle y) {
    // Layout y values grow upwards from the page's bottom, so subtracting from the height turns
    // them into distances from the top. The height arrives rounded and y does not; with height
    // 792, y 700.4 gives 91.6 and then 92. The absolute value keeps an edge above the page's top
    // positive: y 800 gives 8.
    return round_half_even(absolute(nb::borrow(height) - nb::borrow(y)));
}

// The container's text with every line feed made a blank, each pair of
// blanks made one in a single pass, and white space trimmed at both ends.
nb::object normalised_text(nb::handle container) {
    // Line feeds go first, so that a blank next to a line break forms a pair the second
    // replacement can shrink: "a \nb" becomes "a  b", then "a b". One pass does not collapse
    // longer runs; three blanks leave two. Trimming last turns a container of nothing but breaks
    // and blanks into "", which `extract_text_element` answers with None.
    nb::object text = container.attr(names::get_text)();
    text = text.attr(names::replace)("\n", " ");
    text = text.attr(names::replace)("  ", " ");
    return text.attr(names::strip)();
}

// Styles are counted over the whole container, hence the empty line-end callback. Spaces and
// breaks that the layout inserted are not `LTChar` objects and carry no style, so a container
// without any `LTChar` gives an empty list.
nb::list extract_sorted_char_styles(nb::handle element) {
    miner::StyleCounter styles;
    miner::for_each_char(
        this_module.get(), element, [&](nb::handle character) { styles.add(character); }, [] {});
    return styles.sorted();
}

nb::object extract_text_element(nb::handle self, nb::handle element, nb::handle page_layout_width,
                                nb::handle page_layout_height, nb::handle page_number, nb::handle element_metadata) {
    nb::object text = normalised_text(element);
    // Leaving here spares a blank container the style count and the metadata; `load` drops the
    // None.
    if (length(text) == 0) return nb::none();
    nb::list coordinates;
    // The order is left, right, bottom, top. `y0` is the lower edge, so its distance from the top
    // is normally the larger of the two: on a page 792 high, x 72.2 to 300.6 and y 700.4 to 712.3
    // give [72, 301, 92, 80].
    coordinates.append(round_half_even(element.attr(names::x0)));
    coordinates.append(round_half_even(element.attr(names::x1)));
    coordinates.append(distance_from_top(page_layout_height, element.attr(names::y0)));
    coordinates.append(distance_from_top(page_layout_height, element.attr(names::y1)));
    nb::object styles = extract_sorted_char_styles_step.call(self, element);
    const bool counted = truthy(styles);
    // With no counted style `first` stays a null object. It must not be read then, which is why
    // both font fields test `counted` again and fall back to None.
    nb::object first = counted ? vt::item(styles, 0) : nb::object();

    // The container's own values are written after the base fields, so they win wherever both set
    // the same key.
    nb::dict fields = model::base_metadata_fields(element_metadata);
    fields["font_size"] = counted ? vt::item(first, 0) : nb::none();
    fields["font_family"] = counted ? vt::item(first, 1) : nb::none();
    fields["coordinates"] = coordinates;
    fields["layout_width"] = page_layout_width;
    fields["layout_height"] = page_layout_height;
    // The walk counts pages from 0 and the metadata from 1, so index 0 is stored as page 1.
    fields["page_number"] = nb::borrow(page_number) + nb::int_(1);
    fields["sorted_element_format"] = styles;
    nb::object metadata = model::make_metadata(this_module.attr("ElementMetadata"), fields);
    return model::build_element(this_module.attr("Element"), text, this_module.attr("UNCATEGORIZED_TEXT"), metadata);
}

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), this_module.attr("PDF"));
    nb::list elements;
    // Looking the method up on `self` lets a subclass replace it. It happens once, before the
    // walk, so the same bound method serves the whole document.
    nb::object extract = self.attr(extract_text_element_step.name());
    miner::for_each_text_container(this_module.get(), source,
                                   [&](nb::handle container, nb::handle width, nb::handle height, nb::handle index) {
                                       nb::object element = extract(container, width, height, index, base);
                                       if (!element.is_none()) elements.append(element);
                                   });
    // Conversion waits until the walk has finished, so an error on a late page raises out of
    // `load` and no partial list is returned.
    return nb::list(this_module.attr("Element").attr("to_list_dict")(elements));
}

void init(nb::module_ &m) {
    // This has to come first, because the class below reads `BaseLoader` from `m` while it is
    // being built.
    miner::bind_loader_names(m);

    nb::object guarded = checked_load(
        m, "PDF Miner Loader",
        "One uncategorized text element mapping per text container that pdfminer.six finds on the pages\n"
        "of the PDF file at `source`: page by page, within a page from the top down and then from left to\n"
        "right. `loaded_elements` is not read.\n\n"
        "Options (keyword arguments):\n"
        "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
        "    metadata instead of `source`.",
        &load);
    nb::object cls =
        ClassBuilder(m, "PDFMinerLoader")
            .base(m.attr("BaseLoader"))
            .doc(
                "Loads the text of a PDF file with pdfminer.six, one element per text container (paragraph),\n"
                "with its dominant character style, its position and the page's layout size.")
            .method("load", guarded)
            .def("_extract_text_element", &extract_text_element,
                 nb::sig("def _extract_text_element(self, element: pdfminer.layout.LTTextContainer, "
                         "page_layout_width: int, page_layout_height: int, page_number: int, "
                         "element_metadata: ElementMetadata) -> Element | None"),
                 nb::arg("element").none(), nb::arg("page_layout_width").none(), nb::arg("page_layout_height").none(),
                 nb::arg("page_number").none(), nb::arg("element_metadata").none(),
                 "The element of one text container (`page_number` counts from 0), or None when its normalised\n"
                 "text is empty.")
            .def(
                "_extract_sorted_char_styles",
                [](nb::handle, nb::handle element) { return extract_sorted_char_styles(element); },
                nb::sig("def _extract_sorted_char_styles(self, element: pdfminer.layout.LTTextContainer) -> "
                        "list[tuple[int, str]]"),
                nb::arg("element").none(),
                "The (rounded size, font name) styles of the container's characters, most frequent first\n"
                "(equal counts in the order first met).")
            .build();
    // Both steps take the finished class, so these calls must stay after `build()`.
    extract_text_element_step.remember(cls);
    extract_sorted_char_styles_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::pdf

VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);
