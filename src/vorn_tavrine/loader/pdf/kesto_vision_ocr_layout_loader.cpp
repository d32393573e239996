// `KESTOVisionOCRLayoutLoader`: a PDF through the KESTO Vision OCR
// document-layout operation into layout-classified elements, in the order of
// the answer's `read.elements`: one table element per parsed nested table of
// a table entry, an image element per figure-class entry (its base64 content
// as a media record), a text element for every other class. Nothing is
// merged by coordinates.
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

// Both the module handle below and the registration at the end of the file use this one string, so
// the handle resolves to the module that `init` fills.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.kesto_vision_ocr_layout_loader";
const ModuleHandle this_module{kModule};

namespace names {
// The names with a leading underscore are looked up on `self` or on the module at each call
// instead of being called as C++ functions, so a subclass that overrides a builder method, or a
// replaced module attribute, takes effect. They must match the names bound in `init` letter for
// letter.
const Name logger{"logger"}, read{"read"}, elements{"elements"}, class_name{"class_name"}, page_index{"page_index"},
    polygon{"polygon"}, confidence{"confidence"}, confidence_text{"confidence_text"}, value{"value"}, words{"words"},
    tables{"tables"}, status{"status"}, reason{"reason"}, table{"table"}, row_count{"row_count"},
    column_count{"column_count"}, cells{"cells"}, row_index{"row_index"}, column_index{"column_index"},
    row_span{"row_span"}, column_span{"column_span"}, media_id{"media_id"}, source{"source"},
    polygon_to_coordinates{"_polygon_to_coordinates"}, build_metadata{"_build_metadata"},
    ElementMetadata{"ElementMetadata"}, Element{"Element"}, Media{"Media"}, MediaType{"MediaType"}, IMAGE{"IMAGE"},
    MediaContentType{"MediaContentType"}, BASE64{"BASE64"}, model_dump{"model_dump"},
    build_table_matrices{"_build_table_matrices"}, FIGURE_CLASSES{"_FIGURE_CLASSES"}, TABLE_CLASS{"_TABLE_CLASS"},
    build_table_elements{"_build_table_elements"}, build_figure_element{"_build_figure_element"},
    build_text_element{"_build_text_element"}, create_base_element_metadata{"create_base_element_metadata"}, PDF{"PDF"},
    extract_elements{"_extract_elements"};
}  // namespace names

// The answer counts pages from 0 and the metadata from 1, so a `page_index` of 0 becomes page 1.
// Metadata and log messages both take the number from here and so agree.
nb::object page_number_of(nb::handle layout_element) {
    return subscript(layout_element, names::page_index) + nb::int_(1);
}

// The order of writing decides which value wins: the document-wide base fields come first, then
// the entry's own values, then `extra`. A key in `extra` therefore replaces one of the same name
// set before it.
nb::dict build_metadata(nb::handle self, nb::handle layout_element, nb::handle element_metadata, nb::handle extra) {
    nb::dict fields = model::base_metadata_fields(element_metadata);
    fields["page_number"] = page_number_of(layout_element);
    fields["coordinates"] = self.attr(names::polygon_to_coordinates)(subscript(layout_element, names::polygon));
    fields["class_name"] = subscript(layout_element, names::class_name);
    fields["confidence"] = subscript(layout_element, names::confidence);
    // This goes through `get_item`, the lookup used here for fields the answer may lack, while the
    // fields above are read with `subscript` as required ones.
    fields["confidence_text"] = get_item(layout_element, names::confidence_text);
    for (auto [key, value] : nb::cast<nb::dict>(extra)) fields[key] = value;
    return fields;
}

// An entry without content is dropped at debug level, since it does not stop the load; an unparsed
// table, by contrast, is logged as a warning.
void log_skipped(nb::handle self, nb::handle layout_element) {
    log::debug(self.attr(names::logger),
               cat("Skipping empty '", plain_text(subscript(layout_element, names::class_name)), "' element on page ",
                   plain_text(page_number_of(layout_element)), "."));
}

// Collects the fields through the overridable `_build_metadata` and only then turns them into an
// `ElementMetadata`. It is separate from `element_of` so that the table builder can check the size
// of its text between the two steps.
nb::object metadata_with(nb::handle self, nb::handle layout_element, nb::handle element_metadata, nb::dict extra) {
    nb::object fields = self.attr(names::build_metadata)(layout_element, element_metadata, extra);
    return model::make_metadata(this_module.attr(names::ElementMetadata), fields);
}

nb::object element_of(nb::handle text, const char *structure, nb::handle metadata) {
    return model::build_element(this_module.attr(names::Element), text, nb::str(structure), metadata);
}

// The one-step form for text and figure entries, whose text is ready before the metadata is built.
// Tables call the two halves themselves.
nb::object element_with(nb::handle self, nb::handle layout_element, nb::handle element_metadata, nb::handle text,
                        const char *structure, nb::dict extra) {
    return element_of(text, structure, metadata_with(self, layout_element, element_metadata, extra));
}

// Returns None for an empty or null `value`, before any metadata is built, and `extract_elements`
// leaves that None out of its result.
nb::object build_text_element(nb::handle self, nb::handle layout_element, nb::handle element_metadata) {
    nb::object value = subscript(layout_element, names::value);
    if (!truthy(value)) {
        log_skipped(self, layout_element);
        return nb::none();
    }
    // The scores keep the order of `words`: two words with confidences 0.98 and 0.91 give [0.98,
    // 0.91]. An entry without `words` gets an empty list, so the key `word_confidences` is present
    // on each text element built here.
    nb::list confidences;
    for (nb::handle word : get_item(layout_element, names::words, nb::list()))
        confidences.append(subscript(word, names::confidence));
    nb::dict extra;
    extra["word_confidences"] = confidences;
    // Whatever its layout class, the element is stored as uncategorized text; the class the
    // service gave it remains readable as `class_name` in the metadata.
    return element_with(self, layout_element, element_metadata, value, model::structure::UNCATEGORIZED_TEXT, extra);
}

// The image content itself goes into the metadata, and the element's text holds just a reference
// to it. As with text entries, an empty `value` gives None.
nb::object build_figure_element(nb::handle self, nb::handle layout_element, nb::handle element_metadata) {
    nb::object value = subscript(layout_element, names::value);
    if (!truthy(value)) {
        log_skipped(self, layout_element);
        return nb::none();
    }
    // `value` is handed over as it came, labelled as base64; nothing is decoded here, so malformed
    // content is not noticed at this step.
    nb::object media = this_module.attr(names::Media)(
        nb::arg("media_type") = this_module.attr(names::MediaType).attr(names::IMAGE), nb::arg("media_content") = value,
        nb::arg("media_content_type") = this_module.attr(names::MediaContentType).attr(names::BASE64));
    nb::list records;
    records.append(media.attr(names::model_dump)());
    nb::dict extra;
    extra["media"] = records;
    // The text is the media id in square brackets, so an id of `a1` gives `[a1]`. Record and text
    // must come from the same `media` object, because the id is not set here and a second object
    // could carry another one.
    nb::str text(cat("[", plain_text(media.attr(names::media_id)), "]").c_str());
    return element_with(self, layout_element, element_metadata, text, model::structure::IMAGE, extra);
}

// The grid lies two levels down, at `read.table` of the nested table, and `read` is tested before
// it is looked into. Returning None tells the caller to skip this table and carry on with the
// others.
nb::object build_table_matrices_method(nb::handle self, nb::handle table, nb::handle page_number) {
    nb::object read = get_item(table, names::read);
    nb::object grid_spec = truthy(read) ? get_item(read, names::table) : nb::none();
    nb::object status = get_item(table, names::status);
    // Both conditions are needed: a table reported as SUCCESS but with a missing or empty grid has
    // nothing to build from and is skipped like a failed one.
    if (!str_equals(status, "SUCCESS") || !truthy(grid_spec)) {
        log::warning(self.attr(names::logger), cat("Skipping unparsed table on page ", plain_text(page_number),
                                                   " with reason: ", plain_text(get_item(table, names::reason))));
        return nb::none();
    }
    const std::string what = cat("The table on page ", plain_text(page_number));
    service_tables::Grid grid = service_tables::make_grid(subscript(grid_spec, names::row_count),
                                                          subscript(grid_spec, names::column_count), what);
    // Each cell describes a rectangle by its start and its spans: `row_index` 1, `row_span` 2,
    // `column_index` 0 and `column_span` 1 stand for rows 1 and 2 of column 0.
    for (nb::handle cell : subscript(grid_spec, names::cells)) {
        const long long row = as_long_long(subscript(cell, names::row_index));
        const long long row_span = as_long_long(subscript(cell, names::row_span));
        const long long column = as_long_long(subscript(cell, names::column_index));
        const long long column_span = as_long_long(subscript(cell, names::column_span));
        // The cell score is the cell's `confidence_text`, not a field named `confidence`, and it
        // is read for each cell before the grid is filled.
        nb::object score = subscript(cell, names::confidence_text);
        // The cell's text is passed as a function, so it is looked up only if `fill` asks for it.
        // The function refers to the loop variable and must not be kept beyond this call.
        service_tables::fill(
            grid, row, row_span, column, column_span, [&] { return subscript(cell, names::value); }, score, what);
    }
    // The caller picks these by position, texts at 0 and scores at 1, so an override of
    // `_build_table_matrices` has to keep this order.
    return nb::make_tuple(grid.text, grid.confidence);
}

// One layout entry can hold several tables. Each element made from it carries the page,
// coordinates and class of the enclosing entry, as no position is read from the nested table;
// `raw_table` and `cell_confidence` are what belong to the single table.
nb::list build_table_elements(nb::handle self, nb::handle layout_element, nb::handle element_metadata) {
    nb::object page_number = page_number_of(layout_element);
    nb::list out;
    for (nb::handle table : get_item(layout_element, names::tables, nb::list())) {
        nb::object matrices = self.attr(names::build_table_matrices)(table, page_number);
        // The warning was already logged while the matrices were built, so nothing is added here
        // and the next nested table is tried.
        if (matrices.is_none()) continue;
        nb::object raw_table = item(matrices, 0);
        // A new mapping for each table, so that the matrices of one do not overwrite those of
        // another.
        nb::dict extra;
        extra["raw_table"] = raw_table;
        extra["cell_confidence"] = item(matrices, 1);
        // The metadata first, then the text, whose size is bounded before it is rendered.
        nb::object metadata = metadata_with(self, layout_element, element_metadata, extra);
        check_table_text(raw_table, cat("The table on page ", plain_text(page_number)));
        out.append(element_of(table::rows_to_markdown(raw_table), model::structure::TABLE, metadata));
    }
    return out;
}

// Sends each entry to one of three builders and keeps the order of the answer. For a text entry, a
// table entry with two nested tables of which one failed, and a figure without content, the result
// has two elements: the text and the parsed table.
nb::list extract_elements(nb::handle self, nb::handle layout_elements, nb::handle element_metadata) {
    nb::object figure_classes = this_module.attr(names::FIGURE_CLASSES);
    nb::object table_class = this_module.attr(names::TABLE_CLASS);
    nb::list out;
    for (nb::handle layout_element : layout_elements) {
        nb::object class_name = subscript(layout_element, names::class_name);
        // Tables are tested first because their builder returns a list, possibly empty, whose
        // items are added one by one; the other builders return one element or None.
        if (equal(class_name, table_class)) {
            for (nb::handle element : self.attr(names::build_table_elements)(layout_element, element_metadata))
                out.append(element);
            continue;
        }
        // Text is the fallback, so a class name unknown to this module still yields its text
        // instead of being lost.
        nb::object element = contains(figure_classes, class_name)
                                 ? self.attr(names::build_figure_element)(layout_element, element_metadata)
                                 : self.attr(names::build_text_element)(layout_element, element_metadata);
        if (!element.is_none()) out.append(element);
    }
    return out;
}

// `{keys}` of the missing-elements error: the sorted keys, each quoted.
std::string sorted_keys(nb::handle mapping) { return plain_text(builtin("sorted")(mapping)); }

// Takes the answer from `raw_output` or the service, checks that it has layout entries, builds the
// elements on one shared base metadata and returns them as plain mappings. The third argument is
// unnamed because it is not used.
nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object answer = kesto::service_answer(this_module.get(), self, source, kwargs);
    nb::object read = get_item(answer, names::read);
    // A missing, null or empty `read` becomes an empty mapping, so the lookup below ends in the
    // ValueError with its list of keys, here `[]`, and not in an unrelated failure on None.
    if (!truthy(read)) read = nb::dict();
    nb::object layout_elements = item_if_present(read, names::elements);
    // Only an absent `elements` key is an error. An empty list passes, and the load then returns
    // no elements.
    if (!layout_elements.is_valid())
        raise(PyExc_ValueError,
              cat("Response for '", plain_text(source), "' has no 'read.elements'; got keys ", sorted_keys(read), "."));
    nb::object base = this_module.attr(names::create_base_element_metadata)(metadata_source(source, kwargs),
                                                                            this_module.attr(names::PDF));
    // The pause is tied to this scope: it also covers the conversion in the return statement, and
    // it ends when an exception leaves the function.
    model::CollectorPause pause;  // the builders make records, never cycles
    nb::object elements = self.attr(names::extract_elements)(layout_elements, base);
    log::info(self.attr(names::logger),
              cat("Extracted ", std::to_string(length(elements)), " elements from the document."));
    return model::to_list_dict(elements);
}

// The functions above read these module attributes by name when they are called, so an attribute
// left out here would not show at import but at the first load that needs it.
void init(nb::module_ &m) {
    nb::object base = bind_loader_classes(m);
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("TABLE") = model::structure::TABLE;
    m.attr("IMAGE") = model::structure::IMAGE;
    m.attr("PDF") = model::source_type::PDF;
    bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaContentType", "MediaType"});
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata", "validate_file_extension"});
    bind_names(m, "vorn_tavrine.loader.pdf.kesto_vision_ocr_raw_loader", {"KESTOVisionOCRRawLoader"});
    log::bind_logger_manager(m);
    // `service_answer` iterates over this set to choose which options to forward; as they are
    // passed by keyword, the set's lack of order does not matter.
    m.attr("_RAW_LOADER_KEYS") = kesto::raw_loader_keys();
    m.attr("_TABLE_CLASS") = "table";
    // Class names are compared exactly, including case: `chart` becomes an image element, whereas
    // `Chart` would be treated as text.
    m.attr("_FIGURE_CLASSES") =
        builtin("set")(nb::make_tuple("figure", "image", "chart", "seal", "header_image", "footer_image"));

    // Held in a variable because it is not bound directly: `with_file_extension_check` wraps it
    // first, and the wrapped function becomes the class's `load`.
    nb::object load_fn =
        load_method(&load,
                    "The layout-classified element mappings of the PDF file at `source`, in the order of the answer's\n"
                    "`read.elements`; `loaded_elements` is not read.\n\n"
                    "Options (keyword arguments):\n"
                    "  raw_output (default None): the service's answer; when not empty the service is not called.\n"
                    "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
                    "    metadata instead of `source`.\n"
                    "  username, password, api_key, endpoint, timeout (default absent): passed on to the raw loader.");
    // The builder is a named variable because `def_init` takes it by reference; it returns the
    // same builder, on which the remaining methods are chained.
    ClassBuilder builder(m, "KESTOVisionOCRLayoutLoader");
    builder.base(base).doc(
        "Loads a PDF through the KESTO Vision OCR document-layout operation into layout-classified elements.");
    kesto::def_init(builder, this_module,
                    "Stores the raw loader (its endpoint names the document-layout operation) and creates the logger.")
        .method("load", with_file_extension_check(load_fn, nb::str("PDF"), nb::str("KESTO Vision OCR Layout Loader")))
        .def("_extract_elements", &extract_elements,
             nb::sig("def _extract_elements(self, layout_elements: list[dict[str, typing.Any]], element_metadata: "
                     "ElementMetadata) -> list[Element]"),
             nb::arg("layout_elements"), nb::arg("element_metadata"),
             "The elements of the answer's layout elements, in order.")
        .def("_build_text_element", &build_text_element,
             nb::sig("def _build_text_element(self, layout_element: dict[str, typing.Any], element_metadata: "
                     "ElementMetadata) -> Element | None"),
             nb::arg("layout_element"), nb::arg("element_metadata"),
             "The text element of a layout element, or None when it has no text.")
        .def("_build_figure_element", &build_figure_element,
             nb::sig("def _build_figure_element(self, layout_element: dict[str, typing.Any], element_metadata: "
                     "ElementMetadata) -> Element | None"),
             nb::arg("layout_element"), nb::arg("element_metadata"),
             "The image element of a figure-class layout element, or None when it has no content.")
        .def("_build_table_elements", &build_table_elements,
             nb::sig("def _build_table_elements(self, layout_element: dict[str, typing.Any], element_metadata: "
                     "ElementMetadata) -> list[Element]"),
             nb::arg("layout_element"), nb::arg("element_metadata"),
             "One table element per parsed nested table of a table layout element.")
        .def("_build_table_matrices", &build_table_matrices_method,
             nb::sig("def _build_table_matrices(self, table: dict[str, typing.Any], page_number: int) -> "
                     "tuple[list[list[str]], list[list[typing.Any]]] | None"),
             nb::arg("table"), nb::arg("page_number"),
             "The cell texts and cell scores of a nested table, or None (with a warning) when it was not parsed.")
        .def("_build_metadata", &build_metadata,
             nb::sig("def _build_metadata(self, layout_element: dict[str, typing.Any], element_metadata: "
                     "ElementMetadata, extra: dict[str, typing.Any]) -> dict[str, typing.Any]"),
             nb::arg("layout_element"), nb::arg("element_metadata"), nb::arg("extra"),
             "The metadata mapping of an element: base fields, page, coordinates, class, confidences, `extra`.")
        .def(
            "_polygon_to_coordinates",
            [](nb::handle, nb::handle polygon) { return geometry::points_to_coordinates(polygon); },
            nb::sig("def _polygon_to_coordinates(self, polygon: list[list[float]]) -> list[int]"), nb::arg("polygon"),
            "[left, right, bottom, top] of the points, rounded half to even.")
        .build();
}

}  // namespace
}  // namespace vt::loader::pdf

VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);
