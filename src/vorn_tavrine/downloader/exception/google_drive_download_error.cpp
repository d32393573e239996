// `GoogleDriveDownloadError`: a Google Drive file could not be downloaded. Its
// only field, `message`, names the file ID (as a quoted literal) and the cause,
// and is also the error's text.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::downloader::exception {
namespace {

constexpr const char *kModule = "vorn_tavrine.downloader.exception.google_drive_download_error";

void init(nb::module_ &m) {
    nb::handle exception_type(PyExc_Exception);
    vt::ClassBuilder(m, "GoogleDriveDownloadError")
        .base(exception_type)
        .doc("Raised when a Google Drive file cannot be downloaded; ``message`` is the error's whole text.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle file_id, nb::handle cause) {
                nb::str message = vt::str(vt::cat("Google Drive download failed for file ID ", vt::quoted(file_id),
                                                  ": ", vt::plain_text(cause)));
                nb::setattr(self, "message", message);
                nb::handle(PyExc_Exception).attr("__init__")(self, message);
            },
            nb::sig("def __init__(self, file_id: str, cause: str) -> None"), nb::arg("file_id").none(),
            nb::arg("cause").none(),
            "Builds the message \"Google Drive download failed for file ID {file_id!r}: {cause}\".")
        .build();
}

}  // namespace
}  // namespace vt::downloader::exception

VT_MODULE(vt::downloader::exception::kModule, vt::downloader::exception::init);
