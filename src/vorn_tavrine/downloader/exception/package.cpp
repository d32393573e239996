// `vorn_tavrine.downloader.exception`: the error class of the downloaders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Errors of the file and service downloaders.",
                     {{"vorn_tavrine.downloader.exception.google_drive_download_error", {"GoogleDriveDownloadError"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.downloader.exception", init);
