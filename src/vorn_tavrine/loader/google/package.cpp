// `vorn_tavrine.loader.google`: the Google Docs document JSON loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "The Google Docs document JSON loader.",
                     {{"vorn_tavrine.loader.google.google_docs_json_loader", {"GoogleDocsJSONLoader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.google", init);
