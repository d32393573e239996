// `BaseORVRouter`: the contract of every stage router, one abstract
// operation `route` that names the kind of component fitting a source.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::orv_router {
namespace {

constexpr const char *kModule = "vorn_tavrine.orv_router.base_orv_router";

void init(nb::module_ &m) {
    vt::bind_names(m, "abc", {"ABC", "abstractmethod"});
    vt::ClassBuilder(m, "BaseORVRouter")
        .base(m.attr("ABC"))
        .doc(
            "Router contract: tells which kind of component (downloader, converter, loader, parser or chunker)\n"
            "fits a source.")
        .def_abstract(
            "route", [](nb::handle, nb::args, nb::kwargs) { return nb::none(); },
            nb::sig("def route(self, *args: typing.Any, **kwargs: typing.Any) -> typing.Any"), nb::arg("args"),
            nb::arg("kwargs"),
            "Classifies a source; a router takes the source first and returns {key: kind}, one key whose\n"
            "value is a member of its kind enumeration.")
        .build();
}

}  // namespace
}  // namespace vt::orv_router

VT_MODULE(vt::orv_router::kModule, vt::orv_router::init);
