// Python functions defined from a few lines of Python source, for the one
// thing C++ cannot give a Python caller: a coroutine function. The source is
// kept to the `async`/`await` frame; the logic it calls stays in C++.
//
// The functions read every outside name from the module's own namespace when
// they run, as functions written in the module would: a host that patches a
// module name (`mock.patch("vorn_tavrine.x.y.Client")`) is seen by the
// coroutine too. Only the module's private C++ helpers, which are no module
// names, are handed to the source directly.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// Defines the functions of `source` (top-level `def`/`async def` statements,
// no multi-line string literal) with the module's namespace as their
// globals; the names of `helpers` (str keys) are visible to the source as
// fixed values of its own, and override module names of the same spelling.
// Returns what the source defined, by name (the helpers included).
nb::dict define_python(nb::handle module, const char *source, nb::dict helpers);

// The function `name` of such a namespace, renamed `owner.name` for use as a
// method of the class `owner`.
nb::object python_method(nb::dict ns, const char *owner, const char *name);

}  // namespace vt
