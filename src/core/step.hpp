// Overridable steps: methods that the C++ code of a class calls through
// `self`, and may run directly (a fast path) only while `self.<name>` is still
// the class's own function. Python's rule decides: the step is our own only
// while `self.<name>` resolves to the function the class defined, bound to
// `self`; a subclass override, an attribute set on the instance
// (`obj.step = f`, `mock.patch.object(obj, "step", f)`) or a patch on the
// class (`mock.patch.object(Cls, "step", f)`) each make it a host's step.
//
//     const vt::Step get_cell_value{"_get_cell_value"};      // namespace scope
//     ...
//     cls = vt::ClassBuilder(m, "Loader").def("_get_cell_value", ...).build();
//     get_cell_value.remember(cls);                           // in init
//     ...
//     if (get_cell_value.is_own(self)) fast(); else get_cell_value.call(self, cell);
//
// Module functions that the C++ code calls by name have the same rule under
// `vt::ModuleStep`: the function is our own only while `module.<name>` is
// still the function the module holds after its initialiser (its own, or one
// it imports from another of our modules); `mock.patch("pkg.module.name", f)`
// or any assignment to the module's name makes it a host's function, which is
// then called instead. The name may be dotted for a function that a class of
// the module holds ("Loader.walk", a static method).
// An answer that the function is the module's own is kept while the module's
// dictionary and the classes on the way keep their versions (any assignment
// changes them), so a walk may ask at every node.
//
//     const vt::ModuleHandle this_module{kModule};
//     const vt::ModuleStep is_base_step{this_module, "is_base_element"};
//     ...
//     is_base_step.remember(m);                                 // in init, last
//     ...
//     if (is_base_step.is_own()) is_base_element(node); else is_base_step.call(node);
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/names.hpp"
#include "core/registry.hpp"

namespace nb = nanobind;

namespace vt {

class Step {
  public:
    constexpr explicit Step(const char *name) : name_(name) {}
    Step(const Step &) = delete;
    Step &operator=(const Step &) = delete;

    // Records the function that `cls` defines under the step's name (called
    // when the class is built; a later build of the class replaces it).
    void remember(nb::handle cls) const;

    // Whether `self.<name>` is the remembered function bound to `self` (for a
    // static method: the very function the class's own static method wraps).
    bool is_own(nb::handle self) const;

    // `self.<name>(*args)`, whatever it resolves to.
    template <class... Args>
    nb::object call(nb::handle self, Args &&...args) const {
        return self.attr(name_.handle())(std::forward<Args>(args)...);
    }

    const Name &name() const { return name_; }

  private:
    Name name_;
    mutable PyObject *own_ = nullptr;         // a strong reference
    mutable PyObject *own_static_ = nullptr;  // the function a static method wraps (strong), or null
};

class ModuleStep {
  public:
    // `name` is a module attribute, or up to three dotted parts below it.
    ModuleStep(const ModuleHandle &module, const char *name);
    ModuleStep(const ModuleStep &) = delete;
    ModuleStep &operator=(const ModuleStep &) = delete;

    // Records what `module.<name>` is at the end of the module's initialiser
    // (`module` is the one being initialised; its C++ functions are wrapped
    // first, as the registry would wrap them after `init`). A library's
    // function is told by its definition instead (`LibraryFunction`): what a
    // library's module holds when ours is built may be a host's already.
    void remember(nb::handle module) const;

    // Whether `module.<name>` is still the remembered function.
    bool is_own() const;

    // `module.<name>` as it stands now.
    nb::object get() const;

    // `module.<name>(*args)`, whatever it is now.
    template <class... Args>
    nb::object call(Args &&...args) const {
        return get()(std::forward<Args>(args)...);
    }

  private:
    nb::object lookup(nb::handle module) const;

    // What the last lookup that found the remembered function read, while
    // nothing of it has changed since: the module's dictionary (by its
    // version) and the type of the module and each class the dotted name
    // passes through and its metaclass (by their version tags). Empty while
    // unknown.
    struct Seen {
        PyObject *dict = nullptr;
        uint64_t dict_version = 0;
        size_t types = 0;
        std::array<PyObject *, 5> type{};
        std::array<unsigned int, 5> type_version{};
    };
    bool unchanged(nb::handle module) const;
    void note(nb::handle module) const;

    const ModuleHandle &module_;
    std::string dotted_;
    std::array<std::string, 3> parts_;
    size_t count_ = 0;
    mutable std::array<PyObject *, 3> names_{};  // interned on first use, kept
    mutable PyObject *own_ = nullptr;            // a strong reference
    mutable Seen seen_;
};

// The registration every Step and ModuleStep passes through: `remember`
// records it here (once per guard; a later `remember` of the same guard
// replaces its entry), so the guards a host may replace can be listed.
// `vorn_tavrine._core.registered_steps()` gives them as (kind, owner, name)
// tuples: ("step", the class's "module.qualname", the method name) or
// ("module", the module's name, the dotted name).
void init_step_registry(nb::module_ &private_module);

// A library function that a fast path stands in for, told by its definition
// rather than by what the attribute held when first read: `f` is the
// library's own when its module is `package` or below it and it is a Python
// function compiled from that module's file under `qualname`, or a built-in
// function of that module named `qualname`. Anything put in its place (a
// host's function, a wrapper, a mock) is not, whether it was put there before
// or after the first call.
bool is_library_function(nb::handle f, std::string_view package, std::string_view qualname);

// `is_library_function` for what an attribute of a library's class or module
// holds at each call: the answer is kept for the object last read, so asking
// again while nothing was replaced costs a comparison. A property is the
// library's own when its getter is.
//
//     static const vt::LibraryFunction css{"parsel", "Selector.css"};
//     if (css.is_own(selector_class.attr("css"))) ...
class LibraryFunction {
  public:
    constexpr LibraryFunction(const char *package, const char *qualname) : package_(package), qualname_(qualname) {}
    LibraryFunction(const LibraryFunction &) = delete;
    LibraryFunction &operator=(const LibraryFunction &) = delete;

    bool is_own(nb::handle current) const;

  private:
    const char *package_, *qualname_;
    mutable PyObject *last_ = nullptr;  // a strong reference, so its address names no other object
    mutable bool own_ = false;
};

}  // namespace vt
