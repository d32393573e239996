// `DownloaderType`: the downloader kinds a router reports under `DOWNLOADER_TYPE_KEY`.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/kind_enums.hpp"

namespace vt::model {
namespace {

// Fills the Python module with the key constant and a string enumeration of downloader kinds when
// the registered init runs.
void init(nb::module_ &m) {
    m.attr("DOWNLOADER_TYPE_KEY") = model::DOWNLOADER_TYPE_KEY;
    // Each pair is the member name, then its string value, which is the name in lower case:
    // LOCAL_FILE reads "local_file".
    make_str_enum(m, "DownloaderType",
                  {
                      {"LOCAL_FILE", "local_file"},
                      {"YOUTUBE_URL", "youtube_url"},
                      {"GOOGLE_DRIVE_URL", "google_drive_url"},
                      {"DIRECT_FILE_URL", "direct_file_url"},
                      {"WEB_PAGE_URL", "web_page_url"},
                      {"TRELLAN", "trellan"},
                      {"UNCATEGORIZED", "uncategorized"},
                  });
}

}  // namespace
}  // namespace vt::model

VT_MODULE("vorn_tavrine.model.downloader_type", vt::model::init);
