// The element metadata and table elements of the DOCX loaders (see the header).
#include "vorn_tavrine/loader/docx/docx_elements.hpp"

#include "core/extras.hpp"
#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/table.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::docx {

// Puts the shared names on a loader's module object and builds elements from them. `table_element`
// and `metadata_with` look up `Element` and `ElementMetadata` on that module at each call, so a
// module's init has to run this binding before either is used, and rebinding an attribute later
// changes what they build.
nb::object bind_document_loader_names(nb::module_ &m, const char *module, bool with_image) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    bind_module_lazily(m, "pd", "pandas");
    log::bind_logger_manager(m);
    m.attr("logger") = log::get_logger(m, module);
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    bind_names(m, "vorn_tavrine.loader.loader_utils",
               {"create_base_element_metadata", "validate_file_extension", "trim_table_empty_cells"});
    m.attr("DOCX") = model::source_type::DOCX;
    m.attr("HEADER") = model::structure::HEADER;
    m.attr("FOOTER") = model::structure::FOOTER;
    // `PythonDOCXLoader` passes false, so its module gets no `IMAGE` from here.
    if (with_image) m.attr("IMAGE") = model::structure::IMAGE;
    m.attr("TABLE") = model::structure::TABLE;
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    return base;
}

nb::object metadata_with(nb::handle module, nb::handle base, const char *key, nb::handle value) {
    nb::dict fields = model::base_metadata_fields(base);
    // Set after the base fields, so `value` wins over a base field of the same name.
    fields[key] = value;
    return model::make_metadata(module.attr("ElementMetadata"), fields);
}

nb::object table_element(nb::handle module, nb::handle grid, nb::handle element_metadata) {
    nb::list trimmed = trim_table_empty_cells(grid);
    // No rows left means no table to render. `PythonDOCXLoader` then drops this element from a
    // section's body, since its text is empty.
    if (trimmed.size() == 0)
        return model::build_element(module.attr("Element"), nb::str(""), nb::str(model::structure::UNCATEGORIZED_TEXT),
                                    element_metadata);
    // Has to stay ahead of the rendering, so that an oversized grid is refused before its Markdown
    // is built.
    check_table_text(trimmed, "A table of the document");
    // The text and `raw_table` come from the same trimmed grid, which keeps their rows and columns
    // in step.
    return model::build_element(module.attr("Element"), table::rows_to_markdown(trimmed),
                                nb::str(model::structure::TABLE),
                                metadata_with(module, element_metadata, "raw_table", trimmed));
}

}  // namespace vt::loader::docx
