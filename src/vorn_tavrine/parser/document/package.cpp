// `vorn_tavrine.parser.document`: the document parsers, one module each, all
// loaded when the package is imported.
#include "core/py.hpp"
#include "core/registry.hpp"

#include <initializer_list>

namespace {

struct Export {
    const char *module;
    const char *name;
};

void init(nb::module_ &m) {
    m.doc() = "Document parsers for DOCX, Google Docs, PDF, PPTX, TXT and XLSX elements.";
    // Import order and export order.
    const std::initializer_list<Export> exports = {
        {"vorn_tavrine.parser.document.docx_parser", "DOCXParser"},
        {"vorn_tavrine.parser.document.google_docs_json_parser", "GoogleDocsJSONParser"},
        {"vorn_tavrine.parser.document.pdf_parser", "PDFParser"},
        {"vorn_tavrine.parser.document.pptx_parser", "PPTXParser"},
        {"vorn_tavrine.parser.document.txt_parser", "TXTParser"},
        {"vorn_tavrine.parser.document.xlsx_parser", "XLSXParser"},
    };
    nb::list all;
    for (const Export &e : exports) {
        nb::setattr(m, e.name, vt::import(e.module).attr(e.name));
        all.append(nb::str(e.name));
    }
    nb::setattr(m, "__all__", all);
}

}  // namespace

VT_PACKAGE("vorn_tavrine.parser.document", init);
