// `BaseChunker`: the contract of every chunker.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::chunker {

// The `BaseChunker` class (imports its module on first use).
nb::object base_chunker_class();

}  // namespace vt::chunker
