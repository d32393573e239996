// What the PDF table loaders share: the table element of one cleaned grid
// (its Markdown text, structure "table" and its metadata keys after the base
// ones) and the hand-over of a chain's earlier elements to the coordinate
// merge. Every outside name is read from the calling module at call time.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::pdf::tables {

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

// Opens `pdfplumber.open(source)` (the module's `pdfplumber`), hands the
// document to `read`, and closes it also when `read` fails.
template <class Read>
void with_plumber_document(nb::handle module, nb::handle source, Read &&read) {
    nb::object document = module.attr("pdfplumber").attr("open")(source);
    try {
        read(nb::handle(document));
    } catch (...) {
        try {
            document.attr("close")();
        } catch (nb::python_error &) {}
        throw;
    }
    document.attr("close")();
}

}  // namespace vt::loader::pdf::tables
