// The extension module is the top package. It defines nothing of its own:
// importing it only makes its subpackages importable.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/regex.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace {

// What reaches a host of a C++ exception that no code turned into a Python
// error: a Python error of the matching kind with a message of this
// system's own, never the C++ library's ("std::bad_alloc", "std::bad_cast",
// "vector::_M_range_check ...").
void translate_cpp_exception(const std::exception_ptr &p, void *) {
    try {
        std::rethrow_exception(p);
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::length_error &) {
        PyErr_SetString(PyExc_MemoryError, "a value is too large to hold in memory");
    } catch (const std::bad_cast &) {
        PyErr_SetString(PyExc_TypeError, "a value has a type or a size that the operation cannot take");
    } catch (const std::out_of_range &) {
        PyErr_SetString(PyExc_IndexError, "an index is out of range");
    } catch (const std::overflow_error &) {
        PyErr_SetString(PyExc_OverflowError, "a number is too large for the operation");
    } catch (const std::exception &) {
        PyErr_SetString(PyExc_RuntimeError, "internal error in vorn_tavrine");
    }
}

}  // namespace

NB_MODULE(vorn_tavrine, m) {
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
    vt::install_module_finder(m, priv);

    nb::register_exception_translator(translate_cpp_exception);
    // Objects of the module that the interpreter still holds when it exits
    // (a daemon thread's, an uncaught error's traceback) are not reported:
    // a host sees nothing of the module at exit.
    nb::set_leak_warnings(false);
}
