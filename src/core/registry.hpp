// Module registry: every module and package of `vorn_tavrine` registers its
// initialiser from its own translation unit; an import hook on sys.meta_path
// creates the module on first import and runs the initialiser. The import
// system itself initialises a package before any module inside it.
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
// initialises the module (the latest initialisation wins) or, when C++ code
// asks before anyone imported it, by importing it. Only the module object is
// cached: names on it are read at call time (`handle.attr("Name")`), so a host
// that patches a module name is seen. While its initialiser runs, the module
// is handed out only to the thread that runs it (its own initialiser and what
// that calls); any other thread imports it, and so waits for the import to
// finish as Python's import does, rather than reading a module that is still
// being built.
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

// The modules below `package` (named `package.` and more) whose import a
// thread has begun without the module reaching sys.modules yet: Python's
// import of a module takes the module's lock, then imports the module's
// package when that is not imported yet, holding the lock to the end; such a
// thread waits for the package's initialiser, or is about to. Read from the
// import system's table of module locks and their holders (CPython's
// `_frozen_importlib._module_locks`) under the GIL with no Python code run in
// between; where the runtime has no such table, nothing is found.
class HeldImports {
  public:
    explicit HeldImports(std::string_view package);
    HeldImports(const HeldImports &) = delete;
    HeldImports &operator=(const HeldImports &) = delete;
    ~HeldImports();

    // Another thread began one of them.
    bool by_another_thread() const { return by_another_thread_; }
    // Those this thread began, sorted (a package before its modules).
    std::vector<std::string> by_this_thread() const;

    // Lends the locks of those this thread began that are imported now back
    // to the import system, until `take_back` (or the destructor): a thread
    // that waits for one of those modules (it began to import it once the
    // package was in sys.modules) goes on, instead of waiting for this
    // thread's own import, which would hold the lock until this thread's
    // initialiser of the package is done.
    void lend_imported();
    void take_back();

  private:
    struct Held {
        std::string name;
        nb::object lock;
        int lent = 0;
    };
    std::vector<Held> mine_;
    bool by_another_thread_ = false;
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
