// `vorn_tavrine.loader.pdf`: every PDF loader under the package's own name.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::pdf {
namespace {

// Sets up a Python package whose public classes live in separate modules. The package is declared
// with an init function, which hands the module object, a docstring and a table from module path
// to class names to a shared helper. No loader logic runs here: the work is in the modules the
// table names, and the two constants below are simply two of its keys.
constexpr const char *kAzureLoader = "vorn_tavrine.loader.pdf.azure_ai_document_intelligence_loader";
constexpr const char *kAzureRawLoader = "vorn_tavrine.loader.pdf.azure_ai_document_intelligence_raw_loader";

// The docstring and the table are separate lists that nothing here compares, so a loader that is
// added, renamed or removed has to be changed in both. The compiler sees the paths and class names
// only as strings, so a misspelt one still builds.
void init(nb::module_ &m) {
    // Each entry pairs a full dotted module path with the list of names taken from it. The braces
    // around a single class are that list, so a module with two public classes would stay one
    // entry with two strings.
    init_package(m,
                 "PDF loaders:\n"
                 "\n- AdobePDFExtractLoader: the files of an Adobe PDF Extract result archive."
                 "\n- AzureAIDocumentIntelligenceLoader: paragraphs, tables and figures from an Azure AI Document "
                 "Intelligence analysis (AzureAIDocumentIntelligenceRawLoader: the analysis result itself)."
                 "\n- KESTOVisionOCRLayoutLoader, KESTOVisionOCRLoader: layout-classified elements, or text and "
                 "tables, from the KESTO Vision OCR service (KESTOVisionOCRRawLoader: its answer itself)."
                 "\n- PDFMinerLoader: text by text container (paragraph), with its dominant font (pdfminer.six); "
                 "belongs first in a PDF loader chain."
                 "\n- PDFMinerWordLoader: text by word, with its exact box (pdfminer.six)."
                 "\n- PDFPageLoader: one page element per page, with the page's text and media; "
                 "belongs last in a PDF loader chain."
                 "\n- PDFPlumberLoader: ruled tables (pdfplumber), merged into the earlier elements of the chain."
                 "\n- PyMuPDFLoader: text by block, and images (PyMuPDF)."
                 "\n- PyMuPDFSpanLoader: text by span, and images (PyMuPDF)."
                 "\n- TabulaLoader: tables page by page (tabula-py), merged into the earlier elements of the chain."
                 "\n- TextInjectPDFPlumberLoader: tables (pdfplumber) whose cells are refilled with the exact "
                 "words inside them, merged into the earlier elements of the chain.",
                 {{"vorn_tavrine.loader.pdf.adobe_pdf_extract_loader", {"AdobePDFExtractLoader"}},
                  {kAzureLoader, {"AzureAIDocumentIntelligenceLoader"}},
                  {kAzureRawLoader, {"AzureAIDocumentIntelligenceRawLoader"}},
                  {"vorn_tavrine.loader.pdf.kesto_vision_ocr_layout_loader", {"KESTOVisionOCRLayoutLoader"}},
                  {"vorn_tavrine.loader.pdf.kesto_vision_ocr_loader", {"KESTOVisionOCRLoader"}},
                  {"vorn_tavrine.loader.pdf.kesto_vision_ocr_raw_loader", {"KESTOVisionOCRRawLoader"}},
                  {"vorn_tavrine.loader.pdf.pdf_miner_loader", {"PDFMinerLoader"}},
                  {"vorn_tavrine.loader.pdf.pdf_page_loader", {"PDFPageLoader"}},
                  {"vorn_tavrine.loader.pdf.pdf_miner_word_loader", {"PDFMinerWordLoader"}},
                  {"vorn_tavrine.loader.pdf.pdf_plumber_loader", {"PDFPlumberLoader"}},
                  {"vorn_tavrine.loader.pdf.pymupdf_loader", {"PyMuPDFLoader"}},
                  {"vorn_tavrine.loader.pdf.pymupdf_span_loader", {"PyMuPDFSpanLoader"}},
                  {"vorn_tavrine.loader.pdf.tabula_loader", {"TabulaLoader"}},
                  {"vorn_tavrine.loader.pdf.text_inject_pdf_plumber_loader", {"TextInjectPDFPlumberLoader"}}});
}

}  // namespace
}  // namespace vt::loader::pdf

// The dotted name given here is also the prefix of each path in the table above, so moving the
// package means changing both.
VT_PACKAGE("vorn_tavrine.loader.pdf", vt::loader::pdf::init);
