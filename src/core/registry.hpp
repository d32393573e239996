// Module registry: every module and package of `vorn_tavrine` registers its
// initialiser from its own translation unit; an import hook on sys.meta_path
// creates the module on first import and runs the initialiser. The import
// system itself initialises a package before any module inside it.
#pragma once
#include <nanobind/nanobind.h>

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
// that patches a module name is seen.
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
    mutable PyObject *module_ = nullptr;  // a strong reference
};

// Installs the import hook for the registered modules below `top`.
void install_module_finder(nb::module_ &top, nb::module_ &private_module);

}  // namespace vt

#define VT_PP_CAT_(a, b) a##b
#define VT_PP_CAT(a, b) VT_PP_CAT_(a, b)

// VT_MODULE("vorn_tavrine.model.element", init_fn);
#define VT_MODULE(name, init) \
    static const ::vt::ModuleRegistrar VT_PP_CAT(vt_module_registrar_, __LINE__)(name, init, false)
// VT_PACKAGE("vorn_tavrine.model", init_fn);
#define VT_PACKAGE(name, init) \
    static const ::vt::ModuleRegistrar VT_PP_CAT(vt_module_registrar_, __LINE__)(name, init, true)
