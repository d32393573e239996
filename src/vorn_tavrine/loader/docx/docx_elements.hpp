// What the two DOCX document loaders (python-docx and docx2python) share: the
// names their modules bind, and in the elements they build, an element's
// metadata (the base record's fields and one key more) and the element of one
// table's cell grid. The metadata class is read from the calling module at
// call time.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::docx {

// Binds on the loader module `m` (named `module`) the names both loaders
// read, in order: `BaseLoader`, `pd` (pandas, on first use), the logger
// manager, `logger`, `Element`, `ElementMetadata`, the loader utilities
// `create_base_element_metadata`, `validate_file_extension` and
// `trim_table_empty_cells`, then the constants `DOCX`, `HEADER`, `FOOTER`,
// with `with_image` `IMAGE`, then `TABLE` and `UNCATEGORIZED_TEXT`. Returns
// the base loader class.
nb::object bind_document_loader_names(nb::module_ &m, const char *module, bool with_image);

// `ElementMetadata(**<the base record's fields>, key=value)`, with the
// `ElementMetadata` of `module`.
nb::object metadata_with(nb::handle module, nb::handle base, const char *key, nb::handle value);

// The element of one table's cell texts (rows of strings), trimmed
// (`trim_table_empty_cells`): a table left empty gives an empty uncategorized
// text element under `element_metadata` itself; else its Markdown rendering
// as a table element with the trimmed grid as `raw_table` (refused past the
// table text limit first).
nb::object table_element(nb::handle module, nb::handle grid, nb::handle element_metadata);

}  // namespace vt::loader::docx
