// `PDFPageLoader`: one page element per page of a PDF, holding the rendered
// page; after other loaders of a chain it also folds into each page element
// the texts and media of the elements of its page, and keeps those elements.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

// Renders each page of a PDF into a page element and, when elements of earlier loaders are given,
// merges their texts and media into the page they belong to. `load` makes the page elements first
// and returns them at once if nothing was loaded before. Otherwise it rebuilds the earlier
// mappings as elements and passes both lists to `_combine_page_and_component_elements`, which
// walks them side by side by page number. That method relies on both lists being in page order,
// and sends each page's media through `_deduplicate_media`.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.pdf_page_loader";

const ModuleHandle this_module{kModule};

namespace names {
const Name page_number{"page_number"}, media{"media"};
}  // namespace names

// Ids already met are kept in a Python set. A missing or otherwise falsy id skips the lookup, so
// such records are never taken for duplicates: ids 7, None, 7, None leave 7, None, None. An id
// that cannot be hashed raises.
nb::list deduplicate_media(nb::handle media_list) {
    nb::list out;
    nb::object seen = nb::steal(PySet_New(nullptr));
    if (!seen) throw nb::python_error();
    for (nb::handle record : media_list) {
        nb::object media_id = record.attr("get")("media_id");
        if (truthy(media_id)) {
            int known = PySet_Contains(seen.ptr(), media_id.ptr());
            if (known < 0) throw nb::python_error();
            if (known) continue;
            if (PySet_Add(seen.ptr(), media_id.ptr()) < 0) throw nb::python_error();
        }
        out.append(record);
    }
    return out;
}

// The page numbers that the page elements hold, for telling a component of
// a later page from one of a page the document does not have.
class PageNumbers {
  public:
    // Keeps a reference to `numbers` and copies its values into the set, so the vector must
    // outlive this object and stay unchanged.
    explicit PageNumbers(const std::vector<nb::object> &numbers) : numbers_(numbers) {
        set_ = nb::steal(PySet_New(nullptr));
        if (!set_) throw nb::python_error();
        for (const nb::object &n : numbers_)
            if (PySet_Add(set_.ptr(), n.ptr()) < 0) {
                // An unhashable page number is no error here: the exception is cleared and
                // `contains` compares one by one from then on.
                PyErr_Clear();
                hashable_ = false;
            }
    }
    // The set answers the usual case. If it is incomplete, or if `number` itself cannot be hashed,
    // the search falls back to Python equality over the vector.
    bool contains(nb::handle number) const {
        if (hashable_) {
            int r = PySet_Contains(set_.ptr(), number.ptr());
            if (r >= 0) return r == 1;
            PyErr_Clear();
        }
        for (const nb::object &n : numbers_)
            if (equal(n, number)) return true;
        return false;
    }

  private:
    const std::vector<nb::object> &numbers_;
    nb::object set_;
    bool hashable_ = true;
};

// Page elements in page order, each followed by the components of its page.
// One cursor walks the components forward: a component of the current page
// gives its text and media to the page element; one without a page number, or
// with a number that no page element has, stays where it stands and gives
// nothing; one of another page ends the current page's run.
nb::list combine_page_and_component_elements(nb::handle self, nb::handle page_elements, nb::handle component_elements) {
    // The vectors own references and run in parallel: `page_numbers[i]` belongs to `pages[i]`, and
    // `component_pages[k]` to `components[k]`. An element without a page number is entered as
    // None.
    std::vector<nb::object> pages, page_numbers;
    for (nb::handle p : page_elements) {
        pages.push_back(nb::borrow(p));
        page_numbers.push_back(record::get_or(p.attr("metadata"), names::page_number, nb::none()));
    }
    std::vector<nb::object> components, component_pages;
    for (nb::handle c : component_elements) {
        components.push_back(nb::borrow(c));
        component_pages.push_back(record::get_or(c.attr("metadata"), names::page_number, nb::none()));
    }
    // Has to wait until `page_numbers` is filled, since the set is built right here.
    const PageNumbers known(page_numbers);
    nb::object deduplicate = self.attr("_deduplicate_media");
    nb::str separator("\n"), empty_text("");

    nb::list result;
    size_t cursor = 0;
    // With pages 1, 2, 3 and components numbered 1, None, 9, 2, page 1 takes the first, passes
    // over None and 9, and stops at 2. The result is page 1, its three components, page 2 with its
    // one, then page 3 alone.
    for (size_t i = 0; i < pages.size(); ++i) {
        const size_t run_start = cursor;
        nb::list texts, media;
        while (cursor < components.size()) {
            const nb::object &number = component_pages[cursor];
            if (!number.is_none()) {
                if (!equal(number, page_numbers[i])) {
                    // The cursor does not move past a component of another existing page, and it
                    // never goes back. Components therefore have to be sorted by page: with 2
                    // before 1, page 1 stops at once, page 2 takes the first, and the other
                    // reaches the result through the tail loop without giving its text.
                    if (known.contains(number)) break;
                } else {
                    nb::handle component = components[cursor];
                    texts.append(component.attr("text"));
                    nb::object own = record::get_or(component.attr("metadata"), names::media, nb::list());
                    for (nb::handle record : own) media.append(record);
                }
            }
            ++cursor;
        }
        // The copy is deep because both the text and the nested metadata are changed below; the
        // elements passed in stay as they were.
        nb::object page = pages[i].attr("model_copy")(nb::arg("deep").none() = true);
        nb::object joined = separator.attr("join")(texts);
        // The blank line is added even when the page gathered no texts. Texts "a" and "b" extend
        // the page's own text by "\n\na\nb". `PyUnicode_Concat` returns null with an error set if
        // a part is not a str, hence the check after each call.
        nb::object text = nb::steal(PyUnicode_Concat(page.attr("text").ptr(), nb::str("\n\n").ptr()));
        if (!text) throw nb::python_error();
        text = nb::steal(PyUnicode_Concat(text.ptr(), joined.ptr()));
        if (!text) throw nb::python_error();
        nb::setattr(page, "text", text);
        nb::object metadata = page.attr("metadata");
        // The page's own media go in first, so on a shared id its record is the one kept. The loop
        // variable `media` hides the list of the same name for that one statement; the next loop
        // reads the gathered list again.
        nb::list all_media;
        for (nb::handle media : record::get_or(metadata, names::media, nb::list())) all_media.append(media);
        for (nb::handle record : media) all_media.append(record);
        nb::setattr(metadata, "media", deduplicate(all_media));
        result.append(page);
        // Copies the whole run behind its page, including the components that were passed over and
        // gave nothing.
        for (size_t k = run_start; k < cursor; ++k) result.append(components[k]);
    }
    // Whatever the cursor did not reach still belongs in the result, so no component is lost; with
    // no pages at all, this is the entire component list.
    for (size_t k = cursor; k < components.size(); ++k) result.append(components[k]);
    return result;
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::handle m = this_module.get();
    nb::object base_metadata =
        m.attr("create_base_element_metadata")(loader::metadata_source(source, kwargs), model::source_type::PDF);
    nb::list pages;
    read_pdf(m, source, [&](nb::handle document) {
        nb::object dpi = self.attr("dpi");
        nb::object convert = m.attr("convert_page_to_image_base64");
        nb::object create = m.attr("create_page_element");
        nb::str page_structure(model::structure::PAGE);
        // Counts up before use, so the first page is 1. Components are matched by equality with
        // this number, so earlier loaders must count pages from 1 too.
        long number = 0;
        for (nb::handle page : document) {
            nb::object image = convert(page, dpi);
            pages.append(create(image, nb::int_(++number), page, base_metadata, page_structure));
        }
    });
    // None and an empty list both mean that there is nothing to merge; the page texts then stay as
    // created, without the added blank line.
    if (loaded_elements.is_none() || !truthy(loaded_elements)) return model::to_list_dict(pages);
    nb::list components = model::from_list_dict(loaded_elements);
    // Looked up on `self`, so a subclass can replace the merge, as it can `_deduplicate_media`
    // inside it.
    return model::to_list_dict(self.attr("_combine_page_and_component_elements")(pages, components));
}

}  // namespace
}  // namespace vt::loader::pdf

namespace {

using namespace vt::loader::pdf;

void init(nb::module_ &m) {
    bind_loader_names(m);
    // `load` takes its page structure and source type from the C++ constants, so rebinding these
    // two attributes on the module does not change what it produces.
    m.attr("PAGE") = vt::model::structure::PAGE;
    m.attr("PDF") = vt::model::source_type::PDF;
    vt::bind_names(m, "vorn_tavrine.loader.pdf.pymupdf_utils", {"convert_page_to_image_base64", "create_page_element"});

    nb::object guarded = checked_load(
        m, "PDF Page Loader",
        "Returns one page element per page of the PDF file at `source`, holding the rendered page; with\n"
        "`loaded_elements` (mappings from earlier PDF loaders) each page element also gathers the texts and\n"
        "media of that page's elements.\n\n"
        "Options (keyword arguments):\n"
        "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
        "    metadata instead of `source`.",
        &load);

    // `load` reads `dpi` from the instance, so a subclass with its own `__init__` must call this
    // one or set the attribute itself. The two underscore methods are found on `self` by name;
    // renaming one here means changing its lookup above.
    vt::ClassBuilder(m, "PDFPageLoader")
        .base(m.attr("BaseLoader"))
        .doc(
            "Loads one page element per PDF page, holding the rendered page; after other PDF loaders it also\n"
            "gathers the texts and media of each page's elements into its page element. It belongs last in a\n"
            "PDF loader chain.")
        .def(
            "__init__", [](nb::handle self, nb::handle dpi) { nb::setattr(self, "dpi", dpi); },
            nb::sig("def __init__(self, dpi: int = 150) -> None"), nb::arg("dpi").none() = 150,
            "Stores `dpi`, the resolution of the page renderings in dots per inch.")
        .method("load", guarded)
        .def(
            "_combine_page_and_component_elements",
            [](nb::handle self, nb::handle page_elements, nb::handle component_elements) {
                return combine_page_and_component_elements(self, page_elements, component_elements);
            },
            nb::sig("def _combine_page_and_component_elements(self, page_elements: list[Element], "
                    "component_elements: list[Element]) -> list[Element]"),
            nb::arg("page_elements").none(), nb::arg("component_elements").none(),
            "New page elements that gather the texts and media of the components on their page.")
        .def(
            "_deduplicate_media", [](nb::handle, nb::handle media_list) { return deduplicate_media(media_list); },
            nb::sig("def _deduplicate_media(self, media_list: list[dict[str, typing.Any]]) -> "
                    "list[dict[str, typing.Any]]"),
            nb::arg("media_list").none(),
            "The first record of every media id and every record without an id, in order.")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.pdf.pdf_page_loader", init);
