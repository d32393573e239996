// Components that travel: an instance pickles as its settings. What it opened
// or cached (store clients, cache wrappers, request processors, retry
// executors) is left out of the pickled state, or travels as the few settings
// it is rebuilt from, and is rebuilt on the other side before first use.
#pragma once
#include <vector>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// One instance attribute that does not travel as it stands.
struct Transient {
    const char *name;
    // The settings it travels as (`value` is the attribute); null: nothing travels.
    nb::object (*settings)(nb::handle self, nb::handle value) = nullptr;
    // Its value on the other side, from `self` (every other attribute already
    // restored) and what travelled (None when nothing did); null: left out, so
    // the class's own lazy path (or its class attribute) builds it on first use.
    nb::object (*rebuild)(nb::handle self, nb::handle settings) = nullptr;
};

// Gives a built class `__getstate__` and `__setstate__` (inherited by its
// subclasses): the state is the instance dictionary without the transient
// attributes, plus what they travel as. `pickle`, `copy` and `cloudpickle` use them.
void travel_as_settings(nb::handle cls, std::vector<Transient> transients);

// Whether `value`'s class says how it pickles: a `__reduce_ex__`, `__reduce__`
// or `__getstate__` of its own (not `object`'s), or a reducer registered for it
// with `copyreg`. A component holding a setting whose kind is known not to
// pickle as plain attributes (an engine or a driver connection) travels only
// when the setting says so.
bool pickles_its_own_way(nb::handle value);

// Gives a built class a `__copy__` that shares every attribute, as a shallow
// copy of a plain object does: for a class whose pickled state refuses a
// setting that does not pickle (or reopens what it opened), which `copy.copy`
// would otherwise go through.
void copy_shares_everything(nb::handle cls);

}  // namespace vt
