// `vorn_tavrine.loader.docx`: the DOCX loaders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "DOCX loaders.",
                     {{"vorn_tavrine.loader.docx.docx2python_loader", {"DOCX2PythonLoader"}},
                      {"vorn_tavrine.loader.docx.python_docx_loader", {"PythonDOCXLoader"}},
                      {"vorn_tavrine.loader.docx.python_docx_table_loader", {"PythonDOCXTableLoader"}}});
    // Exported in this order, whatever the import order.
    nb::list exports;
    for (const char *name : {"PythonDOCXLoader", "PythonDOCXTableLoader", "DOCX2PythonLoader"})
        exports.append(nb::str(name));
    m.attr("__all__") = exports;
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.docx", init);
