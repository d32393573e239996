// `BaseVirusScanner`: the contract of a virus scanner, one operation `scan`
// that returns when a source may be processed and raises
// `MaliciousSourceError` otherwise.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::virus_scanner {
namespace {

void init(nb::module_ &m) {
    bind_names(m, "abc", {"ABC"});
    ClassBuilder(m, "BaseVirusScanner")
        .base(m.attr("ABC"))
        .doc("Virus scanner contract: `scan` returns when the source may be processed.")
        .def_abstract(
            "scan", [](nb::handle, nb::handle, nb::kwargs) {}, nb::arg("source"), nb::arg("kwargs"),
            nb::sig("def scan(self, source: str, **kwargs: typing.Any) -> None"),
            "Scans `source` (as a rule a file path); raises `MaliciousSourceError` when it must not be processed.")
        .build();
}

}  // namespace
}  // namespace vt::virus_scanner

VT_MODULE("vorn_tavrine.virus_scanner.base_virus_scanner", vt::virus_scanner::init);
