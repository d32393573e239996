// What the DOCX loaders do to a table cell's horizontal span before a reader
// sees it. Both readers repeat a spanned cell once per grid column it covers
// (python-docx in a row's `cells`, docx2python when it duplicates merged
// cells), so a `w:gridSpan` of 10^9 in a 2 KB file would make them loop for
// ever or run out of memory. A span wider than its table's grid (the
// `w:gridCol` entries of the table, or its widest row when the grid is
// missing) is clamped to that width, with a warning, as the PPTX loader
// clamps a merged cell to its table's edge.
#pragma once
#include <algorithm>
#include <string>

#include "core/logging.hpp"
#include "core/py.hpp"

namespace vt::loader::docx::grid_spans {

inline constexpr const char *kWordNs = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}";

inline std::string tag_name(const char *local) { return cat(kWordNs, local); }
inline nb::str tag(const char *local) { return str(tag_name(local)); }

// The width of the grid of the table that holds a `w:tc`: its grid columns,
// or the most cells of any of its rows; at least 1.
inline long long table_width(nb::handle tbl) {
    long long width = 0;
    nb::object grid = tbl.attr("find")(tag("tblGrid"));
    if (!grid.is_none()) width = static_cast<long long>(nb::len(grid.attr("findall")(tag("gridCol"))));
    if (width == 0)
        for (nb::handle tr : tbl.attr("findall")(tag("tr")))
            width = std::max<long long>(width, static_cast<long long>(nb::len(tr.attr("findall")(tag("tc")))));
    return std::max<long long>(width, 1);
}

// Clamps every span under `root` (an lxml element) that is wider than its
// table; gives the number clamped. A value that is no number is left to the
// reader, which fails on it as it always did.
inline size_t clamp(nb::handle root, nb::handle logger) {
    const nb::str val = tag("val");
    size_t clamped = 0;
    nb::object int_type = builtin("int");
    for (nb::handle span : to_list(root.attr("iter")(tag("gridSpan")))) {
        nb::object text = span.attr("get")(val);
        if (text.is_none()) continue;
        nb::object value;
        try {
            value = int_type(text);
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_ValueError)) throw;
            continue;
        }
        // w:gridSpan / w:tcPr / w:tc / w:tr / w:tbl
        nb::object tbl = nb::borrow(span);
        for (int up = 0; up < 4 && !tbl.is_none(); ++up) tbl = tbl.attr("getparent")();
        if (tbl.is_none()) continue;
        const long long width = table_width(tbl);
        nb::object limit = nb::int_(width);
        if (compare(value, limit, Py_LE)) continue;
        span.attr("set")(val, str(std::to_string(width)));
        ++clamped;
        log::warning(logger, cat("A table cell spans ", plain_text(text), " grid columns past its table's ",
                                 std::to_string(width), "; the span is clamped to the table."));
    }
    return clamped;
}

}  // namespace vt::loader::docx::grid_spans
