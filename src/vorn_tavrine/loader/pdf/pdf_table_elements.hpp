// What the PDF table loaders share: the table element of one cleaned grid
// (its Markdown text, structure "table" and its metadata keys after the base
// ones), the hand-over of a chain's earlier elements to the coordinate merge
// and the docstring of a `load` that does it. Every outside name is read from
// the calling module at call time.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/close_after.hpp"
#include "vorn_tavrine/loader/pdf/pdf_stream_limit.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"

namespace nb = nanobind;

namespace vt::loader::pdf::tables {

// Binds on a table loader module the names every one of them reads, in this
// order: `Element`, `ElementMetadata`, `TABLE`, `PDF` and the loader
// utilities `create_base_element_metadata`, `trim_table_empty_cells` and
// `validate_file_extension`.
void bind_table_loader_names(nb::handle module);

// `Element(text=<rows as a pipe table>, structure=TABLE, metadata=...)`, the
// metadata a new `ElementMetadata` of the base record's three fields followed
// by `extra` in order. `what` names the table in the size-limit error.
nb::object table_element(nb::handle module, nb::handle rows, nb::handle element_metadata,
                         std::initializer_list<std::pair<const char *, nb::handle>> extra, const std::string &what);

// The loader's result: with at least one earlier element mapping,
// `merge_loaded_elements_by_coordinates(table_elements, Element.from_list_dict(loaded_elements), **kwargs)`;
// then `Element.to_list_dict` of it (of the table elements alone without
// earlier elements).
nb::list merged_result(nb::handle module, nb::handle table_elements, nb::handle loaded_elements, nb::handle kwargs);

// The docstring of a merging table loader's `load`: `what` (the tables it
// loads, ending with the merge sentence as far as "...merged into them by
// coordinates\n"), the rest of that sentence, then the options:
// `original_source`, the loader's own `options` lines and the two the merge
// reads.
std::string merging_load_doc(std::string_view what, std::string_view options);

// `checked_load` of a table loader whose `load` merges its tables into a
// chain's earlier elements, with the docstring `merging_load_doc` writes.
template <class Load>
nb::object checked_merging_load(nb::handle module, const char *loader_name, std::string_view what,
                                std::string_view options, Load &&load) {
    const std::string doc = merging_load_doc(what, options);
    return checked_load(module, loader_name, doc.c_str(), std::forward<Load>(load));
}

// Opens `pdfplumber.open(source)` (the module's `pdfplumber`), refuses a
// document with a stream past the stream limit (pdf_stream_limit.hpp), hands
// the document to `read`, and closes it also when either fails.
template <class Read>
void with_plumber_document(nb::handle module, nb::handle source, Read &&read) {
    nb::object document = module.attr("pdfplumber").attr("open")(source);
    close_after(document, [&] {
        streams::check_plumber_document(source, document);
        read(nb::handle(document));
    });
}

}  // namespace vt::loader::pdf::tables
