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

// Read access to the keys of one record, for several reads in a row.
// `get(key)` gives the value under `key` (an interned str), or an invalid
// object when the record does not hold it (the test `hasattr` makes); a key
// held as None gives None. Extra keys and declared fields of a pydantic model
// are read directly; names its class defines, private names and other objects
// go through attribute lookup.
class View {
  public:
    explicit View(nb::handle record);
    nb::object get(nb::handle key) const;
    nb::object get_or(nb::handle key, nb::handle fallback) const;

  private:
    nb::object record_;
    nb::object fields_;  // the instance dictionary, when the record is a pydantic model
    nb::object extra_;   // its extra keys (a dict), when it keeps them
    bool model_ = false;
};

// `View(record).get(key)`.
nb::object get(nb::handle record, nb::handle key);

// The value under `key`, or `fallback` when absent.
nb::object get_or(nb::handle record, nb::handle key, nb::handle fallback);

// Whether a read gave a value that is not None.
inline bool present(const nb::object &value) { return value.is_valid() && !value.is_none(); }

// `setattr(record, key, value)`: the record's own assignment, with its
// validation and bookkeeping of set fields.
void set(nb::handle record, nb::handle key, nb::handle value);

}  // namespace vt::record
