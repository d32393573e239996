// `BaseConverter`: the contract of a converter, one operation `convert` that
// writes the converted file into an output directory and returns its path.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::converter {
namespace {

void init(nb::module_ &m) {
    bind_names(m, "abc", {"ABC"});
    ClassBuilder(m, "BaseConverter")
        .base(m.attr("ABC"))
        .doc("Converter contract: `convert` writes the converted file into a directory and returns its path.")
        .def_abstract(
            "convert", [](nb::handle, nb::handle, nb::handle, nb::kwargs) { return nb::str(""); }, nb::arg("source"),
            nb::arg("output"), nb::arg("kwargs"),
            nb::sig("def convert(self, source: str, output: str, **kwargs: typing.Any) -> str"),
            "Converts `source` (as a rule a file path) into the directory `output` and returns the path of the\n"
            "converted file; raises `ConversionError` when the conversion fails or its output is missing.")
        .build();
}

}  // namespace
}  // namespace vt::converter

VT_MODULE("vorn_tavrine.converter.base_converter", vt::converter::init);
