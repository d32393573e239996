// The regulation document record, for the C++ code of the metadata
// extractor (imported on first use).
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::parser::id_regulation {

// `LegislationType` and `RODevizizozaVizezoMetadata` of the models module,
// looked up at call time.
nb::object legislation_type_class();
nb::object metadata_class();

}  // namespace vt::parser::id_regulation
