// `BaseParser`: the contract that every parser of the library implements.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::parser {

// The `BaseParser` class (imports its module on first use).
nb::object base_parser_class();

}  // namespace vt::parser
