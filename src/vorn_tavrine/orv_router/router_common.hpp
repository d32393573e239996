// What the stage routers share: their base class and logger, the text of a
// source as it may be logged, the file test, and the element data of a source
// given as element mappings or as the path of an element-list file.
#pragma once
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::orv_router {

// The `BaseORVRouter` class (imports its module on first use).
nb::object base_orv_router_class();

// The constructor every router shares: sets `logger`, named after the
// instance's class, from the calling module's `LoggerManager`.
void init_router_logger(nb::handle module, nb::handle self);

// `text` as a log line or an error text may carry it: every URL in it is cut
// to its scheme, host and path, a query written "?..." and any user
// information and fragment left out, since links carry signatures and tokens.
std::string redact(std::string_view text);
// The same for any value (its `str`).
std::string redact(nb::handle value);

// The UTF-8 bytes of the str `text` for the link patterns: a lone surrogate
// (a file name's undecodable byte) becomes U+FFFD, which no pattern part
// matches either, so the answer is the one Python's `re` gives on the str.
// A value that is not a str is a TypeError.
std::string pattern_subject(nb::handle text);

// Whether `path` names an existing regular file (a symbolic link by what it
// points to); never raises for a string: a name that cannot be examined is
// not a file.
bool is_regular_file(nb::handle path);

}  // namespace vt::orv_router
