// Helpers every loader shares: the file-extension guard of `load`, the base
// element metadata of one load and the trimming of tables read from documents.
// C++ loaders call these directly; Python callers reach the same code through
// `vorn_tavrine.loader.loader_utils`.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader {

// Raises `UnsupportedFileExtensionError(extension, loader_name)` unless the
// text after the last "." of `source` equals, case-insensitively, the expected
// extension (a string) or one of them (a list). A `source` that is not a
// string fails as splitting it would (attribute or type error).
void check_file_extension(nb::handle source, nb::handle expected_extensions, nb::handle loader_name);

// The callable that `validate_file_extension(expected, loader_name)(load)`
// returns: it finds the source (second positional argument, else the named
// option `source`), runs the check and then calls `load` with exactly the
// arguments it received. It binds like a function when stored on a class and
// carries `__wrapped__`, `__name__`, `__qualname__` and `__doc__` of `load`.
nb::object with_file_extension_check(nb::handle load, nb::handle expected_extensions, nb::handle loader_name);

// `create_base_element_metadata(source, source_type)`: an `ElementMetadata`
// with `source` (the base name when `source` names an existing regular file),
// `source_type` and `loaded_datetime` (local time, "%Y-%m-%d %H:%M:%S").
nb::object create_base_element_metadata(nb::handle source, nb::handle source_type);
nb::object create_base_element_metadata(nb::handle source, const char *source_type);

// The name a loader records as its source: the option `original_source` when
// it is given and true, else `source`.
nb::object metadata_source(nb::handle source, nb::handle kwargs);

// The MIME type libmagic sniffs from the file at `path`:
// `magic.from_file(path, mime=True)`, with `magic` the binding the calling
// module holds (so a patch of it is seen). FIFOs, sockets and devices are
// refused first with an OSError, as libmagic opens the path before it looks
// at it and opening a FIFO waits for a writer; a missing or unreadable path
// is left to libmagic's own error.
nb::object sniff_mime_type(nb::handle magic, nb::handle path);

// Refuses with an OSError a `path` that names (through symbolic links) a
// FIFO, a socket or a device: reading one waits for a writer for ever or
// never ends. The message says the file is not `done` ("read", "sniffed").
// A missing or unreadable path passes, for the reader's own error.
void refuse_special_file(nb::handle path, const char *done);

// `trim_table_empty_cells(table)`: trailing blank cells and blank rows dropped,
// rows padded with "" to the longest one; a new list of new rows.
nb::list trim_table_empty_cells(nb::handle table);

}  // namespace vt::loader

namespace vt::loader {

// A new `ElementMetadata` from the dump of `metadata` with the given keys
// added after its own; a key that is already there fails with a type error
// naming it, as a repeated keyword argument would.
nb::object extend_metadata(nb::handle metadata, std::initializer_list<std::pair<const char *, nb::handle>> extra);

}  // namespace vt::loader

namespace vt::loader {

// Limits on what a document may make the loaders allocate. They are module
// constants of `vorn_tavrine.loader.loader_utils`, read at every call, so a
// host may change them:
//   MAX_PACKAGE_MEMBER_SIZE  bytes one member of a zip package (OOXML) inflates to
//   MAX_PACKAGE_SIZE         bytes all members of a package inflate to
//   MAX_TABLE_CELLS          cells of one table grid
//   MAX_TABLE_TEXT_SIZE      characters of one table's text, rendered
struct Limits {
    long long member_size, package_size, table_cells, table_text;
};
Limits limits();

// MAX_PDF_STREAM_SIZE: the bytes one stream of a PDF decodes to, for the
// loaders that read PDFs with pdfminer.six (loader/pdf/pdf_stream_limit.hpp).
long long max_pdf_stream_size();

// Refuses a zip package (PPTX, XLSX) whose members would inflate past the
// limits, with a ValueError naming the member, before anything is inflated.
// With `spreadsheet`, the XML members are also scanned for what the workbook
// reader would act on blindly: a merged range larger than the cell limit
// (the reader makes an object for every cell of it) and a shared-string
// index below zero (the reader would take it from the end of the list).
// A source that is not a readable zip file is left to the reader, which
// fails with its own error; a file object is put back where it was.
void check_package(nb::handle source, bool spreadsheet);

// Refuses (ValueError) a grid of `rows` x `cols` cells past the cell limit;
// `what` names the table in the message.
void check_grid_size(unsigned long long rows, unsigned long long cols, const std::string &what);

// Refuses a grid whose row count, a Python int, is past 64 bits (so past any
// limit), with its digits in the same message.
[[noreturn]] void refuse_grid_rows(nb::handle rows, unsigned long long cols, const std::string &what);

// Refuses (ValueError) a grid of cell texts whose rendered table (every
// line padded to the widest cell of each column) would pass the text limit.
void check_table_text(nb::handle rows, const std::string &what);

// The same check made row by row, for a reader that measures each row while
// it is at hand instead of passing over the grid again.
class TableTextMeasure {
  public:
    // The row's cells: a str counts its code points, any other cell one.
    void add_row(PyObject *const *items, Py_ssize_t n);
    // Refuses the rows added so far as `check_table_text` refuses them.
    void check(const std::string &what) const;

  private:
    std::vector<unsigned long long> widths_;  // per column, the widest cell (at least 1)
    unsigned long long count_ = 0, characters_ = 0;
};

}  // namespace vt::loader
