// Optional extras: which outside libraries come with which optional extra of
// the package rather than with its base install, the import error that names
// the extra to install, and outside names a module binds on first use
// instead of at its import.
//
// A library that is missing when a module imports it, or when one of the
// module's functions first needs it, raises a ModuleNotFoundError whose text
// names the extra (and whose `extra` attribute holds it):
//
//     vorn_tavrine.indexer.vector.vector_db_indexer needs tqdm, which is not
//     installed; it comes with the optional extra "stores":
//     pip install "vorn-tavrine[stores]"
//
// Module code does nothing for that: the registry names the extra of an error
// that leaves a module's initialiser, the toolkit's function type one that
// leaves a call. The extra is the one of the module's family (table in
// extras.cpp) when that extra brings the library, else the first extra that
// does.
//
// Heavy libraries that a module only needs when its functions run are bound
// on first use: the name is set on the module the first time it is read
// (`this_module.attr("read_pdf")` at call time, `mock.patch` of the name, a
// host's `module.read_pdf`), so patching it works as for a name bound at
// import. Names that the initialiser itself uses (a base class, a value read
// while building a class) and names read by embedded coroutine code (which
// sees the module's namespace only) stay bound at import.
//
//     vt::bind_names_lazily(m, "tabula", {"read_pdf"});   // m.read_pdf = tabula.read_pdf, on use
//     vt::bind_module_lazily(m, "pd", "pandas");          // m.pd = pandas, on use
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// The optional extra that brings the library `import_name` (a dotted import
// name such as "chromadb" or "google.genai"), for a need of the module
// `module_name` (empty: no module); nullptr for a library of the base install.
const char *extra_for(std::string_view import_name, std::string_view module_name = {});

// `pip install "vorn-tavrine[<extra>]"`.
std::string extra_install_command(std::string_view extra);

// While a Python error is set: when it is a ModuleNotFoundError for a library
// of an optional extra whose text does not name it yet, replaces it with one
// that does (for a need of `module_name`), the original as its cause.
void name_missing_extra(std::string_view module_name);

// Raises `ModuleNotFoundError(message)` with `extra` set to the optional
// extra that the message tells the host to install, the failed import as its
// cause: a component whose text for a missing library is fixed raises it in
// the same form as the registry's errors above. With `name` (the missing
// library), a module of another family that imports the component names its
// own family's extra instead, as above; without it the text stands.
[[noreturn]] void raise_missing_extra(const std::string &message, const char *extra, nb::python_error &cause,
                                      nb::handle name = nb::none());

// Whether `error`, raised by the import of `module` (a dotted import name),
// is that module missing: a ModuleNotFoundError whose `name` is `module` or
// a package above it. A library that is installed but fails to import (a
// shared object it loads is missing, a module it imports in turn is absent)
// is not: its error is its own.
bool is_missing_module(nb::python_error &error, std::string_view module);

// `import module` for a component whose text for its missing library is
// fixed: the module missing (`is_missing_module`) raises
// `raise_missing_extra(message, extra)`; any other import error propagates
// as it is.
nb::object import_for_extra(const char *module, const std::string &message, const char *extra);

// Sets `names` of the outside module `module` on `target` under the same
// names, each imported when it is first read.
void bind_names_lazily(nb::handle target, const char *module, std::initializer_list<const char *> names);
// Sets the outside module `module` on `target` as `name`, imported when it is
// first read.
void bind_module_lazily(nb::handle target, const char *name, const char *module);
// Sets `module.attribute` (the module itself for a null `attribute`) on the
// package `target` as `name`, imported when it is first read through
// `importlib.import_module` as it stands then: a package's re-export.
void bind_export_lazily(nb::handle target, const char *name, const char *module, const char *attribute);

// Whether a module's attribute lookup is the interpreter's own (a plain
// module) or the own slot of a module with names bound on first use: the
// module's dictionary first, after the data descriptors of its type.
bool module_lookup_is_own(nb::handle module);

// Adds to `ns` the names that `module` binds on first use and that `text`
// mentions, each read from the module (a name that cannot be imported is
// left out). Signatures read from their text resolve such names this way.
void resolve_lazy_names(nb::handle module, std::string_view text, nb::dict &ns);

// The names of `module`'s namespace (its own `__dir__` when it defines one),
// the names it binds on first use and those its `__all__` lists: what
// `dir(module)` lists.
nb::list module_dir(nb::handle module);

// The private module's view of the tables (`optional_extras`, `extra_for`,
// `module_extra`) and the module type of modules with names bound on first use.
void init_extras(nb::module_ &private_module);

}  // namespace vt
