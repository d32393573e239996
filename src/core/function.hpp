// Functions and methods implemented in C++ that read as Python's own.
//
// A nanobind function knows its parameters but is not a Python function:
// `inspect.signature` cannot read it, it has no `__qualname__` or
// `__module__` unless it was defined on a module, and nothing can be set on
// it. The toolkit therefore wraps every function it puts on a module or a
// class in a small `function` object (in `vorn_tavrine._core`) that
//   - forwards calls to the nanobind function (vectorcall, no copy);
//   - binds like a Python function: read from its class it is itself, read
//     from an instance a bound method (`types.MethodType`);
//   - carries `__name__`, `__qualname__`, `__module__` and `__doc__` as
//     Python would give them, and a `__dict__` (so `__isabstractmethod__`,
//     `functools.wraps` and hosts' own attributes work);
//   - has `__signature__` and `__annotations__` read from the nanobind
//     signature: parameter names, kinds and defaults, and the types written
//     in `nb::sig`, evaluated in the module's namespace.
//
// ClassBuilder wraps the methods it is given and the registry wraps the
// functions a module initialiser defined with `m.def`, so module code only
// writes the signature and the docstring:
//
//     .def("load", &load,
//          nb::sig("def load(self, source: str, loaded_elements: list[dict[str, typing.Any]] | None = None, "
//                  "**kwargs: typing.Any) -> list[dict[str, typing.Any]]"),
//          nb::arg("source").none(), nb::arg("loaded_elements").none() = nb::none(), nb::arg("kwargs"),
//          "Loads the file into one element mapping per line.")
//
// The `nb::arg` list still decides how calls are parsed; the `nb::sig` text
// is what `inspect`, `help()` and the stubs show, so both name the same
// parameters and defaults.
#pragma once
#include <string>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// Whether `obj` is a nanobind function (a plain or a method one).
bool is_native_function(nb::handle obj);

// Whether `obj` is a toolkit function.
bool is_function(nb::handle obj);

// Wraps a nanobind function as a toolkit function of module `module_name`
// under `qualname` (its `__name__` stays the nanobind function's name).
nb::object function(nb::handle native, nb::handle module_name, const std::string &qualname);

// A class member as the toolkit stores it: a nanobind function (also inside a
// staticmethod, classmethod or property) becomes a toolkit function named
// `class_qualname.<its name>`; anything else is returned as it is.
nb::object member_function(nb::handle value, nb::handle module_name, const std::string &class_qualname);

// Records `cls` as the class that defines the member (`__objclass__`), so
// that `inspect.getdoc` finds the docstring of the method it overrides.
void set_owner(nb::handle member, nb::handle cls);

// Replaces the nanobind functions defined on `module` (those of this module or
// of none) by toolkit functions; run by the registry after a module's
// initialiser.
void wrap_module_functions(nb::handle module);

// Sets up the function type (called once at extension import).
void init_functions(nb::handle private_module);

}  // namespace vt
