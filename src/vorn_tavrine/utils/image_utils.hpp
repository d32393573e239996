// Image bytes preparation: makes PNG files with malformed compressed-text
// (zTXt) chunks openable by the imaging library.
#pragma once
#include <string_view>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::utils {

// The 8-byte PNG file signature.
inline constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// `prepare_image_bytes_for_pil(image_bytes)`: the input itself when the
// imaging library opens and decodes it, else (PNG only) the copy without its
// zTXt chunks when that copy opens; otherwise the library's error.
nb::object prepare_image_bytes_for_pil(nb::handle image_bytes);

}  // namespace vt::utils
