// `KESTOVisionOCRLoader`: a PDF through the KESTO Vision OCR general-document
// operation: every recognised text block becomes an uncategorized element,
// every table a Markdown table element with its grid, and the tables are
// folded into the text by coordinates (a table replaces the text blocks
// inside it).
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/table.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/kesto_vision_ocr.hpp"
#include "vorn_tavrine/loader/pdf/service_geometry.hpp"
#include "vorn_tavrine/loader/pdf/service_tables.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

// Turns one service answer into element mappings. `load` takes the `read` part of the answer,
// passes it to `_extract_text` and `_extract_tables`, gives both lists to the merge and converts
// the merged elements last. The two extractors share one base metadata object and add page number
// and coordinates per element. Helpers and classes are looked up by name on the module or on
// `self` while `load` runs, so a name that `init` binds there is part of the contract of these
// functions.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.kesto_vision_ocr_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, read{"read"}, all_texts{"all_texts"}, tables{"tables"}, page_index{"page_index"},
    polygon{"polygon"}, value{"value"}, row_count{"row_count"}, column_count{"column_count"}, cells{"cells"},
    row_index{"row_index"}, column_index{"column_index"}, row_span{"row_span"}, column_span{"column_span"},
    Element{"Element"}, ElementMetadata{"ElementMetadata"}, polygon_to_coordinates{"_polygon_to_coordinates"},
    create_base_element_metadata{"create_base_element_metadata"}, PDF{"PDF"}, extract_text{"_extract_text"},
    extract_tables{"_extract_tables"}, merge_loaded_elements_by_coordinates{"merge_loaded_elements_by_coordinates"};
}  // namespace names

// The metadata is built first because the element takes it as an argument. Both classes come from
// module attributes, not from C++ types.
nb::object make(nb::handle text, const char *structure, nb::handle fields) {
    return model::build_element(this_module.attr(names::Element), text, nb::str(structure),
                                model::make_metadata(this_module.attr(names::ElementMetadata), fields));
}

// A reading without `all_texts` gives an empty list, while the keys of a block are subscripted
// with no default. Blocks keep the order of the reading.
nb::list extract_text(nb::handle self, nb::handle reading, nb::handle element_metadata) {
    nb::object to_coordinates = self.attr(names::polygon_to_coordinates);
    nb::list out;
    long long index = 0;
    for (nb::handle block : get_item(reading, names::all_texts, nb::list())) {
        nb::object text = subscript(block, names::value);
        nb::dict fields = model::base_metadata_fields(element_metadata);
        // A `page_index` of 0 becomes page number 1.
        fields["page_number"] = subscript(block, names::page_index) + nb::int_(1);
        fields["coordinates"] = to_coordinates(subscript(block, names::polygon));
        // Counts through the whole document and does not restart on a new page: the first block
        // gets 0, the next 1.
        fields["text_index"] = nb::int_(index++);
        out.append(make(text, model::structure::UNCATEGORIZED_TEXT, fields));
    }
    return out;
}

// Each table goes through a grid: sized from the declared counts, filled cell by cell, checked,
// then rendered as Markdown. A reading without `tables` gives an empty list. Unlike text elements,
// table elements get no `text_index`.
nb::list extract_tables(nb::handle self, nb::handle reading, nb::handle element_metadata) {
    nb::object to_coordinates = self.attr(names::polygon_to_coordinates);
    nb::list out;
    long long index = 0;
    for (nb::handle table : get_item(reading, names::tables, nb::list())) {
        // The label counts from 0 over the document, so the first table is "Table 0"; the sizing,
        // filling and checking steps all receive it.
        const std::string what = cat("Table ", std::to_string(index++));
        service_tables::Grid grid =
            service_tables::make_grid(subscript(table, names::row_count), subscript(table, names::column_count), what);
        for (nb::handle cell : subscript(table, names::cells)) {
            const long long row = as_long_long(subscript(cell, names::row_index));
            const long long column = as_long_long(subscript(cell, names::column_index));
            const long long row_span = as_long_long(subscript(cell, names::row_span));
            const long long column_span = as_long_long(subscript(cell, names::column_span));
            // The order is row, row span, column, column span. All four are plain integers, so
            // swapped arguments would still compile. The cell's text is handed over as a callable
            // that captures `cell` by reference, so it must not be kept beyond this iteration.
            service_tables::fill(
                grid, row, row_span, column, column_span, [&] { return subscript(cell, names::value); }, nb::none(),
                what);
        }
        // The check comes before the text is rendered and stored, so it sees the grid exactly as
        // the cells left it.
        check_table_text(grid.text, what);
        nb::str text = table::rows_to_markdown(grid.text);
        nb::dict fields = model::base_metadata_fields(element_metadata);
        fields["page_number"] = subscript(table, names::page_index) + nb::int_(1);
        fields["coordinates"] = to_coordinates(subscript(table, names::polygon));
        // The same grid the Markdown was made from, so the element's text and its raw rows
        // describe the same cells.
        fields["raw_table"] = grid.text;
        out.append(make(text, model::structure::TABLE, fields));
    }
    return out;
}

// `kwargs` serves three readers: the service call, the choice of the recorded source, and the
// merge.
nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object logger = self.attr(names::logger);
    nb::object answer = kesto::service_answer(this_module.get(), self, source, kwargs, logger);
    // `read` has no default, so an answer passed in as `raw_output` needs this key too, even
    // though the lists inside it may be absent.
    nb::object reading = subscript(answer, names::read);
    nb::object base = this_module.attr(names::create_base_element_metadata)(metadata_source(source, kwargs),
                                                                            this_module.attr(names::PDF));
    // Declared after the service call, so the pause does not span the wait for the answer; it
    // lasts until `load` returns and so covers extraction, merge and conversion.
    model::CollectorPause pause;  // the builders make records, never cycles
    // Called through `self`, so a Python subclass that overrides an extractor is respected.
    nb::object texts = self.attr(names::extract_text)(reading, base);
    log::info(logger, cat("Extracted ", std::to_string(length(texts)), " text elements from the document."));
    nb::object tables = self.attr(names::extract_tables)(reading, base);
    log::info(logger, cat("Extracted ", std::to_string(length(tables)), " table elements from the document."));
    // Tables go first, texts second. Both are Python lists, so no type check would notice a swap.
    nb::object merged =
        call(this_module.attr(names::merge_loaded_elements_by_coordinates), nb::make_tuple(tables, texts), kwargs);
    log::info(logger,
              cat("Combined elements from paragraphs and tables: ", std::to_string(length(merged)), " elements."));
    return model::to_list_dict(merged);
}

// Fills the module with the names the functions above look up, then builds the class on the base
// that `bind_loader_classes` returns.
void init(nb::module_ &m) {
    nb::object base = bind_loader_classes(m);
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("TABLE") = model::structure::TABLE;
    m.attr("PDF") = model::source_type::PDF;
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata", "validate_file_extension"});
    bind_names(m, "vorn_tavrine.loader.pdf.pdf_loader_utils", {"merge_loaded_elements_by_coordinates"});
    bind_names(m, "vorn_tavrine.loader.pdf.kesto_vision_ocr_raw_loader", {"KESTOVisionOCRRawLoader"});
    log::bind_logger_manager(m);
    m.attr("_RAW_LOADER_KEYS") = kesto::raw_loader_keys();

    nb::object load_fn =
        load_method(&load,
                    "The text and table element mappings of the PDF file at `source`, the tables folded into the text\n"
                    "by coordinates; `loaded_elements` is not read.\n\n"
                    "Options (keyword arguments):\n"
                    "  raw_output (default None): the service's answer; when not empty the service is not called.\n"
                    "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
                    "    metadata instead of `source`.\n"
                    "  username, password, api_key, endpoint, timeout (default absent): passed on to the raw loader.\n"
                    "  is_object_inside_box_threshold (default 1), merge_element_with_duplicates (default the\n"
                    "    merge's own combiner): read by the merge, which receives every option.");
    // The builder is a named variable because `def_init` needs it as an argument; the remaining
    // methods are chained onto what that call returns.
    ClassBuilder builder(m, "KESTOVisionOCRLoader");
    builder.base(base).doc(
        "Loads a PDF through the KESTO Vision OCR general-document operation into text and table elements.");
    kesto::def_init(builder, this_module, "Stores the raw loader and creates the logger.")
        .method("load", with_file_extension_check(load_fn, nb::str("PDF"), nb::str("KESTO Vision OCR Loader")))
        .def("_extract_text", &extract_text,
             nb::sig("def _extract_text(self, raw_output: dict[str, typing.Any], element_metadata: ElementMetadata) "
                     "-> list[Element]"),
             nb::arg("raw_output"), nb::arg("element_metadata"), "One text element per text block of the reading.")
        .def(
            "_polygon_to_coordinates",
            [](nb::handle, nb::handle polygon) { return geometry::points_to_coordinates(polygon); },
            nb::sig("def _polygon_to_coordinates(self, polygon: list[list[float]]) -> list[int]"), nb::arg("polygon"),
            "[left, right, bottom, top] of the points, rounded half to even.")
        .def("_extract_tables", &extract_tables,
             nb::sig("def _extract_tables(self, raw_output: dict[str, typing.Any], element_metadata: "
                     "ElementMetadata) -> list[Element]"),
             nb::arg("raw_output"), nb::arg("element_metadata"), "One table element per table of the reading.")
        .build();
}

}  // namespace
}  // namespace vt::loader::pdf

// The qualified names reach into the unnamed namespace, which works only within this source file.
// Registration and `this_module` share `kModule`, so both use the same module name.
VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);
