// The default chunk enrichers: they copy media, PDF positions and transcript
// segments from a chunk's source elements into the chunk.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::chunker::structured_element {

// `enrich_chunk(chunk, elements)` as the module defines it.
nb::object enrich_chunk(nb::handle chunk, nb::handle elements);

}  // namespace vt::chunker::structured_element
