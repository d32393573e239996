// The text of a downloaded page body, as the page downloaders store it.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::downloader::html {

// `body` (bytes) decoded with the character set the page declares: a byte
// order mark first, then the `charset` parameter of `content_type` (a text
// or None), then a `<meta>` charset in the first 4 KB of the body; UTF-8
// when none is declared or the declared one is unknown. Bytes that are not
// valid in that encoding become U+FFFD; nothing is dropped.
nb::str decode_page(nb::handle body, nb::handle content_type);

}  // namespace vt::downloader::html
