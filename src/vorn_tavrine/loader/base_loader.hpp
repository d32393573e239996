// The loader contract `BaseLoader` (abstract `load`), and the `load` method
// every concrete loader binds.
#pragma once
#include <utility>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader {

// The `BaseLoader` class (imports its module on first use).
nb::object base_loader_class();

// Binds on a loader module the classes its code reads at call time, in this
// order: `BaseLoader`, `Element` and, with `with_metadata`, `ElementMetadata`.
// Returns `BaseLoader`.
nb::object bind_loader_classes(nb::module_ &m, bool with_metadata = true);

// The signatures concrete loaders show for `load`.
namespace sig {
// A loader giving element mappings.
inline constexpr const char *load =
    "def load(self, source: str, loaded_elements: list[dict[str, typing.Any]] | None = None, **kwargs: typing.Any) "
    "-> list[dict[str, typing.Any]]";
// A raw loader, giving the service's answer as one mapping.
inline constexpr const char *load_raw =
    "def load(self, source: str, loaded_elements: list[dict[str, typing.Any]] | None = None, **kwargs: typing.Any) "
    "-> dict[str, typing.Any]";
}  // namespace sig

// The method `load(self, source, loaded_elements=None, **kwargs)` calling `fn`
// (None is accepted for `source` and `loaded_elements`), with `signature` and
// the loader's own `doc`.
template <class F>
nb::object load_method(F &&fn, const char *doc, const char *signature = sig::load) {
    return nb::cpp_function(std::forward<F>(fn), nb::is_method(), nb::name("load"), nb::sig(signature),
                            nb::arg("source").none(), nb::arg("loaded_elements").none() = nb::none(), nb::arg("kwargs"),
                            doc);
}

}  // namespace vt::loader
