// What the three service-record loaders (Trellan data, Trellan scrape and
// Sorvia page files) share: the record-value rule that turns one field value
// into text, the columns of a call, the table element of one record and the
// bindings of the steps they have in common.
#pragma once
#include <nanobind/nanobind.h>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"

namespace nb = nanobind;

namespace vt::loader::json {

// The record-value rule: None gives "", a string itself, a list or mapping
// its one-line JSON text (", " and ": ", members in their order, non-ASCII
// characters as themselves, NaN and the infinities as NaN, Infinity and
// -Infinity), True and False "True" and "False", an integer its decimal
// digits and a double its shortest round-trip text (`repr`).
nb::object normalize_value(nb::handle value);

// The columns of one call. Without a schema (None): every key of every row
// in first-seen order. With one: the schema itself (its order, its repeats,
// names no row holds). With `checked` it must be a non-empty list of
// non-empty strings, else any list of strings (else a ValueError either way).
nb::list resolve_columns(nb::handle rows, nb::handle schema, bool checked);

// The values of one row, column by column (a missing key reads as None),
// through the loader's `_normalize_value` step (its C++ body while it is the
// class's own); when the file held marked over-long integers, one under a
// column is refused with a ValueError naming the column.
nb::list row_values(nb::handle self, const Step &normalize, nb::handle row, nb::handle columns, bool marked);

// Binds `_normalize_value(value)`: the record-value rule as an overridable step.
ClassBuilder &def_normalize_value(ClassBuilder &builder);

// Binds `__init__(self)`, which sets the loader's `logger` (named after the
// class, under `module`, looked up at call time).
ClassBuilder &def_logger_init(ClassBuilder &builder, const ModuleHandle &module);

// The table text of one row: "column: value" lines joined by "\n".
nb::str table_text(nb::handle columns, nb::handle values);

}  // namespace vt::loader::json
