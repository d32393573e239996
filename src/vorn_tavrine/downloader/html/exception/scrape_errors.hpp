// What the two scraping errors share: an error class on `Exception` whose
// only field, `message`, is also the error's text.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::downloader::html::exception {

// Builds the class `name` on `module`: `__init__(self, message=default_message)`
// stores `message` and passes it to `Exception` as its only argument.
void build_message_error(nb::module_ &module, const char *name, const char *default_message, const char *doc);

}  // namespace vt::downloader::html::exception
