// What the three service-record loaders (Trellan data, Trellan scrape and
// Sorvia page files) share: the record-value rule that turns one field value
// into text, the columns of a call, the table element of one record and the
// bindings of the steps they have in common.
#pragma once
#include <nanobind/nanobind.h>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/model/element.hpp"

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

// Binds `_resolve_columns(rows, schema)`: `resolve_columns` as an overridable
// step, with `checked` as above.
ClassBuilder &def_resolve_columns(ClassBuilder &builder, bool checked);

// Binds `_normalize_value(value)`: the record-value rule as an overridable step.
ClassBuilder &def_normalize_value(ClassBuilder &builder);

// Binds `__init__(self)`, which sets the loader's `logger` (named after the
// class, under `module`, looked up at call time).
ClassBuilder &def_logger_init(ClassBuilder &builder, const ModuleHandle &module);

// The class of a Trellan loader (data or scrape file), `name` on `m`:
// `__init__` (`def_logger_init` under `module`), `load` (`load_fn` behind
// the "json" extension check under `label`), `_resolve_columns` (with
// `checked`) and `_normalize_value`; both steps are remembered on it.
nb::object build_trellan_loader(nb::module_ &m, const ModuleHandle &module, const char *name, const char *doc,
                                nb::handle load_fn, const char *label, bool checked, const Step &resolve_columns,
                                const Step &normalize_value);

// The table text of one row: "column: value" lines joined by "\n".
nb::str table_text(nb::handle columns, nb::handle values);

// The table element of one record: its table text, structure TABLE, and
// metadata built by `metadata_class` from `fields` (changed in place) with
// `raw_table` [a copy of the columns, the values] added last.
nb::object record_table_element(nb::handle element_class, nb::handle metadata_class, nb::handle fields,
                                nb::handle columns, nb::handle values);

// The table elements of `records`, one a record in order, built while the
// cyclic collector pauses: the record's values (`row_values`), then its
// metadata fields (`fields_of(record)`, a new dict for each), then its
// element (`record_table_element`).
template <class FieldsOf>
nb::list record_table_elements(nb::handle self, const Step &normalize, nb::handle records, nb::handle columns,
                               bool marked, nb::handle element_class, nb::handle metadata_class, FieldsOf &&fields_of) {
    nb::list elements;
    model::CollectorPause pause;
    for (nb::handle record : records) {
        nb::list values = row_values(self, normalize, record, columns, marked);
        nb::object fields = fields_of(record);
        elements.append(record_table_element(element_class, metadata_class, fields, columns, values));
    }
    return elements;
}

}  // namespace vt::loader::json
