// What the downloaders share: the text of a URL or an error with every URL's
// query string, fragment and user information left out, so that signed links
// and credentials never reach a log line or an error's text.
#pragma once
#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

namespace nb = nanobind;

namespace vt::downloader {

// `text` with each URL in it ("scheme://...") cut after its path: no
// "user:password@", no "?query", no "#fragment".
std::string redact_urls(std::string_view text);

// Rewrites the arguments of the error `exc` (and of the errors it was raised
// from) in place so that their text carries no query string or credential.
// The error object, its type and its other attributes stay as they are.
void redact_error(nb::handle exc);

// The retrying base class (`vorn_tavrine.downloader.retryable_downloader`).
nb::object retryable_downloader_class();

}  // namespace vt::downloader
