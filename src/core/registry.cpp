#include "core/registry.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/close_after.hpp"
#include "core/extras.hpp"
#include "core/function.hpp"
#include "core/lazy.hpp"
#include "core/py.hpp"

namespace vt {
namespace {

struct Entry {
    ModuleInit init;
    bool is_package;
    // The module the registry built last (a weak reference, kept for the
    // process), and the thread building one now, while it does.
    PyObject *built = nullptr;
    unsigned long builder = 0;
};

std::unordered_map<std::string, Entry> &registry() {
    static std::unordered_map<std::string, Entry> modules;
    return modules;
}

// Every handle of each module (files of one module may each hold one).
std::unordered_map<std::string, std::vector<ModuleHandle *>> &handles() {
    static std::unordered_map<std::string, std::vector<ModuleHandle *>> all;
    return all;
}

// Finder and loader in one: `find_spec` answers only for registered names,
// `create_module` builds the module whole (its initialiser run on it) before
// the import system puts it in sys.modules; `exec_module` has nothing left
// to do.
struct ModuleFinder {};

}  // namespace

// The handle's fields change together under the GIL: every write is made
// before a reference is dropped, as dropping one may run Python code (the
// last reference of a module made before) that lets another thread read the
// handle.
struct ModuleHandleAccess {
    // Puts `module` (or nothing) in the handle; the reference it held before
    // is the caller's to drop once the handle is whole.
    [[nodiscard]] static nb::object exchange(const ModuleHandle &handle, nb::handle module) {
        nb::object old = nb::steal(handle.module_);
        handle.module_ = module.is_valid() ? nb::borrow(module).release().ptr() : nullptr;
        return old;
    }
    // The registry's initialisation of `module`: started by this thread,
    // finished (or failed: the module is dropped).
    static void starting(const std::string &name, nb::handle module) {
        std::vector<nb::object> dropped;
        for (ModuleHandle *handle : handles()[name]) {
            handle->ready_ = false;
            handle->initialiser_ = PyThread_get_thread_ident();
            dropped.push_back(exchange(*handle, module));
        }
    }
    static void finished(const std::string &name, bool ok) {
        std::vector<nb::object> dropped;
        for (ModuleHandle *handle : handles()[name]) {
            handle->ready_ = ok;
            handle->initialiser_ = 0;
            if (!ok) dropped.push_back(exchange(*handle, nb::handle()));
        }
    }
};

namespace {
// The module `name`, made and initialised off sys.modules. The import system
// calls this holding its lock for `name`, so other threads importing the
// module wait for it and never see a module without its names; a module that
// fails leaves nothing behind, and the next import tries again.
nb::object build_module(const std::string &name, Entry &entry, nb::handle spec, nb::handle loader) {
    const unsigned long me = PyThread_get_thread_ident();
    if (entry.builder == me)
        raise(PyExc_ImportError, cat("cannot import ", name, " while its own initialiser runs (a circular import)"));
    PyObject *made = PyModule_New(name.c_str());
    if (!made) throw nb::python_error();
    nb::object module = nb::steal(made);
    // What the import system sets once the module is made, there for the
    // initialiser already.
    nb::setattr(module, "__spec__", spec);
    nb::setattr(module, "__loader__", loader);
    nb::setattr(module, "__package__", spec.attr("parent"));
    if (entry.is_package) nb::setattr(module, "__path__", nb::list());
    const unsigned long outer = entry.builder;
    entry.builder = me;
    ModuleHandleAccess::starting(name, module);
    try {
        nb::module_ body = nb::borrow<nb::module_>(module);
        entry.init(body);
        wrap_module_functions(body);
    } catch (nb::python_error &e) {
        entry.builder = outer;
        ModuleHandleAccess::finished(name, false);
        // A library of an optional extra that the module imports is named
        // with the extra of the module's family.
        e.restore();
        name_missing_extra(name);
        throw nb::python_error();
    } catch (...) {
        entry.builder = outer;
        ModuleHandleAccess::finished(name, false);
        throw;
    }
    entry.builder = outer;
    PyObject *ref = PyWeakref_NewRef(module.ptr(), nullptr);
    if (!ref) throw nb::python_error();
    Py_XSETREF(entry.built, ref);
    ModuleHandleAccess::finished(name, true);
    return module;
}

}  // namespace

ModuleHandle::ModuleHandle(const char *qualified_name) : name_(qualified_name) {
    handles()[qualified_name].push_back(this);
}

nb::handle ModuleHandle::get() const {
    if (ready_) [[likely]]
        return nb::handle(module_);
    // The module's own initialiser, and what it calls, see the module it builds.
    if (module_ && initialiser_ == PyThread_get_thread_ident()) return nb::handle(module_);
    // Not imported yet, or being initialised by another thread: importing
    // runs the initialiser, or waits for the thread running it, which sets
    // the handle. A module that is not one of ours is kept as imported.
    nb::object module = import(name_), dropped;
    if (!ready_) {
        // An import that Python's deadlock detection let through while the
        // module is still being built gives that module, as Python's does.
        if (!registry().count(name_)) ready_ = true;
        dropped = ModuleHandleAccess::exchange(*this, module);
    }
    return nb::handle(module_);  // read before `dropped` goes
}

ModuleRegistrar::ModuleRegistrar(const char *qualified_name, ModuleInit init, bool is_package) {
    registry().emplace(qualified_name, Entry{init, is_package});
}

void install_module_finder(nb::module_ &top, nb::module_ &priv) {
    nb::object module_spec = nb::module_::import_("importlib.machinery").attr("ModuleSpec");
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
            "create_module",
            [](nb::handle self, nb::handle spec) {
                std::string name = to_utf8(spec.attr("name"));
                auto it = registry().find(name);
                if (it == registry().end()) raise(PyExc_ImportError, cat("no module named ", name));
                return build_module(name, it->second, spec, self);
            },
            nb::arg("spec"))
        .def(
            "exec_module",
            [](nb::handle, nb::handle module) {
                // The module was built whole when it was created. A reload
                // (`importlib.reload`) keeps it as built, as for any
                // extension module: its C++ code cannot change in a running
                // process, and its classes are registered once.
                nb::object name = attr_if_present(module, "__name__");
                auto it = name.is_valid() && is_str(name) ? registry().find(to_utf8(name)) : registry().end();
                if (it == registry().end()) raise(PyExc_ImportError, "not a module of vorn_tavrine");
                const Entry &entry = it->second;
                if (entry.built && nb::handle(PyWeakref_GetObject(entry.built)).is(module)) return;
                raise(PyExc_ImportError, cat("cannot initialise ", to_utf8(name),
                                             " in a module it did not create; import it by its name"));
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

PyObject *initialise_whole(const char *name, PyObject *phased) noexcept {
    auto *def = reinterpret_cast<PyModuleDef *>(phased);
    if (!def) return nullptr;
    // A definition without slots, keeping the state the binding library's body expects.
    static PyModuleDef whole = {PyModuleDef_HEAD_INIT, name,         nullptr,    def->m_size, nullptr, nullptr,
                                def->m_traverse,       def->m_clear, def->m_free};
    PyObject *module = PyModule_Create(&whole);
    if (!module) return nullptr;
    for (PyModuleDef_Slot *slot = def->m_slots; slot && slot->slot; ++slot)
        if (slot->slot == Py_mod_exec && reinterpret_cast<int (*)(PyObject *)>(slot->value)(module) != 0) {
            Py_DECREF(module);
            return nullptr;
        }
    return module;
}

}  // namespace vt
