// `BaseDataGenerator`: the contract of every data generator.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::data_generator {

// The `BaseDataGenerator` class (imports its module on first use).
nb::object base_data_generator_class();

}  // namespace vt::data_generator
