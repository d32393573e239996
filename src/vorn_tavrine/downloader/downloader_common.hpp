// What the downloaders share: errors whose text has every URL reduced by
// `vt::redact_urls` (no user information, no query, no fragment), so that
// signed links and credentials never reach a log line or an error's text.
#pragma once
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "core/url.hpp"

namespace nb = nanobind;

namespace vt::downloader {

// Rewrites the arguments of the error `exc` (and of the errors it was raised
// from) in place so that their text carries no query string or credential.
// The error object, its type and its other attributes stay as they are.
void redact_error(nb::handle exc);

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

}  // namespace vt::downloader
