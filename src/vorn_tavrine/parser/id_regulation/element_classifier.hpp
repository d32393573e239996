// The standard (BAB/Pasal) walk of the regulation tagger on C++ state: the
// classifier's walk state stays in its structs and each element's tags are
// written straight into its metadata, instead of going through the Python
// state records and the named steps of the general walk. document_tagger runs
// it while the steps of that walk are the modules' own; the classifier asks
// each step it reaches itself.
#pragma once
#include <optional>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::parser::id_regulation {

// The standard walk over `elements` (tags and document keys, boilerplate in
// place), or nothing for an element text that is no str (the caller then
// takes the general walk).
std::optional<nb::list> standard_walk(nb::handle elements, nb::handle regulation_metadata,
                                      nb::handle document_metadata);

}  // namespace vt::parser::id_regulation
