// `TabulaLoader`: the tables of every page of a PDF file as tabula-py finds
// them, one extraction per page so that each table knows its page, as Markdown
// table elements; folded into a chain's earlier elements by coordinates when
// there are any. tabula writes an all-zero placeholder cell where a row of a
// table has no text; it stays in place as an empty cell, so the cells after
// it keep their columns.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_table_elements.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"

namespace vt::loader::pdf {
namespace {

// Turns tabula's JSON tables into table elements, one page at a time. The load function counts the
// pages with pdfplumber, runs tabula on each page number and passes the result to the extraction
// step, which flattens, trims and wraps each table. The collected elements are merged with earlier
// ones at the end. Library functions are looked up on the Python module, so the module setup must
// bind them before a load runs.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.tabula_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name pages{"pages"}, data{"data"}, text{"text"}, left{"left"}, right{"right"}, top{"top"}, bottom{"bottom"};
}  // namespace names

const Step dict_to_table_step{"_dict_to_table"};
const Step extract_table_elements_step{"_extract_table_elements"};

nb::list dict_to_table(nb::handle table) {
    nb::list rows;
    for (nb::handle row : subscript(table, names::data)) {
        nb::list cells;
        // Keeps each cell, blank or not, because a cell's place in the row is its only column
        // information here.
        for (nb::handle cell : row) cells.append(subscript(cell, names::text));
        rows.append(cells);
    }
    return rows;
}

nb::list extract_table_elements(nb::handle self, nb::handle json_tables, nb::handle element_metadata,
                                nb::handle page_number) {
    nb::object trim = this_module.attr("trim_table_empty_cells");
    nb::list elements;
    for (nb::handle found : json_tables) {
        nb::list coordinates;
        // The order is left, right, bottom, top, as the coordinate merge expects. Halves round to
        // even: left 10.5, right 20.4, bottom 8.6 and top 5.0 give [10, 20, 9, 5].
        for (const Name *key : {&names::left, &names::right, &names::bottom, &names::top})
            coordinates.append(round_half_even(subscript(found, *key)));
        nb::object rows = trim(dict_to_table_step.call(self, found));
        // A table with nothing left after trimming gives no element, so the result may be shorter
        // than tabula's list.
        if (!truthy(rows)) continue;
        elements.append(
            tables::table_element(this_module.get(), rows, element_metadata,
                                  {{"coordinates", coordinates}, {"page_number", page_number}, {"raw_table", rows}},
                                  cat("The table on page ", plain_text(page_number))));
    }
    return elements;
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    // Built once and passed on as the base metadata for the tables of every page.
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), this_module.attr("PDF"));
    Py_ssize_t page_count = 0;
    // Only the count leaves the callback; tabula later reads the source itself.
    tables::with_plumber_document(this_module.get(), source,
                                  [&](nb::handle document) { page_count = length(document.attr(names::pages)); });
    nb::list elements;
    // Looked up on the instance, so a subclass that overrides the step is honoured.
    nb::object extract = self.attr(extract_table_elements_step.name());
    // Page numbers start at 1, as tabula counts them: three pages give calls for 1, 2 and 3, and a
    // document without pages gives none.
    for (Py_ssize_t n = 1; n <= page_count; ++n) {
        nb::object page_number = nb::int_(n);
        // The JSON format supplies the edges and the nested cell data that the extraction step
        // reads. Asking for a single page lets that page number be attached to every table
        // returned.
        nb::object json_tables =
            this_module.attr("read_pdf")(source, nb::arg("pages") = page_number, nb::arg("output_format") = "json",
                                         nb::arg("multiple_tables") = true);
        for (nb::handle element : extract(json_tables, base, page_number)) elements.append(element);
    }
    // Merging waits until all pages are collected, so earlier elements are combined with the whole
    // set in one pass.
    return tables::merged_result(this_module.get(), elements, loaded_elements, kwargs);
}

void init(nb::module_ &m) {
    // Must be bound before the class is built, which reads its base from the module.
    m.attr("BaseLoader") = base_loader_class();
    m.attr("pdfplumber") = import("pdfplumber");
    m.attr("read_pdf") = import_attr("tabula", "read_pdf");
    tables::bind_table_loader_names(m);
    bind_names(m, "vorn_tavrine.loader.pdf.pdf_loader_utils", {"merge_loaded_elements_by_coordinates"});

    nb::object guarded = tables::checked_merging_load(
        m, "Tabula Loader",
        "One table element mapping per table with a non-blank cell that tabula-py finds on the pages of\n"
        "the PDF file at `source`, one extraction per page (pdfplumber counts the pages). With earlier\n"
        "element mappings in `loaded_elements`, the tables are merged into them by coordinates\n",
        "", &load);
    nb::object cls =
        ClassBuilder(m, "TabulaLoader")
            .base(m.attr("BaseLoader"))
            .doc(
                "Loads the tables of a PDF file with tabula-py, page by page, as Markdown table elements,\n"
                "merged into the elements of an earlier loader of the chain.")
            .method("load", guarded)
            .def(
                "_dict_to_table", [](nb::handle, nb::handle table) { return dict_to_table(table); },
                nb::sig("def _dict_to_table(self, table: dict[str, typing.Any]) -> list[list[str]]"),
                nb::arg("table").none(), "The \"text\" of every cell of the table's \"data\", row by row.")
            .def("_extract_table_elements", &extract_table_elements,
                 nb::sig("def _extract_table_elements(self, json_tables: list[dict[str, typing.Any]], "
                         "element_metadata: ElementMetadata, page_number: int) -> list[Element]"),
                 nb::arg("json_tables").none(), nb::arg("element_metadata").none(), nb::arg("page_number").none(),
                 "The table elements of one page's tabula tables (JSON form), those left empty by trimming\n"
                 "skipped; an empty placeholder cell stays in its column as an empty string.")
            .build();
    // The steps can only be tied to the class once it is built.
    dict_to_table_step.remember(cls);
    extract_table_elements_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::pdf

VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);
