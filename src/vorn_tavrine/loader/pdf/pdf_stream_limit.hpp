// The bound on what one stream of a PDF may decode to, for the loaders that
// read PDFs with pdfminer.six (directly or through pdfplumber). pdfminer
// decodes a stream whole, in one call, when it first reads it: a content
// stream of a few kilobytes may inflate to gigabytes. Before the loader
// reads a page, every stream the page draws on (its contents, form
// XObjects, fonts and their files, Type 3 glyph procedures; the streams of
// its resources, found through references) is decoded here piece by piece,
// without keeping more than the limit, and a stream that decodes to more
// than `loader_utils.MAX_PDF_STREAM_SIZE` bytes (read at every call) is
// refused with a ValueError that names the file and the object. Image
// XObjects are left out: the loaders never decode them.
//
// The filters that can inflate (Flate, LZW, RunLength) are followed as
// pdfminer decodes them, those that cannot (ASCIIHex, ASCII85) are decoded
// by pdfminer's own functions when a later filter needs their output, and
// image filters pass data through as pdfminer does. What the walk cannot
// read (a broken reference, a corrupt stream, an unknown filter) is left for
// the loader, which meets it and fails or goes on as pdfminer does.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::pdf::streams {

// Refuses the document of the pdfminer `PDFPage`s that `pages` iterates
// when one of them draws on a stream past the limit; `source` names the
// document in the error.
void check_pages(nb::handle source, nb::handle pages);

// The same for the pages of an open pdfplumber document (its `pages`).
void check_plumber_document(nb::handle source, nb::handle document);

// The same for the PDF at `source` (a path or a binary file object, as
// pdfminer's `extract_pages` takes it), its pages read with pdfminer.
void check_file(nb::handle source);

}  // namespace vt::loader::pdf::streams
