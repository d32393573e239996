// `PyMuPDFSpanLoader`: one element per text span of every page (a run of
// characters in one font, size and colour), one element per embedded image,
// and a whole-page image for a page that yields neither.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_loader.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

// Builds the span-level PDF loader class on top of the shared page walk. The walk calls
// `_extract_elememts_from_page` on the loader for a page, which hands the page to
// `extract_page_blocks`; that in turn calls `_extract_text_elements_per_span` by name for a text
// block. The page's list of unclaimed links travels through these calls and shrinks as spans claim
// entries. `init` builds the class first and then records the replaceable steps.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.pymupdf_span_loader";

const ModuleHandle this_module{kModule};

nb::tuple extract_text_elements_per_span(nb::handle text_instance, nb::handle page_number, nb::handle element_metadata,
                                         nb::handle page_layout_width, nb::handle page_layout_height, nb::handle links,
                                         nb::kwargs kwargs) {
    nb::handle m = this_module.get();
    const bool hyperlink_as_markdown = option_flag(kwargs, "hyperlink_as_markdown", true);
    // Both helpers are fetched from the module on each call, so a replacement set on the module
    // takes effect; fetching them before the loops costs one lookup per block instead of one per
    // span.
    nb::object find_related_link = m.attr("find_related_link");
    nb::object bbox_to_coordinates = m.attr("bbox_to_coordinates");
    // The caller passes a 0-based index, so index 0 is stored as page 1.
    nb::object number = add_one(page_number);
    nb::str uncategorized(model::structure::UNCATEGORIZED_TEXT);
    // Built once per block and copied for each span below.
    nb::dict base_fields = model::base_metadata_fields(element_metadata);
    nb::list elements;
    for (nb::handle line : subscript(text_instance, keys::lines)) {
        for (nb::handle span : subscript(line, keys::spans)) {
            nb::object text = subscript(span, keys::text);
            nb::object bbox = subscript(span, keys::bbox);
            nb::object coordinates = bbox_to_coordinates(bbox);
            // Matching uses the raw box, not the converted coordinates. A span takes at most one
            // link, the first match among those still in the list.
            nb::object link = find_related_link(bbox, links);
            // A fresh list per span, so a span without a link still carries an empty list in its
            // metadata.
            nb::list span_links;
            if (!link.is_none()) {
                nb::object uri = subscript(link, keys::uri);
                // With the option on, text `Docs` becomes `[Docs](uri)`; with it off the text
                // stays plain, and the URI is recorded in the metadata either way.
                if (hyperlink_as_markdown) text = markdown_link(text, uri);
                span_links.append(uri);
                // Edits the caller's list in place, so later spans and blocks cannot claim this
                // entry again.
                remove_link(links, link);
            }
            // The copy is shallow: setting keys on it leaves `base_fields` untouched, but the
            // values themselves are shared between spans. `PyDict_Copy` gives a new reference,
            // hence the steal, and null with a Python error set on failure.
            nb::object fields = nb::steal(PyDict_Copy(base_fields.ptr()));
            if (!fields) throw nb::python_error();
            set_item(fields, keys::font_size, round_half_even(subscript(span, keys::size)));
            set_item(fields, keys::font_family, subscript(span, keys::font));
            // An integer colour becomes six-digit hex: 255 gives `#0000ff`.
            set_item(fields, keys::font_color, color_text(subscript(span, keys::color)));
            set_item(fields, keys::coordinates, coordinates);
            set_item(fields, keys::links, span_links);
            set_item(fields, keys::layout_width, page_layout_width);
            set_item(fields, keys::layout_height, page_layout_height);
            set_item(fields, keys::page_number, number);
            elements.append(make_element(text, uncategorized, make_metadata(fields)));
        }
    }
    // `links` is the same list object that came in, less the claimed entries.
    return nb::make_tuple(elements, links);
}

}  // namespace
}  // namespace vt::loader::pdf

namespace {

using namespace vt::loader::pdf;

// The spelling must match the method name defined in `init`, because the walk finds the method by
// it.
const vt::Step extract_elememts_from_page{"_extract_elememts_from_page"};
const vt::ModuleStep extract_image_step{this_module, "extract_image_element"};

void init(nb::module_ &m) {
    nb::object cls =
        pymupdf_loader_class(
            m, this_module, "PyMuPDFSpanLoader",
            "Loads a PDF file with PyMuPDF: one element per text span with its own font, size, colour and box,\n"
            "one element per embedded image, and an image of the whole page for a page that yields neither.",
            "PyMuPDF Span Loader", extract_elememts_from_page)
            .def(
                "_extract_elememts_from_page",
                [](nb::handle self, nb::handle page, nb::handle page_idx, nb::handle element_metadata,
                   nb::kwargs kwargs) {
                    // The final `true` announces a list of elements per text block; the method
                    // name must equal the one defined below.
                    return extract_page_blocks(self, extract_image_step, page, page_idx, element_metadata, kwargs,
                                               "_extract_text_elements_per_span", true);
                },
                nb::sig("def _extract_elememts_from_page(self, page: pymupdf.Page, page_idx: int, "
                        "element_metadata: vorn_tavrine.model.element_metadata.ElementMetadata, **kwargs: typing.Any) "
                        "-> list[Element]"),
                nb::arg("page").none(), nb::arg("page_idx").none(), nb::arg("element_metadata").none(),
                nb::arg("kwargs"),
                "The elements of one page (`page_idx` counts from 0), span by span; the options go on to\n"
                "`_extract_text_elements_per_span`.")
            .def(
                "_extract_text_elements_per_span",
                [](nb::handle, nb::handle text_instance, nb::handle page_number, nb::handle element_metadata,
                   nb::handle page_layout_width, nb::handle page_layout_height, nb::handle links, nb::kwargs kwargs) {
                    return extract_text_elements_per_span(text_instance, page_number, element_metadata,
                                                          page_layout_width, page_layout_height, links, kwargs);
                },
                nb::arg("text_instance").none(), nb::arg("page_number").none(), nb::arg("element_metadata").none(),
                nb::sig(
                    "def _extract_text_elements_per_span(self, text_instance: dict[str, typing.Any], page_number: int, "
                    "element_metadata: vorn_tavrine.model.element_metadata.ElementMetadata, page_layout_width: int, "
                    "page_layout_height: int, "
                    "links: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                    "tuple[list[Element], list[dict[str, typing.Any]]]"),
                nb::arg("page_layout_width").none(), nb::arg("page_layout_height").none(), nb::arg("links").none(),
                nb::arg("kwargs"),
                "One element per span of a text block and the page's links still unattached; `page_number`\n"
                "receives the 0-based page index. Reads the `hyperlink_as_markdown` option (default True).")
            .build();
    // Needs the finished class, so it follows `build()`.
    extract_elememts_from_page.remember(cls);
    extract_image_step.remember(m);
}

}  // namespace

// Must stay the same string as `kModule`, from which `this_module` is made.
VT_MODULE("vorn_tavrine.loader.pdf.pymupdf_span_loader", init);
