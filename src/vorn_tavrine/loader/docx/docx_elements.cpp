// The element metadata and table elements of the DOCX loaders (see the header).
#include "vorn_tavrine/loader/docx/docx_elements.hpp"

#include "core/table.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::docx {

nb::object metadata_with(nb::handle module, nb::handle base, const char *key, nb::handle value) {
    nb::dict fields = model::base_metadata_fields(base);
    fields[key] = value;
    return model::make_metadata(module.attr("ElementMetadata"), fields);
}

nb::object table_element(nb::handle module, nb::handle grid, nb::handle element_metadata) {
    nb::list trimmed = trim_table_empty_cells(grid);
    if (trimmed.size() == 0)
        return model::build_element(module.attr("Element"), nb::str(""), nb::str(model::structure::UNCATEGORIZED_TEXT),
                                    element_metadata);
    check_table_text(trimmed, "A table of the document");
    return model::build_element(module.attr("Element"), table::rows_to_markdown(trimmed),
                                nb::str(model::structure::TABLE),
                                metadata_with(module, element_metadata, "raw_table", trimmed));
}

}  // namespace vt::loader::docx
