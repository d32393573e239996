// Metadata records: the open pydantic models whose keys are declared fields
// or extra keys (`__pydantic_extra__`), and any other object whose keys are
// attributes. Reads never raise for an absent key.
//
//     nb::object value = vt::record::get(metadata, names::page_number);
//     if (!vt::record::present(value)) ...        // absent, or held as None
//     vt::record::set(metadata, names::page_number, nb::int_(3));
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::record {

// The value under `key` (an interned str), or an invalid object when the
// record does not hold it (the test `hasattr` makes). Extra keys and declared
// fields are read directly; any other object goes through attribute lookup.
nb::object get(nb::handle record, nb::handle key);

// The value under `key`, or `fallback` when absent.
nb::object get_or(nb::handle record, nb::handle key, nb::handle fallback);

// Whether a read gave a value that is not None.
inline bool present(const nb::object &value) { return value.is_valid() && !value.is_none(); }

// `setattr(record, key, value)`: the record's own assignment, with its
// validation and bookkeeping of set fields.
void set(nb::handle record, nb::handle key, nb::handle value);

}  // namespace vt::record
