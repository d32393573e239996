// `vorn_tavrine.parser.document`: the document parsers, one module each, all
// loaded when the package is imported.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::parser::document {
namespace {

void init(nb::module_ &m) {
    // Each row gives a module's full name and the class taken from it. The module name has to
    // match the one under which the parser's own source registers itself, as `docx_parser` does
    // with `VT_MODULE`. A new document parser needs a row here to be loaded with the package.
    init_package(m, "Document parsers for DOCX, Google Docs, PDF, PPTX, TXT and XLSX elements.",
                 {{"vorn_tavrine.parser.document.docx_parser", {"DOCXParser"}},
                  {"vorn_tavrine.parser.document.google_docs_json_parser", {"GoogleDocsJSONParser"}},
                  {"vorn_tavrine.parser.document.pdf_parser", {"PDFParser"}},
                  {"vorn_tavrine.parser.document.pptx_parser", {"PPTXParser"}},
                  {"vorn_tavrine.parser.document.txt_parser", {"TXTParser"}},
                  {"vorn_tavrine.parser.document.xlsx_parser", {"XLSXParser"}}});
}

}  // namespace
}  // namespace vt::parser::document

VT_PACKAGE("vorn_tavrine.parser.document", vt::parser::document::init);
