// `RequestsDownloader`: one web page per call, fetched by a single HTTP GET
// through a requests session with a urllib3 retry policy, saved as a
// downloaded-HTML file ({"element_metadata", "content"}) named from its URL.
// The page's text is decoded with the character set that its response or the
// page itself declares (UTF-8 otherwise), undecodable bytes replaced. On a
// failure after the file was saved the file is removed; every failure is
// logged and raised again, with URLs in its text reduced so that no token of
// a signed link is shown.
//
// The body is streamed, so that a page that decodes (Content-Encoding undone)
// to more than `web_utils.MAX_PAGE_SIZE` bytes fails once that much is read,
// and the whole call ends within `max_download_time` seconds: the request
// time-out bounds each wait for data only, which a peer sending one byte at
// a time never lets expire.
#include <cmath>
#include <string>

#include "core/blocking.hpp"
#include "core/close_after.hpp"
#include "core/deadline.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/url.hpp"
#include "vorn_tavrine/downloader/downloader_common.hpp"
#include "vorn_tavrine/downloader/html/page_text.hpp"

namespace vt::downloader::html {
namespace {

constexpr const char *kModule = "vorn_tavrine.downloader.html.requests_downloader";
const ModuleHandle this_module{kModule};

// Bound of a whole call when the constructor is given none.
constexpr double kDefaultMaxDownloadTime = 600.0;
// The size of each read of the body.
constexpr long long kChunkSize = 64 * 1024;

namespace names {
const Name max_retries{"max_retries"}, timeout{"timeout"}, proxies{"proxies"}, session{"session"}, logger{"logger"},
    headers{"headers"}, get{"get"}, max_download_time{"max_download_time"}, raw{"raw"}, connection{"connection"},
    sock{"sock"}, iter_content{"iter_content"};
}  // namespace names

long long max_page_size() {
    return as_long_long(import_attr("vorn_tavrine.downloader.html.utils.web_utils", "MAX_PAGE_SIZE"));
}

// The instance's bound in seconds, or 0 for none.
double max_download_time(nb::handle self) {
    nb::object limit = nb::getattr(self, names::max_download_time, nb::none());
    return limit.is_none() ? 0.0 : as_double(limit);
}

// The body of a streamed response, its content encoding undone, read chunk
// by chunk; past `limit` bytes (a negative one: none) the page is refused.
nb::bytes read_body(nb::handle response, const std::string &shown, long long limit) {
    std::string body;
    nb::object chunks = nb::iter(response.attr(names::iter_content)(nb::arg("chunk_size") = kChunkSize));
    while (nb::object chunk = next_blocking(chunks)) {
        body.append(bytes_view(chunk));
        if (limit >= 0 && static_cast<unsigned long long>(body.size()) > static_cast<unsigned long long>(limit))
            raise(PyExc_ValueError, cat("The page at ", shown, " is larger than ", std::to_string(limit),
                                        " bytes once decoded (web_utils.MAX_PAGE_SIZE)"));
    }
    return nb::bytes(body.data(), body.size());
}

// The socket a streamed response is read from (a pooled connection was made
// before the call's bound began), or None.
nb::object response_socket(nb::handle response) {
    nb::object raw = attr_if_present(response, names::raw.ptr());
    nb::object connection = raw.is_valid() ? attr_if_present(raw, names::connection.ptr()) : nb::object();
    nb::object sock =
        connection.is_valid() && !connection.is_none() ? attr_if_present(connection, names::sock.ptr()) : nb::object();
    return sock.is_valid() ? sock : nb::none();
}

nb::object create_session_with_retry(nb::handle self) {
    nb::handle mod = this_module.get();
    nb::object retry =
        mod.attr("Retry")(nb::arg("total") = self.attr(names::max_retries),
                          nb::arg("status_forcelist") = nb::make_tuple(429, 500, 502, 503, 504),
                          nb::arg("allowed_methods") = nb::make_tuple("GET", "HEAD"), nb::arg("backoff_factor") = 1);
    nb::object session = mod.attr("requests").attr("Session")();
    nb::object adapter = mod.attr("HTTPAdapter")(nb::arg("max_retries") = retry);
    session.attr("mount")("http://", adapter);
    session.attr("mount")("https://", adapter);
    return session;
}

void init_instance(nb::handle self, nb::handle max_retries, nb::handle timeout, nb::handle proxies,
                   nb::handle max_download_time) {
    if (!max_download_time.is_none()) {
        bool number = !is_bool(max_download_time) && (is_float(max_download_time) || is_int(max_download_time));
        if (!number || !(as_double(max_download_time) > 0) || !std::isfinite(as_double(max_download_time)))
            raise(PyExc_ValueError, cat("max_download_time must be a positive number of seconds or None, not ",
                                        quoted(max_download_time)));
    }
    nb::setattr(self, names::max_retries, max_retries);
    nb::setattr(self, names::timeout, timeout);
    nb::setattr(self, names::proxies, proxies);
    nb::setattr(self, names::session, self.attr("_create_session_with_retry")());
    nb::setattr(self, names::logger, log::get_logger(this_module.get(), kModule));
    nb::setattr(self, names::max_download_time, max_download_time);
}

nb::dict convert_to_json(nb::handle, nb::handle url, nb::handle html_content, nb::handle content_type) {
    nb::dict out;
    out["element_metadata"] = page_metadata(this_module.get(), url);
    out["content"] = decode_page(html_content, content_type);
    return out;
}

void cleanup_file_on_error(nb::handle self, nb::handle saved_path) {
    if (saved_path.is_none()) return;
    nb::object os_path = import("os.path");
    if (!truthy(os_path.attr("exists")(saved_path))) return;
    try {
        import("os").attr("remove")(saved_path);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object error = nb::borrow(e.value());
        self.attr(names::logger)
            .attr("warning")(str(cat("Failed to delete file ", plain_text(saved_path), ": ", plain_text(error))),
                             nb::arg("exc_info") = error);
    }
}

nb::list download(nb::handle self, nb::handle source, nb::handle output, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::object timeout = kwarg(kwargs, names::timeout);
    if (!timeout.is_valid()) timeout = self.attr(names::timeout);
    nb::object max_retries = kwarg(kwargs, names::max_retries);
    if (!max_retries.is_valid()) max_retries = self.attr(names::max_retries);
    nb::object proxies = kwarg(kwargs, names::proxies);
    if (!proxies.is_valid()) proxies = self.attr(names::proxies);
    if (!equal(max_retries, self.attr(names::max_retries))) {
        nb::setattr(self, names::max_retries, max_retries);
        nb::setattr(self, names::session, self.attr("_create_session_with_retry")());
    }

    nb::object logger = self.attr(names::logger);
    const std::string shown = redact_url(plain_text(source));
    nb::object saved_path = nb::none();
    try {
        log::info(logger, cat("Downloading HTML content from: ", shown));
        nb::dict options;
        options["timeout"] = timeout;
        options["proxies"] = proxies;
        options["stream"] = true;
        nb::object body, content_type;
        {
            // A page the bound cut short may look whole to the client (a body
            // that ends with its connection), so a page read past it is refused.
            Deadline bound(max_download_time(self));
            auto late = [&] {
                return cat("The download did not finish within ", plain_text(self.attr(names::max_download_time)),
                           " seconds (max_download_time)");
            };
            try {
                nb::object response =
                    call_blocking(self.attr(names::session).attr(names::get), nb::make_tuple(source), options);
                close_after(response, [&] {
                    bound.watch(response_socket(response));
                    response.attr("raise_for_status")();
                    content_type = response.attr(names::headers).attr("get")("Content-Type");
                    body = read_body(response, shown, max_page_size());
                });
            } catch (nb::python_error &e) {
                if (!bound.passed() || !is_ordinary_error(e)) throw;
                raise_from(PyExc_TimeoutError, late(), e);
            }
            if (bound.passed()) raise(PyExc_TimeoutError, late());
        }
        nb::object mapping = self.attr("_convert_to_json")(source, body, nb::arg("content_type") = content_type);
        nb::object path = save_page_file(mod, mapping, output, source);
        saved_path = path;
        log::info(logger, cat("Successfully downloaded HTML content from: ", shown));
        nb::list result;
        result.append(path);
        return result;
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        self.attr("_cleanup_file_on_error")(saved_path);
        redact_error(e.value());
        logger.attr("error")(str(cat("Failed to download HTML content from ", shown, ": ", plain_text(e.value()))));
        throw;
    }
}

void init(nb::module_ &m) {
    m.doc() = "The requests page downloader: one page per call by a plain HTTP GET with retries.";
    m.attr("requests") = import("requests");
    bind_names(m, "requests.adapters", {"HTTPAdapter"});
    bind_names(m, "urllib3.util.retry", {"Retry"});
    log::bind_logger_manager(m);
    bind_page_downloader_names(m);
    m.attr("DEFAULT_MAX_DOWNLOAD_TIME") = kDefaultMaxDownloadTime;

    ClassBuilder(m, "RequestsDownloader")
        .base(m.attr("BaseDownloader"))
        .doc("Saves one web page per call, fetched by a plain HTTP GET with retries, as a downloaded-HTML file.")
        .def("__init__", &init_instance,
             nb::sig("def __init__(self, max_retries: int = 3, timeout: float | None = None, "
                     "proxies: dict[str, str] | None = None, "
                     "max_download_time: float | None = DEFAULT_MAX_DOWNLOAD_TIME) -> None"),
             nb::arg("max_retries").none() = 3, nb::arg("timeout").none() = nb::none(),
             nb::arg("proxies").none() = nb::none(), nb::arg("max_download_time").none() = kDefaultMaxDownloadTime,
             "Stores the settings and builds the retrying HTTP session.\n\n"
             "``max_download_time`` (seconds, default ``DEFAULT_MAX_DOWNLOAD_TIME``, ten minutes; None: no\n"
             "bound) bounds a whole call, its retries and the reading of the page included: past it the call\n"
             "fails with ``TimeoutError``. A page larger than ``web_utils.MAX_PAGE_SIZE`` bytes once decoded\n"
             "fails with ``ValueError``.")
        .def("download", &download,
             nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str]"),
             nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
             "Fetches the page and saves it in the output folder; returns the saved file's path in a list.\n\n"
             "Options (keyword arguments): ``timeout`` (default: the instance's), ``max_retries`` (default: the "
             "instance's; a different value replaces the instance's budget and session), ``proxies`` (default: the "
             "instance's).")
        .def("_convert_to_json", &convert_to_json,
             nb::sig("def _convert_to_json(self, url: str, html_content: bytes, content_type: str | None = None) -> "
                     "dict[str, typing.Any]"),
             nb::arg("url").none(), nb::arg("html_content"), nb::arg("content_type").none() = nb::none(),
             "The downloaded-HTML mapping of a page body; the text is decoded with the declared character set.")
        .def("_create_session_with_retry", &create_session_with_retry,
             nb::sig("def _create_session_with_retry(self) -> requests.Session"),
             "A new session with the retry policy of the current max_retries mounted on http:// and https://.")
        .def("_cleanup_file_on_error", &cleanup_file_on_error,
             nb::sig("def _cleanup_file_on_error(self, saved_path: str | None) -> None"), nb::arg("saved_path").none(),
             "Deletes the saved file when there is one; a failed deletion is logged.")
        .build();
}

}  // namespace
}  // namespace vt::downloader::html

VT_MODULE("vorn_tavrine.downloader.html.requests_downloader", vt::downloader::html::init);
