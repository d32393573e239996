// `vorn_tavrine.loader.pdf`: every PDF loader under the package's own name.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::pdf {
namespace {

void init(nb::module_ &m) {
    init_package(m,
                 "PDF loaders:\n"
                 "\n- PDFPageLoader: one page element per page, with the page's text and media; "
                 "belongs last in a PDF loader chain."
                 "\n- PyMuPDFLoader: text by block, and images (PyMuPDF)."
                 "\n- PyMuPDFSpanLoader: text by span, and images (PyMuPDF).",
                 {{"vorn_tavrine.loader.pdf.pdf_page_loader", {"PDFPageLoader"}},
                  {"vorn_tavrine.loader.pdf.pymupdf_loader", {"PyMuPDFLoader"}},
                  {"vorn_tavrine.loader.pdf.pymupdf_span_loader", {"PyMuPDFSpanLoader"}}});
}

}  // namespace
}  // namespace vt::loader::pdf

VT_PACKAGE("vorn_tavrine.loader.pdf", vt::loader::pdf::init);
