// `BaseDownloader`: the contract of every downloader. `download(source,
// output, **kwargs)` saves what `source` names into the directory `output`
// and returns the paths of the saved files (an empty list when nothing was
// saved).
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::downloader {
namespace {

void init(nb::module_ &m) {
    bind_names(m, "abc", {"ABC", "abstractmethod"});
    ClassBuilder(m, "BaseDownloader")
        .base(m.attr("ABC"))
        .doc("Downloader contract: saves a source into an output directory and returns the saved paths.")
        .def_abstract(
            "download", [](nb::handle, nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str] | None"),
            nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
            "Saves what ``source`` names into the directory ``output`` and returns the saved files' paths.")
        .build();
}

}  // namespace
}  // namespace vt::downloader

VT_MODULE("vorn_tavrine.downloader.base_downloader", vt::downloader::init);
