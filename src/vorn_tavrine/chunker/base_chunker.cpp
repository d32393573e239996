// `BaseChunker`: an abstract class with one abstract operation, `chunk`.
#include "vorn_tavrine/chunker/base_chunker.hpp"

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::chunker {

// Goes through the Python module, so callers get the same class object that Python code imports.
nb::object base_chunker_class() { return import_attr("vorn_tavrine.chunker.base_chunker", "BaseChunker"); }

}  // namespace vt::chunker

namespace {

void init(nb::module_ &m) {
    nb::object abc = vt::import("abc");
    m.attr("ABC") = abc.attr("ABC");
    m.attr("Any") = vt::import_attr("typing", "Any");
    // With `ABC` as its base and `chunk` abstract, the class cannot be instantiated, nor can a
    // subclass that leaves `chunk` undefined. The body given here returns None, which is what an
    // override calling `super().chunk` receives.
    vt::ClassBuilder(m, "BaseChunker")
        .base(abc.attr("ABC"))
        .doc("The contract of every chunker: `chunk(elements, **kwargs)` returns chunk element mappings.")
        .def_abstract(
            "chunk", [](nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig("def chunk(self, elements: typing.Any, **kwargs: typing.Any) -> typing.Any"), nb::arg("elements"),
            nb::arg("kwargs"), "Chunks the given elements and returns the chunks.")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.chunker.base_chunker", init);
