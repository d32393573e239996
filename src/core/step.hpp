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
#pragma once
#include <utility>

#include <nanobind/nanobind.h>

#include "core/names.hpp"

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

    // Whether `self.<name>` is the remembered function bound to `self`.
    bool is_own(nb::handle self) const;

    // `self.<name>(*args)`, whatever it resolves to.
    template <class... Args>
    nb::object call(nb::handle self, Args &&...args) const {
        return self.attr(name_.handle())(std::forward<Args>(args)...);
    }

    const Name &name() const { return name_; }

  private:
    Name name_;
    mutable PyObject *own_ = nullptr;  // a strong reference
};

}  // namespace vt
