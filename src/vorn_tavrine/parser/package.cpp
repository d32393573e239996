// `vorn_tavrine.parser`: the parser contract and the parser pipeline. The
// document parsers and the other parser packages load only when imported.
#include "core/py.hpp"
#include "core/registry.hpp"

#include <initializer_list>

namespace {

struct Export {
    const char *module;
    const char *name;
};

void init(nb::module_ &m) {
    m.doc() = "Parser contract and parser pipeline.";
    // Import order and export order.
    const std::initializer_list<Export> exports = {
        {"vorn_tavrine.parser.base_parser", "BaseParser"},
        {"vorn_tavrine.parser.pipeline_parser", "PipelineParser"},
    };
    nb::list all;
    for (const Export &e : exports) {
        nb::setattr(m, e.name, vt::import(e.module).attr(e.name));
        all.append(nb::str(e.name));
    }
    nb::setattr(m, "__all__", all);
}

}  // namespace

VT_PACKAGE("vorn_tavrine.parser", init);
