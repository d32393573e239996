// The extension module is the top package. It defines nothing of its own:
// importing it only makes its subpackages importable.
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/url.hpp"

// Made whole before the import system sees it (core/registry.hpp): until it is
// complete, an import of one of its modules from another thread waits for it.
VT_TOP_PACKAGE(vorn_tavrine, m) {
    m.doc() =
        "Document processing for retrieval-augmented generation.\n\n"
        "Loaders turn documents and web pages into typed elements, parsers give them\n"
        "structure, chunkers cut them into chunks, data generators enrich them and\n"
        "indexers write them into vector, full-text and graph stores. Import the\n"
        "subpackage of the stage you need, such as `vorn_tavrine.model` or\n"
        "`vorn_tavrine.loader`.";

    // Internal helpers (import hook, descriptor types) live in a private
    // module that is registered in sys.modules but not set on the package.
    nb::module_ priv = nb::steal<nb::module_>(PyModule_New("vorn_tavrine._core"));
    nb::module_::import_("sys").attr("modules")["vorn_tavrine._core"] = priv;
    vt::init_toolkit(priv);
    vt::re::init_regex_testing(priv);
    vt::init_url_testing(priv);
    vt::init_step_registry(priv);
    vt::install_module_finder(m, priv);

    // A C++ exception that no code turned into a Python error reaches a host
    // as one of the matching kind, with a message of our own.
    nb::register_exception_translator([](const std::exception_ptr &p, void *) { vt::set_error_from_cpp_exception(p); });
    // Objects of the module that the interpreter still holds when it exits
    // (a daemon thread's, an uncaught error's traceback) are not reported:
    // a host sees nothing of the module at exit.
    nb::set_leak_warnings(false);
}
