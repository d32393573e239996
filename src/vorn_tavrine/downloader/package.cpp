// `vorn_tavrine.downloader`: the downloader contract, the retrying base and
// the file and service downloaders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Gives the package its docstring and a table that pairs each defining module with the class names
// offered at package level, so that callers need not know where a downloader lives. A new public
// downloader needs an entry here, spelled exactly as its module and class are.
void init(nb::module_ &m) {
    vt::init_package(m, "File and service downloaders.",
                     {{"vorn_tavrine.downloader.base_downloader", {"BaseDownloader"}},
                      {"vorn_tavrine.downloader.retryable_downloader", {"RetryableDownloader"}},
                      {"vorn_tavrine.downloader.direct_file_url_downloader", {"DirectFileURLDownloader"}},
                      {"vorn_tavrine.downloader.google_drive_downloader", {"GoogleDriveDownloader"}},
                      {"vorn_tavrine.downloader.trellan_downloader", {"TrellanDownloader"}},
                      {"vorn_tavrine.downloader.trellan_scrape_downloader", {"TrellanScrapeDownloader"}},
                      {"vorn_tavrine.downloader.sorvia_downloader", {"SorviaDownloader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.downloader", init);
