// The Markdown table rendering shared by every component that writes a table
// into element text: the data-frame library's pipe table, with number parsing
// off so that cells keep their text ("007" stays "007"), and a "|" inside a
// cell or label written "\|" so that it cannot split the cell.
//
// Tables whose cells are all plain text are rendered here, line for line as
// the library renders them (a differential test holds the two together); any
// other frame goes through the library. Widths are the library's: the
// code-point count, or, when the optional width library is installed and the
// table library uses it, that library's own width function for every line
// that is not printable ASCII (-1 for control characters, padded as the
// library pads them; worked out here for text that function sums code point
// by code point, core/terminal_width.hpp); cells with "\n" or "\r" are written line by line as
// the library writes them ("\r\n" one break in a cell, two in a label). A table whose padded layout would
// dwarf its own text (one very wide cell above thousands of rows pads every
// line to that width) is written without padding instead: the same pipe table,
// each cell followed by its own text only (not for tables measured by the
// width library or holding "\r", which keep the library's layout). A width
// function other than the width library's own sends every table to the library.
//
// The latest direct renderings are kept with the cells they were made from: the
// same cell objects in the same shape, rendered again with the same options and
// width setting (the loader, the spreadsheet parser and the table chunker in
// turn), get the kept text; any change to the rows renders them anew. At most
// four renderings of 16 Mi characters in all are kept (with their cells).
// The rendering of kept rows with their first row as the labels (the table
// chunker's) is made from the kept one without labels: its rows after the
// first are the same lines, copied, or padded anew where the labels change a
// column's width.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::table {

// `pandas.DataFrame(rows).to_markdown(**options)` with number parsing off for
// the data columns (row labels render as the library renders positions).
nb::str rows_to_markdown(nb::handle rows, nb::kwargs options = {});

// The same for a ready frame.
nb::str frame_to_markdown(nb::handle frame, nb::kwargs options = {});

// The same for a frame that `constructor` built from `rows`: with `header`,
// `constructor(rows[1:], columns=rows[0])`, else `constructor(rows)`. When the
// constructor is the library's own, the rows are rendered directly.
nb::str frame_rows_to_markdown(nb::handle frame, nb::handle constructor, nb::handle rows, bool header,
                               nb::kwargs options = {});

// The same with the frame built by `constructor` only when the library has to
// render it (the rows are not plain text, or the constructor is another).
nb::str rows_frame_to_markdown(nb::handle constructor, nb::handle rows, bool header, nb::kwargs options = {});

// `pandas.DataFrame(rows).to_markdown(headers=headers, tablefmt="pipe",
// index=False)` with number parsing off for the data columns: the labels are
// the given headers, written as they stand ("|" in them is not escaped, as
// the library leaves explicit headers alone), and the table is always padded
// as the library pads it. Plain-text rows under as many plain-text headers
// are rendered here; anything else goes through the library.
nb::str rows_to_markdown_with_headers(nb::handle rows, nb::handle headers);

// The cells a direct rendering was made from, held (so that none of them can
// be freed and its address taken by another object): rows of plain-text cells
// of one length, as lists or tuples.
class HeldCells {
  public:
    // The cells of `rows` rows of `width` cells, held already, row by row.
    HeldCells(Py_ssize_t rows, Py_ssize_t width, std::vector<nb::object> cells);
    // Whether `rows` is a list of rows of the same shape holding the very same cells.
    bool holds(nb::handle rows) const;

  private:
    Py_ssize_t rows_ = 0, width_ = 0;
    std::vector<nb::object> cells_;  // row by row
};

// The cells `text` was rendered from, while it is a direct rendering still
// kept here; nothing otherwise.
std::shared_ptr<const HeldCells> held_cells(nb::handle text);

// The cells of `rows` held, when it is a list of lists or tuples all of one
// length whose cells `accept` takes (any cells without it); nothing otherwise.
std::shared_ptr<const HeldCells> hold_cells(nb::handle rows, bool (*accept)(PyObject *cell) = nullptr);

// Whether `rows` is a list of lists all of one length.
bool lists_of_one_length(nb::handle rows);

}  // namespace vt::table
