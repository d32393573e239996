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
// `exec_module` runs the registered initialiser on the fresh module.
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

HeldImports::HeldImports(std::string_view package) {
    static constinit const LazyImport bootstrap{"_frozen_importlib"};
    nb::object locks = attr_if_present(bootstrap, "_module_locks");
    if (!locks.is_valid() || !is_dict(locks)) return;
    const std::string prefix = cat(package, ".");
    const unsigned long me = PyThread_get_thread_ident();
    nb::object modules = import_attr("sys", "modules");
    // Only reads, no Python code runs: the locks and their holders stay as
    // they are while they are read. A copy of the table, as a collection may
    // run the callback that drops an entry.
    nb::object table = dict_copy(locks);
    PyObject *key, *ref;
    for (Py_ssize_t at = 0; PyDict_Next(table.ptr(), &at, &key, &ref);) {
        if (!PyUnicode_Check(key) || !PyWeakref_Check(ref)) continue;
        std::string name = to_utf8(key);
        if (name.compare(0, prefix.size(), prefix) != 0 || contains(modules, key)) continue;
        nb::object lock = nb::borrow(PyWeakref_GetObject(ref));  // None once the lock is gone
        nb::object owner = lock.is_none() ? nb::object() : attr_if_present(lock, "owner");
        if (!owner.is_valid() || !is_int(owner)) continue;
        unsigned long holder = PyLong_AsUnsignedLong(owner.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            continue;
        }
        if (holder == me)
            mine_.push_back(Held{std::move(name), lock});
        else
            by_another_thread_ = true;
    }
    std::sort(mine_.begin(), mine_.end(), [](const Held &a, const Held &b) { return a.name < b.name; });
}

HeldImports::~HeldImports() {
    cleanup_keeping_error([&] { take_back(); });
}

std::vector<std::string> HeldImports::by_this_thread() const {
    std::vector<std::string> names;
    for (const Held &held : mine_) names.push_back(held.name);
    return names;
}

void HeldImports::lend_imported() {
    const unsigned long me = PyThread_get_thread_ident();
    nb::object modules = import_attr("sys", "modules");
    for (Held &held : mine_) {
        if (held.lent || !contains(modules, str(held.name))) continue;
        while (true) {
            nb::object owner = attr_if_present(held.lock, "owner");
            if (!owner.is_valid() || !is_int(owner) || PyLong_AsUnsignedLong(owner.ptr()) != me) break;
            held.lock.attr("release")();
            ++held.lent;
        }
        if (PyErr_Occurred()) PyErr_Clear();
    }
}

void HeldImports::take_back() {
    for (Held &held : mine_) {
        for (; held.lent > 0; --held.lent) {
            try {
                held.lock.attr("acquire")();
            } catch (...) {
                held.lent = 0;  // not taken back: nothing is owed on it any more
                throw;
            }
        }
    }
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
                ModuleHandleAccess::starting(name, module);
                try {
                    it->second.init(module);
                    wrap_module_functions(module);
                } catch (nb::python_error &e) {
                    ModuleHandleAccess::finished(name, false);
                    // A library of an optional extra that the module imports
                    // is named with the extra of the module's family.
                    e.restore();
                    name_missing_extra(name);
                    throw nb::python_error();
                } catch (...) {
                    ModuleHandleAccess::finished(name, false);
                    throw;
                }
                ModuleHandleAccess::finished(name, true);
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
