// `LoaderType`: the loader kinds a router reports under `LOADER_TYPE_KEY`.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/kind_enums.hpp"

namespace vt::model {
namespace {

// Publishes the dictionary key and a string enumeration, built from pairs of member name and
// value, on the Python module. Routers such as the loader router pick members by name at call
// time, so renaming one here breaks its lookup only when that branch runs, not when the module is
// built. The value is what the enumeration's user sees as text: TXT_LOADER stands for
// "txt_loader".
void init(nb::module_ &m) {
    m.attr("LOADER_TYPE_KEY") = model::LOADER_TYPE_KEY;
    make_str_enum(m, "LoaderType",
                  {
                      {"AUDIO_LOADER", "audio_loader"},
                      {"CSV_LOADER", "csv_loader"},
                      {"DOCX_LOADER", "docx_loader"},
                      {"GOOGLE_DOCS_LOADER", "google_docs_loader"},
                      {"HTML_LOADER", "html_loader"},
                      {"IMAGE_LOADER", "image_loader"},
                      {"JSON_ELEMENTS_LOADER", "json_elements_loader"},
                      {"PDF_LOADER", "pdf_loader"},
                      {"PPTX_LOADER", "pptx_loader"},
                      {"TRELLAN_JSON_LOADER", "trellan_json_loader"},
                      {"TRELLAN_SCRAPE_JSON_LOADER", "trellan_scrape_json_loader"},
                      {"SORVIA_JSON_LOADER", "sorvia_json_loader"},
                      {"TXT_LOADER", "txt_loader"},
                      {"VIDEO_LOADER", "video_loader"},
                      {"XLSX_LOADER", "xlsx_loader"},
                      {"UNCATEGORIZED", "uncategorized"},
                  });
}

}  // namespace
}  // namespace vt::model

VT_MODULE("vorn_tavrine.model.loader_type", vt::model::init);
