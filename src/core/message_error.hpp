// Exception classes whose one field, `message`, is also the error's text.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// Builds `class <name>(Exception)` on `module` with the docstring `doc` and an
// `__init__(self, message: str)` that keeps `message` as the instance's
// `message` and passes it to `Exception.__init__`, so that it is also the
// error's text (`message` may not be None). Returns the class, which is also
// set on the module.
nb::object build_message_error(nb::handle module, const char *name, const char *doc);

// The same with a default text: `__init__(self, message: str =
// default_message)`, which also takes None for `message`.
nb::object build_message_error(nb::handle module, const char *name, const char *doc, const char *default_message);

}  // namespace vt
