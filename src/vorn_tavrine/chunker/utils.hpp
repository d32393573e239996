// The metadata every composed chunk starts from.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::chunker {

inline constexpr const char *ORIGINAL_FILE_METADATA = "original_file_metadata";

// `create_base_chunk_metadata(metadata)`: a new `ElementMetadata` with the
// input's `source`, `source_type` and `loaded_datetime`, plus a deep copy of a
// non-null `original_file_metadata`.
nb::object create_base_chunk_metadata(nb::handle metadata);

}  // namespace vt::chunker
