// What the two KESTO Vision OCR element loaders (general document and
// document layout) share: the constructor that stores the raw loader and the
// service answer one `load` works on.
#pragma once
#include <nanobind/nanobind.h>

#include "core/py.hpp"
#include "core/registry.hpp"

namespace nb = nanobind;

namespace vt::loader::pdf::kesto {

// A new set of the options `load` passes on to the raw loader (its credential
// set, endpoint and time-out); the modules hold it as `_RAW_LOADER_KEYS`.
nb::object raw_loader_keys();

// Binds `__init__(self, raw_loader)` with the docstring `doc`: it stores
// `raw_loader` and sets the loader's `logger` (named after the class, under
// `module`, looked up at call time).
ClassBuilder &def_init(ClassBuilder &builder, const ModuleHandle &module, const char *doc);

// The service answer of one `load`: the option `raw_output` when it is given
// and not empty; else `self.raw_loader.load(source=source, ...)` passed the
// options named by `module._RAW_LOADER_KEYS` that are present, logged before
// and after on `logger` (when it is invalid, `self.logger`, read only then).
nb::object service_answer(nb::handle module, nb::handle self, nb::handle source, nb::handle kwargs,
                          nb::handle logger = nb::handle());

}  // namespace vt::loader::pdf::kesto
