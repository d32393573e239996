#include "core/registry.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/extras.hpp"
#include "core/function.hpp"

namespace vt {
namespace {

struct Entry {
    ModuleInit init;
    bool is_package;
};

std::unordered_map<std::string, Entry> &registry() {
    static std::unordered_map<std::string, Entry> modules;
    return modules;
}

std::unordered_map<std::string, ModuleHandle *> &handles() {
    static std::unordered_map<std::string, ModuleHandle *> all;
    return all;
}

// Finder and loader in one: `find_spec` answers only for registered names,
// `exec_module` runs the registered initialiser on the fresh module.
struct ModuleFinder {};

}  // namespace

struct ModuleHandleAccess {
    static void set(ModuleHandle &handle, nb::handle module) {
        PyObject *old = handle.module_;
        handle.module_ = nb::borrow(module).release().ptr();
        Py_XDECREF(old);
    }
};

ModuleHandle::ModuleHandle(const char *qualified_name) : name_(qualified_name) { handles()[qualified_name] = this; }

nb::handle ModuleHandle::get() const {
    if (!module_) {
        // Importing runs the initialiser, which sets the handle; a module that
        // is not one of ours is kept as imported.
        nb::object module = nb::module_::import_(name_);
        if (!module_) ModuleHandleAccess::set(const_cast<ModuleHandle &>(*this), module);
    }
    return nb::handle(module_);
}

ModuleRegistrar::ModuleRegistrar(const char *qualified_name, ModuleInit init, bool is_package) {
    registry().emplace(qualified_name, Entry{init, is_package});
}

void install_module_finder(nb::module_ &top, nb::module_ &priv) {
    nb::object module_spec = nb::module_::import_("_frozen_importlib").attr("ModuleSpec");
    nb::class_<ModuleFinder>(priv, "ModuleFinder")
        .def(nb::init<>())
        .def(
            "find_spec",
            [module_spec](nb::handle self, nb::str fullname, nb::handle path, nb::handle target) -> nb::object {
                const char *name = fullname.c_str();
                auto it = registry().find(name);
                if (it == registry().end()) return nb::none();
                return module_spec(fullname, self, nb::arg("is_package") = it->second.is_package);
            },
            nb::arg("fullname"), nb::arg("path").none() = nb::none(), nb::arg("target").none() = nb::none())
        .def(
            "create_module", [](nb::handle, nb::handle) { return nb::none(); }, nb::arg("spec"))
        .def(
            "exec_module",
            [](nb::handle, nb::module_ module) {
                std::string name = nb::borrow<nb::str>(module.attr("__name__")).c_str();
                auto it = registry().find(name);
                if (it == registry().end()) throw nb::import_error(("no module named " + name).c_str());
                auto handle = handles().find(name);
                if (handle != handles().end()) ModuleHandleAccess::set(*handle->second, module);
                try {
                    it->second.init(module);
                } catch (nb::python_error &e) {
                    // A library of an optional extra that the module imports
                    // is named with the extra of the module's family.
                    e.restore();
                    name_missing_extra(name);
                    throw nb::python_error();
                }
                wrap_module_functions(module);
            },
            nb::arg("module"))
        .def("invalidate_caches", [](nb::handle) {});

    priv.def(
        "module_names",
        [] {
            std::vector<std::string> names;
            for (auto &[name, entry] : registry()) names.push_back(name);
            std::sort(names.begin(), names.end());
            nb::list out;
            for (const std::string &name : names) out.append(nb::str(name.c_str(), name.size()));
            return out;
        },
        "The qualified names of all modules and packages of the extension, sorted.");

    // The top package is this extension module; a `__path__` makes it a package.
    top.attr("__path__") = nb::list();
    nb::object finder = priv.attr("ModuleFinder")();
    nb::module_::import_("sys").attr("meta_path").attr("insert")(0, finder);
}

}  // namespace vt
