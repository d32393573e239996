// `vorn_tavrine.loader.docx`: the DOCX loaders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "DOCX loaders.",
                     {{"vorn_tavrine.loader.docx.docx2python_loader", {"DOCX2PythonLoader"}},
                      {"vorn_tavrine.loader.docx.python_docx_loader", {"PythonDOCXLoader"}},
                      {"vorn_tavrine.loader.docx.python_docx_table_loader", {"PythonDOCXTableLoader"}}},
                     // Exported in this order, whatever the import order.
                     {"PythonDOCXLoader", "PythonDOCXTableLoader", "DOCX2PythonLoader"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.docx", init);
