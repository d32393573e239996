// `vorn_tavrine.orv_router`: the stage routers. Loading the package loads the
// loader router and with it every module whose probes and constants it uses
// (the JSON loaders and the video utilities among them).
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Stage routers: which downloader, converter, loader or parser kind fits a source.",
                     {{"vorn_tavrine.orv_router.base_orv_router", {"BaseORVRouter"}},
                      {"vorn_tavrine.orv_router.converter_router", {"ConverterRouter"}},
                      {"vorn_tavrine.orv_router.downloader_router", {"DownloaderRouter"}},
                      {"vorn_tavrine.orv_router.loader_router", {"LoaderRouter"}},
                      {"vorn_tavrine.orv_router.parser_router", {"ParserRouter"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.orv_router", init);
