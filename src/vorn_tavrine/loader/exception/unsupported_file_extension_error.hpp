// The loader errors, for C++ callers.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::exception {

// `UnsupportedFileExtensionError` (imports its module on first use).
nb::object unsupported_file_extension_error_class();

// `VideoConversionError` (imports its module on first use).
nb::object video_conversion_error_class();

}  // namespace vt::loader::exception
