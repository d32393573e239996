// Python functions defined from a few lines of Python source, for the one
// thing C++ cannot give a Python caller: a coroutine function. The source is
// kept to the `async`/`await` frame; the logic it calls stays in C++.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// Runs `source` in a namespace of its own whose globals are `globals` plus
// `__name__` (the module's name, so the functions report that module) and
// the builtins; returns the namespace.
nb::dict define_python(nb::handle module, const char *source, nb::dict globals);

// The function `name` of such a namespace, renamed `owner.name` for use as a
// method of the class `owner`.
nb::object python_method(nb::dict ns, const char *owner, const char *name);

}  // namespace vt
