// The table element and the merge hand-over of the PDF table loaders (see the
// header).
#include "vorn_tavrine/loader/pdf/pdf_table_elements.hpp"

#include "core/py.hpp"
#include "core/table.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf::tables {

// Has to run while the module is set up: `table_element` and `merged_result` look these names up
// on the module and would fail without them.
void bind_table_loader_names(nb::handle m) {
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    m.attr("TABLE") = model::structure::TABLE;
    m.attr("PDF") = model::source_type::PDF;
    bind_names(m, "vorn_tavrine.loader.loader_utils",
               {"create_base_element_metadata", "trim_table_empty_cells", "validate_file_extension"});
}

nb::object table_element(nb::handle module, nb::handle rows, nb::handle element_metadata,
                         std::initializer_list<std::pair<const char *, nb::handle>> extra, const std::string &what) {
    // Comes first so that a table over the text limit is refused before its Markdown is built.
    check_table_text(rows, what);
    nb::str text = table::rows_to_markdown(rows);
    nb::dict fields = model::base_metadata_fields(element_metadata);
    // Written after the base fields, so a key that occurs in both takes the value from `extra`.
    for (const auto &[key, value] : extra) fields[key] = value;
    nb::object metadata = model::make_metadata(module.attr("ElementMetadata"), fields);
    return model::build_element(module.attr("Element"), text, module.attr("TABLE"), metadata);
}

nb::list merged_result(nb::handle module, nb::handle table_elements, nb::handle loaded_elements, nb::handle kwargs) {
    nb::object element_class = module.attr("Element");
    nb::object elements = nb::borrow(table_elements);
    // None and an empty list both skip the merge; the options in `kwargs` then have no effect
    // here.
    if (!loaded_elements.is_none() && truthy(loaded_elements)) {
        nb::object previous = element_class.attr("from_list_dict")(loaded_elements);
        // The new tables go first and the earlier elements second, and all keyword options are
        // passed on unchanged.
        elements =
            call(module.attr("merge_loaded_elements_by_coordinates"), nb::make_tuple(elements, previous), kwargs);
    }
    // Callers get plain mappings, the same form in which `loaded_elements` comes in, so the result
    // can be handed to the next loader.
    return nb::list(element_class.attr("to_list_dict")(elements));
}

// The parts are joined without separators, so `what` and a non-empty `options` must each end with
// a line feed.
std::string merging_load_doc(std::string_view what, std::string_view options) {
    return cat(what,
               "(`merge_loaded_elements_by_coordinates`, which receives every option) and the merged list is\n"
               "returned.\n\n"
               "Options (keyword arguments):\n"
               "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
               "    metadata instead of `source`.\n",
               options,
               "  is_object_inside_box_threshold (default 1), merge_element_with_duplicates (default the\n"
               "    merge's own combiner): read by the merge.");
}

}  // namespace vt::loader::pdf::tables
