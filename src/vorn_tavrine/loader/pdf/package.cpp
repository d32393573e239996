// `vorn_tavrine.loader.pdf`: every PDF loader under the package's own name.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

struct Export {
    const char *name;
    const char *module;
    const char *summary;
};

// The exports, in the order of `__all__`; one line per loader.
constexpr Export kLoaders[] = {
    {"PDFPageLoader", "pdf_page_loader", "one page element per page, with the page's text and media; belongs last in a PDF loader chain"},
    {"PyMuPDFLoader", "pymupdf_loader", "text by block, and images (PyMuPDF)"},
    {"PyMuPDFSpanLoader", "pymupdf_span_loader", "text by span, and images (PyMuPDF)"},
};

void init(nb::module_ &m) {
    // Modules load in the order of their names, which is not that of `__all__`.
    std::vector<const Export *> by_module;
    for (const Export &e : kLoaders) by_module.push_back(&e);
    std::sort(by_module.begin(), by_module.end(),
              [](const Export *a, const Export *b) { return std::string_view(a->module) < std::string_view(b->module); });
    std::string doc = "PDF loaders:\n";
    for (const Export *e : by_module) {
        nb::object loaded = vt::import(vt::cat("vorn_tavrine.loader.pdf.", e->module).c_str());
        nb::setattr(m, e->name, loaded.attr(e->name));
        doc += vt::cat("\n- ", e->name, ": ", e->summary, ".");
    }
    m.doc() = doc.c_str();
    nb::list all;
    for (const Export &e : kLoaders) all.append(e.name);
    m.attr("__all__") = all;
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.pdf", init);
