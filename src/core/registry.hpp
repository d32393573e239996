// Module registry: every module and package of `vorn_tavrine` registers its
// initialiser from its own translation unit; an import hook on sys.meta_path
// builds the module on first import: the loader's `create_module` makes the
// module object and runs the initialiser on it, so the module reaches
// sys.modules with all its names bound, and until then another thread that
// imports it waits on the import system's lock for that name, which the
// importing thread holds. The import system itself imports a package before
// any module inside it; a package's initialiser imports nothing (its names
// are bound on first use), so no thread waits for another while it holds a
// package's lock. An initialiser never imports its own module by name: its
// `ModuleHandle` gives it the module it builds.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/interpreter.hpp"

namespace nb = nanobind;

namespace vt {

using ModuleInit = void (*)(nb::module_ &module);

struct ModuleRegistrar {
    ModuleRegistrar(const char *qualified_name, ModuleInit init, bool is_package);
};

// A module's own handle: the module object, cached when the registry
// builds the module (the latest build wins) or, when C++ code asks before
// anyone imported it, by importing it. Only the module object is
// cached: names on it are read at call time (`handle.attr("Name")`), so a host
// that patches a module name is seen. While its initialiser runs, the module
// is handed out only to the thread that runs it (its own initialiser and what
// that calls); any other thread imports it, and so waits for the import to
// finish, rather than reading a module that is still being built.
//
//     constexpr const char *kModule = "vorn_tavrine.a.b";
//     const vt::ModuleHandle this_module{kModule};
//     ... this_module.attr("load_workbook")(source) ...
//     VT_MODULE(kModule, init);
class ModuleHandle {
  public:
    explicit ModuleHandle(const char *qualified_name);
    ModuleHandle(const ModuleHandle &) = delete;
    ModuleHandle &operator=(const ModuleHandle &) = delete;

    nb::handle get() const;
    nb::object attr(const char *name) const { return get().attr(name); }
    nb::object attr(nb::handle name) const { return get().attr(name); }
    const char *name() const { return name_; }

  private:
    friend struct ModuleHandleAccess;
    const char *name_;
    mutable PyObject *module_ = nullptr;     // a strong reference
    mutable bool ready_ = false;             // `module_` is initialised
    mutable unsigned long initialiser_ = 0;  // the thread running its initialiser, while it runs
};

// Installs the import hook for the registered modules below `top`.
void install_module_finder(nb::module_ &top, nb::module_ &private_module);

// The top package's module, made from the binding library's definition
// `phased` (a definition initialised in phases: its per-module state and body)
// with its body run at once, for the extension's `PyInit_` function.
// Initialised in phases, the module would sit in sys.modules while its body
// runs, without `__path__` or the import hook yet; an import of one of its
// modules from another thread would go on from there (the import system waits
// for a package being initialised only while it is not in sys.modules) and
// fail ("'vorn_tavrine' is not a package"). Made whole, the module reaches
// sys.modules complete, and until then other threads wait for it on the
// import system's own lock.
PyObject *initialise_whole(const char *name, PyObject *phased) noexcept;

}  // namespace vt

#define VT_PP_CAT_(a, b) a##b
#define VT_PP_CAT(a, b) VT_PP_CAT_(a, b)

// VT_MODULE("vorn_tavrine.model.element", init_fn);
#define VT_MODULE(name, init) \
    static const ::vt::ModuleRegistrar VT_PP_CAT(vt_module_registrar_, __LINE__)(name, init, false)
// VT_PACKAGE("vorn_tavrine.model", init_fn);
#define VT_PACKAGE(name, init) \
    static const ::vt::ModuleRegistrar VT_PP_CAT(vt_module_registrar_, __LINE__)(name, init, true)

// The extension's entry point, in place of NB_MODULE: the body that follows
// is the top package's, and the module is made whole (`initialise_whole`).
// An interpreter other than the one that loaded it is refused first
// (core/interpreter.hpp).
//     VT_TOP_PACKAGE(vorn_tavrine, m) { ... }
#define VT_TOP_PACKAGE(name, variable)                                   \
    extern "C" NB_EXPORT PyObject *PyInit_##name##_package(void);        \
    extern "C" NB_EXPORT PyObject *PyInit_##name(void) {                 \
        if (!::vt::claim_interpreter(#name)) return nullptr;             \
        return ::vt::initialise_whole(#name, PyInit_##name##_package()); \
    }                                                                    \
    NB_MODULE(name##_package, variable)
