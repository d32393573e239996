// `vorn_tavrine.loader.json`: the loaders of stored element lists and of the
// JSON files the Trellan and Sorvia downloaders save.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "JSON loaders: stored element lists and the Trellan and Sorvia service files.",
                     {{"vorn_tavrine.loader.json.json_elements_loader", {"JSONElementsLoader"}},
                      {"vorn_tavrine.loader.json.trellan_json_loader", {"TrellanJSONLoader"}},
                      {"vorn_tavrine.loader.json.trellan_scrape_json_loader", {"TrellanScrapeJSONLoader"}},
                      {"vorn_tavrine.loader.json.sorvia_json_loader", {"SorviaJSONLoader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.json", init);
