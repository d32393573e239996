// `PDFPlumberLoader`: the ruled tables of every page of a PDF file, found by
// pdfplumber with the "lines" strategy in both directions on the page less
// its two-dimensional rectangles (shaded boxes and frames would otherwise be
// taken for cell borders), as Markdown table elements; folded into a chain's
// earlier elements by coordinates when there are any. A rectangle at most
// `kRulingThickness` thick in either direction is a ruling and stays.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_table_elements.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"

namespace vt::loader::pdf {
namespace {

// Both the module handle below and the VT_MODULE registration at the end of the file use this one
// string, so the functions look names up on the same module that `init` fills.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.pdf_plumber_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name object_type{"object_type"}, rect{"rect"}, width{"width"}, height{"height"}, bbox{"bbox"},
    page_number{"page_number"}, pages{"pages"}, close{"close"}, filter{"filter"}, find_tables{"find_tables"},
    extract_tables{"extract_tables"};
}  // namespace names

// Each string has to equal the method name given to the class builder in `init`: the code below
// looks `_reject_2d_rects` and `_extract_tables_from_page` up on `self` by `name()`, so a renamed
// method must be renamed here too.
const Step reject_2d_rects_step{"_reject_2d_rects"};
const Step filter_table_step{"_filter_table"};
const Step create_table_element_step{"_create_table_element"};
const Step extract_tables_from_page_step{"_extract_tables_from_page"};

// The thickest rectangle that is still a ruling: pdfplumber's default snap
// tolerance, within which the rectangle's two long edges snap into one line.
// Rulings drawn as filled rectangles are 1 to 2.5 units thick; the thinnest
// shading boxes (a shaded table row, a highlighted line) are 7 and more.
constexpr long kRulingThickness = 3;

// The bound is inclusive: 3.0 is thin, 3.01 is not. A plain float is compared directly; any other
// number goes through Python's own `<=`, so an integer width gets the same answer.
bool thin(nb::handle value) {
    if (is_exact_float(value)) return as_double(value) <= static_cast<double>(kRulingThickness);
    return compare(value, nb::int_(kRulingThickness), Py_LE);
}

// Returns true for an object that stays on the page. A rectangle 200 wide and 1.5 high stays as a
// ruling, one 200 by 12 goes, and a character stays whatever its size. The width is read before
// the type counts, and the height too unless the width is thin, so objects that are no rectangles
// need these keys as well.
bool reject_2d_rects(nb::handle obj) {
    const bool is_rect = equal(subscript(obj, names::object_type), names::rect);
    const bool ruling = thin(subscript(obj, names::width)) || thin(subscript(obj, names::height));
    return !is_rect || ruling;
}

// With "lines", pdfplumber takes the edges of rectangles as well as drawn lines for cell borders.
// That is why the page has to be filtered first, and why thin rectangles must survive the filter.
nb::dict table_settings() {
    nb::dict settings;
    settings["vertical_strategy"] = "lines";
    settings["horizontal_strategy"] = "lines";
    return settings;
}

// A cell as the cleaned table holds it: "" for None, line feeds made blanks.
nb::object clean_cell(nb::handle cell, nb::handle empty, nb::handle line_feed, nb::handle blank) {
    if (cell.is_none()) return nb::borrow(empty);
    // The common case hands back the same string without a call into Python. A cell that holds a
    // line feed, or is not exactly a `str`, goes through its own `replace`: "Net\nprice" becomes
    // "Net price".
    if (is_exact_str(cell) && str_find(cell, '\n') == -1) return nb::borrow(cell);
    return cell.attr("replace")(line_feed, blank);
}

// The two arguments are paired by index: grid i holds the text of table i. The two result lists
// are paired the same way, because each grid that passes adds one entry to both. With three grids
// of which the second trims to nothing, the result is grids 0 and 2 with tables 0 and 2.
nb::tuple filter_table(nb::handle raw_tables, nb::handle tables) {
    nb::object trim = this_module.attr("trim_table_empty_cells");
    nb::str empty(""), line_feed("\n"), blank(" ");
    nb::list cleaned, kept;
    Py_ssize_t position = 0;
    for (nb::handle grid : raw_tables) {
        // The cleaned grid is built from new lists, so the caller's grid stays as it was.
        nb::list rewritten;
        for (nb::handle row : grid) {
            nb::list cells;
            for (nb::handle cell : row) cells.append(clean_cell(cell, empty, line_feed, blank));
            rewritten.append(cells);
        }
        // Trimming comes after cleaning because only then are the None cells empty strings. A grid
        // with nothing left is falsy and is dropped together with its table.
        nb::object trimmed = trim(rewritten);
        if (truthy(trimmed)) {
            cleaned.append(trimmed);
            kept.append(vt::item(tables, position));
        }
        // Advances for dropped grids too, since it counts the input grids and not the kept ones;
        // otherwise each later grid would be paired with the wrong table.
        ++position;
    }
    return nb::make_tuple(cleaned, kept);
}

nb::object create_table_element(nb::handle raw_table, nb::handle table, nb::handle element_metadata, nb::handle page) {
    nb::object coordinates = this_module.attr("bbox_to_coordinates")(to_list(table.attr(names::bbox)));
    // Halves go to the even neighbour: a width of 612.5 gives 612, and 595.28 gives 595.
    nb::object width = round_half_even(page.attr(names::width));
    nb::object height = round_half_even(page.attr(names::height));
    nb::object page_number = page.attr(names::page_number);
    // Grids from `filter_table` are already trimmed, but the method can also be called from Python
    // with any grid. Only the Markdown text is built from these rows; the `raw_table` key gets the
    // grid that was passed in.
    nb::object rows = this_module.attr("trim_table_empty_cells")(raw_table);
    // The list holds borrowed handles, so the objects above must stay in local variables until
    // this call returns. Its order is the order of the metadata keys.
    return tables::table_element(this_module.get(), rows, element_metadata,
                                 {{"coordinates", coordinates},
                                  {"layout_width", width},
                                  {"layout_height", height},
                                  {"page_number", page_number},
                                  {"raw_table", raw_table}},
                                 cat("The table on page ", plain_text(page_number)));
}

nb::list extract_tables_from_page(nb::handle self, nb::handle page, nb::handle element_metadata) {
    // `filter` gives a derived page and leaves `page` itself whole. The predicate is looked up on
    // `self`, so it arrives as a bound method that takes just the object.
    nb::object filtered = page.attr(names::filter)(self.attr(reject_2d_rects_step.name()));
    nb::dict settings = table_settings();
    // Both calls must run on the same filtered page with the same settings. Only then do they find
    // the same tables in the same order, which the pairing by index in `filter_table` relies on.
    nb::object found = filtered.attr(names::find_tables)(settings);
    nb::object grids = filtered.attr(names::extract_tables)(settings);
    nb::object pair = filter_table_step.call(self, grids, found);
    nb::object cleaned = vt::item(pair, 0), kept = vt::item(pair, 1);
    nb::list elements;
    // The number of cleaned grids drives the loop, so `kept` must be at least as long.
    const Py_ssize_t n = length(cleaned);
    for (Py_ssize_t i = 0; i < n; ++i)
        elements.append(
            create_table_element_step.call(self, vt::item(cleaned, i), vt::item(kept, i), element_metadata, page));
    return elements;
}

// The base metadata is made once, before the file is opened, and handed to each page. The page
// tables are gathered into one flat list in page order, and the merge starts only after the
// document is closed.
nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), this_module.attr("PDF"));
    nb::list elements;
    tables::with_plumber_document(this_module.get(), source, [&](nb::handle document) {
        nb::object extract = self.attr(extract_tables_from_page_step.name());
        for (nb::handle page : document.attr(names::pages)) {
            nb::object found = extract(page, base);
            for (nb::handle element : found) elements.append(element);
            // Lets pdfplumber drop what it cached for this page, so memory does not pile up over a
            // long document. The tables must be extracted before this. If extraction throws, this
            // is skipped and `with_plumber_document` closes the whole document.
            page.attr(names::close)();
        }
    });
    return tables::merged_result(this_module.get(), elements, loaded_elements, kwargs);
}

// Puts on the module the names that the functions above read from it at call time, then builds the
// class. `BaseLoader` must be bound before the builder asks for it, and `pdfplumber` is the name
// through which `with_plumber_document` opens the file.
void init(nb::module_ &m) {
    m.attr("BaseLoader") = base_loader_class();
    m.attr("pdfplumber") = import("pdfplumber");
    tables::bind_table_loader_names(m);
    // The first name is read by `create_table_element`, the second by `tables::merged_result`.
    bind_names(m, "vorn_tavrine.loader.pdf.pdf_loader_utils",
               {"bbox_to_coordinates", "merge_loaded_elements_by_coordinates"});

    nb::object guarded = tables::checked_merging_load(
        m, "PDF Plumber Loader",
        "One table element mapping per ruled table with a non-blank cell on the pages of the PDF file at\n"
        "`source` (pdfplumber, \"lines\" strategies; rectangles more than 3 units thick both ways, shading\n"
        "and frames, left out, thinner ones kept as rulings). With earlier element mappings in\n"
        "`loaded_elements`, the tables are merged into them by coordinates\n",
        "", &load);
    nb::object cls =
        ClassBuilder(m, "PDFPlumberLoader")
            .base(m.attr("BaseLoader"))
            .doc(
                "Loads the ruled tables of a PDF file with pdfplumber as Markdown table elements, merged into\n"
                "the elements of an earlier loader of the chain.")
            .method("load", guarded)
            .def(
                "_reject_2d_rects", [](nb::handle, nb::handle obj) { return reject_2d_rects(obj); },
                nb::sig("def _reject_2d_rects(self, obj: dict[str, typing.Any]) -> bool"), nb::arg("obj").none(),
                "False for a rectangle more than 3 units wide and more than 3 high (a shading box or a frame: it\n"
                "leaves the page), else True: a rectangle at most 3 thick either way is a ruling.")
            .def(
                "_filter_table",
                [](nb::handle, nb::handle raw_tables, nb::handle found) { return filter_table(raw_tables, found); },
                nb::sig("def _filter_table(self, raw_tables: list[list[list[str | None]]], "
                        "tables: list[pdfplumber.table.Table]) -> "
                        "tuple[list[list[list[str]]], list[pdfplumber.table.Table]]"),
                nb::arg("raw_tables").none(), nb::arg("tables").none(),
                "The cleaned grids (None made \"\", line feeds made blanks, trimmed) that keep a row, and their\n"
                "tables, in order.")
            .def(
                "_create_table_element",
                [](nb::handle, nb::handle raw_table, nb::handle table, nb::handle element_metadata, nb::handle page) {
                    return create_table_element(raw_table, table, element_metadata, page);
                },
                nb::sig("def _create_table_element(self, raw_table: list[list[str]], table: pdfplumber.table.Table, "
                        "element_metadata: ElementMetadata, page: pdfplumber.page.Page) -> Element"),
                nb::arg("raw_table").none(), nb::arg("table").none(), nb::arg("element_metadata").none(),
                nb::arg("page").none(), "The table element of one cleaned grid.")
            .def("_extract_tables_from_page", &extract_tables_from_page,
                 nb::sig("def _extract_tables_from_page(self, page: pdfplumber.page.Page, "
                         "element_metadata: ElementMetadata) -> list[Element]"),
                 nb::arg("page").none(), nb::arg("element_metadata").none(),
                 "The table elements of one page, in the order pdfplumber finds the tables.")
            .build();
    // The steps take the finished class, so these calls have to stay after `build()`.
    reject_2d_rects_step.remember(cls);
    filter_table_step.remember(cls);
    create_table_element_step.remember(cls);
    extract_tables_from_page_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::pdf

VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);
