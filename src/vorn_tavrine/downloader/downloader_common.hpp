// What the downloaders share: errors whose text has every URL reduced by
// `vt::redact_urls` (no user information, no query, no fragment), so that
// signed links and credentials never reach a log line or an error's text;
// the retry test, the session and the names of the HTTP downloaders; the
// request and the saved JSON file of the JSON-API downloaders. They are
// implemented beside the retrying base (retryable_downloader.cpp).
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/registry.hpp"
#include "core/url.hpp"

namespace nb = nanobind;

namespace vt::downloader {

// `redact_error` (core/url.hpp) rewrites an error so that its text carries
// no query string or credential.
using vt::redact_error;

// The retry test of the HTTP downloaders: an `http_error` (of the client
// library) that carries a response is retried exactly when its status is one
// of the class's `RETRYABLE_HTTP_STATUS_CODES`; any other error when it is one
// of the configuration's `retry_on_exceptions`.
bool should_retry_http(nb::handle self, nb::handle exc, nb::handle http_error);

// Writes `payload` as the downloaders' JSON files are written (two-space
// indentation, ASCII with \u escapes, keys in their order, no final newline)
// to `path`; when that fails the file is removed through the instance's
// `_cleanup_file_on_error` and the error raised again.
void write_json_file(nb::handle self, nb::handle payload, nb::handle path);

// The retrying base class (`vorn_tavrine.downloader.retryable_downloader`).
nb::object retryable_downloader_class();

// Binds the names of the requests library that the HTTP downloaders read at
// call time on `m`, in order: `requests`, `HTTPError`, `ChunkedEncodingError`,
// `ConnectionError` and `ProtocolError` (of urllib3). Returns the last three,
// the network errors a downloader class declares as its
// `NETWORK_RETRY_EXCEPTIONS`.
nb::tuple bind_requests_names(nb::module_ &m);

// The `_should_retry` step of the downloaders on the requests library, as a
// method for their class: `should_retry_http` with the `HTTPError` bound on
// `module` (read at every call).
nb::object requests_should_retry_method(const ModuleHandle &module);

// The constructor's common end for the HTTP downloaders: the instance's one
// `session` (`requests.Session()`, `requests` read from `module`), then the
// retrying base's `__init__` with `retry_config`.
void open_session_and_init_retry(nb::handle self, const ModuleHandle &module, nb::handle retry_config);

// The `_build_request_headers` step of the API-key downloaders, as a method
// for their class: {"x-api-key": self.api_key} when the key is a non-empty
// string, else {}.
nb::object api_key_headers_method();

// Binds on `m` the names a JSON-API downloader module reads at call time, in
// order: `RetryableDownloader` (the retrying base), `Path` (pathlib's) and
// those of the requests library (`bind_requests_names`). Returns the base
// and the network errors `bind_requests_names` gives.
std::pair<nb::object, nb::tuple> bind_json_api_names(nb::module_ &m);

// One request of the JSON-API downloaders:
// `self.session.<method>(url, <body_key>=body, headers=self._build_request_headers(),
// timeout=...)`, the timeout being the retry configuration's (60 seconds when
// it has none), a blocking call; raises for an error status and returns the
// parsed JSON answer. An error raised on the way has its URLs redacted
// (`redact_error`) before it propagates.
nb::object fetch_json(nb::handle self, const char *method, nb::handle url, const char *body_key, nb::handle body);

// Saves `payload` as a download's one JSON file: creates the directory
// `output` (`path_class` being the calling module's `Path`) with its parents,
// names the file `prefix` + a new `uuid.uuid4()` + ".json", writes it
// (`write_json_file`), logs "Successfully downloaded data to <file>" at info
// level through `logger`, and returns the list of the file's path.
nb::list save_json_download(nb::handle self, nb::handle logger, nb::handle path_class, nb::handle output,
                            std::string_view prefix, nb::handle payload);

}  // namespace vt::downloader
