// URLs as they may be shown: in a log line, an error's text, a file the user
// reads. A URL keeps its scheme, its host (and port) and its path; its user
// information ("user:password@") is left out, a non-empty query becomes "?..."
// (an empty one is dropped) and the fragment is dropped, so signed links,
// tokens and passwords never leave the process in clear text:
//
//   https://u:pw@files.example:8443/a/b.pdf?sig=SECRET#p2
//                            -> https://files.example:8443/a/b.pdf?...
//   u:pw@files.example/a?token=SECRET -> files.example/a?...
//
// Pure C++ on UTF-8 bytes (only ASCII delimiters are looked at, so multibyte
// characters pass through unchanged); no GIL needed, safe from any thread.
#pragma once
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// `url` reduced as above. It may be written with a scheme ("scheme://...",
// also "//host/..."), without one ("user:pw@host/path?q", "host/path?q") or
// as a path alone ("/path?q", which keeps its path). Text that is no URL comes
// back with at most its query and fragment cut.
std::string redact_url(std::string_view url);

// `text` with every URL in it reduced as `redact_url` does, the rest of the
// text unchanged. A URL runs from its first character to the next white space,
// quote, backtick or bracket (<>()[]{}). Recognised: anything with "://"
// after a scheme; without a scheme, a word "user...@host..." with a password
// or a path after the host (a plain e-mail address stays as it is), a word
// "host.name/path?query" (also "localhost" or with a port) and a path
// "/path?query" (only its query is cut, so file paths stay readable).
std::string redact_urls(std::string_view text);

// Rewrites the error `exc` (and the errors it was raised from or during) in
// place so that its text carries no query string or credential: its
// arguments and its string attributes get their URLs reduced as
// `redact_urls` does, a `url` attribute as `redact_url` does. When `exc` has
// a `request` with a `url`, a message that names that request by its path
// alone ("with url: /f?...") names its reduced URL instead. The error
// object, its type and its other attributes stay as they are.
void redact_error(nb::handle exc);

// Adds the private `_redact_url` and `_redact_urls` functions (str in, str
// out) that the tests call.
void init_url_testing(nb::module_ &private_module);

}  // namespace vt
