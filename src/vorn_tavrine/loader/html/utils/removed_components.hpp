// The removed-components test, for C++ callers.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::utils {

// `RemovedComponents.is_removed_component(tag, class_, removed_components)`.
bool is_removed_component(nb::handle tag, nb::handle class_, nb::handle removed_components);

// The `RemovedComponents` class.
nb::object removed_components_class();

// The removed-components test of one walk: the three lists asked of the
// removed components once, then `is_removed_component(tag, class_, ...)`
// answered from them.
class RemovedLists {
  public:
    explicit RemovedLists(nb::handle removed_components);
    bool removed(nb::handle tag, nb::handle class_) const;
    // Whether the answer can depend on the class value: false when both
    // class lists are empty lists (the value is then never read).
    bool reads_class() const;
    // Whether the lists are those of `removed_components`.
    bool of(nb::handle removed_components) const { return source_.is(removed_components); }

  private:
    nb::object source_, tags_, partial_, full_;
};

}  // namespace vt::loader::html::utils
