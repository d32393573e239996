// `ParserType`: the parser kinds a router reports under `PARSER_TYPE_KEY`.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/kind_enums.hpp"

namespace vt::model {
namespace {

// Publishes the result key and the string enumeration of parser kinds, each entry being a member
// name and then its value. The loader kinds that name a JSON form have no counterpart here, so a
// parser kind cannot be had from a loader kind by swapping the suffix. UNCATEGORIZED has the same
// value as in the loader enumeration.
void init(nb::module_ &m) {
    m.attr("PARSER_TYPE_KEY") = model::PARSER_TYPE_KEY;
    make_str_enum(m, "ParserType",
                  {
                      {"AUDIO_PARSER", "audio_parser"},
                      {"CSV_PARSER", "csv_parser"},
                      {"DOCX_PARSER", "docx_parser"},
                      {"GOOGLE_DOCS_PARSER", "google_docs_parser"},
                      {"HTML_PARSER", "html_parser"},
                      {"IMAGE_PARSER", "image_parser"},
                      {"PDF_PARSER", "pdf_parser"},
                      {"PPTX_PARSER", "pptx_parser"},
                      {"TXT_PARSER", "txt_parser"},
                      {"VIDEO_PARSER", "video_parser"},
                      {"XLSX_PARSER", "xlsx_parser"},
                      {"UNCATEGORIZED", "uncategorized"},
                  });
}

}  // namespace
}  // namespace vt::model

VT_MODULE("vorn_tavrine.model.parser_type", vt::model::init);
