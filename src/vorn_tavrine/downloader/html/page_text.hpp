// The downloaded-HTML file of the page downloaders: the text of a page body
// as they store it, the file's element metadata and its name and place.
#pragma once
#include <string>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::downloader::html {

// `body` (bytes) decoded with the character set the page declares: a byte
// order mark first, then the `charset` parameter of `content_type` (a text
// or None), then a `<meta>` charset in the first 4 KB of the body; UTF-8
// when none is declared or the declared one is unknown. Bytes that are not
// valid in that encoding become U+FFFD; nothing is dropped.
nb::str decode_page(nb::handle body, nb::handle content_type);

// The local time now, formatted by `strftime` with `format`.
std::string local_now(const char *format = "%Y-%m-%d %H:%M:%S");

// The "element_metadata" entry of the file of the page at `url`:
// `module.ElementMetadata(source=url, source_type=module.HTML,
// loaded_datetime=<local_now()>).model_dump()`, both names read from the
// calling `module`.
nb::object page_metadata(nb::handle module, nb::handle url);

// Saves the downloaded-HTML mapping of the page at `url` in the folder
// `output`: `module.save_to_json(mapping, output,
// module.generate_filename_from_url(url))`, both names read from the calling
// `module`. Returns the saved file's path.
nb::object save_page_file(nb::handle module, nb::handle mapping, nb::handle output, nb::handle url);

// Binds the names that the single-page downloaders read at call time on `m`,
// in order: `BaseDownloader`, `ElementMetadata`, `HTML`, `save_to_json` and
// `generate_filename_from_url`.
void bind_page_downloader_names(nb::module_ &m);

}  // namespace vt::downloader::html
