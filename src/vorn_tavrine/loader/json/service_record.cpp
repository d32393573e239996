/*
 * Turns the records of a parsed service file into table elements, and binds the steps the JSON
 * loaders share. The columns are settled once per call; `row_values` then reads each record along
 * them and passes every value through the normalising step, and `record_table_element` packs
 * columns and values into text and metadata. Columns and values are matched by position alone, so
 * both lists must keep the same order and length. The `def_` helpers expose these functions as
 * Python methods, which lets a subclass replace a step.
 */
#include "vorn_tavrine/loader/json/service_record.hpp"

#include <string>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/json/json_file.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::json {
namespace {
namespace names {
const Name raw_table{"raw_table"};
}  // namespace names
}  // namespace

nb::object normalize_value(nb::handle value) {
    if (value.is_none()) return nb::str("");
    if (is_str(value)) return nb::borrow(value);
    // Tuples are written as JSON arrays too. Non-ASCII characters stay readable in the table text
    // because escaping is turned off.
    if (is_list(value) || is_dict(value) || is_tuple(value)) {
        vt::json::DumpOptions options;
        options.ensure_ascii = false;
        return str_from_utf8(vt::json::dumps(value, options));
    }
    return nb::str(value);
}

nb::list resolve_columns(nb::handle rows, nb::handle schema, bool checked) {
    if (schema.is_none()) {
        nb::list columns;
        // `seen` serves as a set while `columns` keeps the order: rows with keys (a, b) and (b, c)
        // give [a, b, c]. No rows give an empty list.
        nb::dict seen;
        for (nb::handle row : rows) {
            for (nb::handle key : row) {
                if (seen.contains(key)) continue;
                seen[key] = nb::none();
                columns.append(key);
            }
        }
        return columns;
    }
    // An empty schema is where the two modes part: `checked` raises for [], while the other mode
    // returns it and yields tables without columns.
    if (checked) {
        if (!is_list(schema) || length(schema) == 0)
            raise(PyExc_ValueError, "Invalid schema: must be a non-empty list of strings");
        for (nb::handle name : schema)
            if (!is_str(name) || str_length(name) == 0)
                raise(PyExc_ValueError, "Invalid schema: all keys must be non-empty strings");
    } else {
        // Any list of strings, an empty one included, is taken as it is.
        if (!is_list(schema)) raise(PyExc_ValueError, "Invalid schema: must be a list of strings");
        for (nb::handle name : schema)
            if (!is_str(name)) raise(PyExc_ValueError, "Invalid schema: all keys must be strings");
    }
    return to_list(schema);
}

nb::list row_values(nb::handle self, const Step &normalize, nb::handle row, nb::handle columns, bool marked) {
    // Asked once per row rather than per value. `method` stays empty when the step is the class's
    // own, so the loop below must test `own` before calling it.
    const bool own = normalize.is_own(self);
    nb::object method = own ? nb::object() : self.attr(normalize.name());
    nb::list values;
    for (nb::handle column : columns) {
        nb::object value;
        if (is_dict(row)) {
            // A missing key and a null both end up as None here, so the default rule makes both
            // "". A row that is not a dict has no such fallback and goes through `get_item`.
            nb::handle found = dict_value(row, column);
            value = found.is_valid() ? nb::borrow(found) : nb::none();
        } else {
            value = get_item(row, column);
        }
        // Must come before normalising: the marker is a str subclass and would pass for ordinary
        // text afterwards. Only the requested columns are tested, so a marked integer in another
        // field does not stop the load.
        if (marked) refuse_marked_integer(value, column);
        values.append(own ? normalize_value(value) : method(value));
    }
    return values;
}

nb::str table_text(nb::handle columns, nb::handle values) {
    // `storage` is reused by every `utf8_view` call, so each view is appended to `text` before the
    // next call. Columns [a, b] with values [1, 2] give "a: 1", a newline, then "b: 2"; no columns
    // give "".
    std::string text, storage;
    const Py_ssize_t n = length(columns);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i) text += '\n';
        text += utf8_view(item(columns, i), storage);
        text += ": ";
        text += utf8_view(item(values, i), storage);
    }
    return str_from_utf8(text);
}

nb::object record_table_element(nb::handle element_class, nb::handle metadata_class, nb::handle fields,
                                nb::handle columns, nb::handle values) {
    nb::list table;
    // The columns are copied because one list serves all records of a call, and elements sharing
    // it would see each other's edits. `values` goes in as it is, so the caller must pass a list
    // made for this record.
    table.append(to_list(columns));
    table.append(values);
    set_item(fields, names::raw_table, table);
    return model::build_element(element_class, table_text(columns, values), nb::str(model::structure::TABLE),
                                model::make_metadata(metadata_class, fields));
}

ClassBuilder &def_resolve_columns(ClassBuilder &builder, bool checked) {
    return builder.def(
        "_resolve_columns",
        [checked](nb::handle, nb::handle rows, nb::handle schema) { return resolve_columns(rows, schema, checked); },
        nb::sig("def _resolve_columns(self, rows: list[dict[str, typing.Any]], schema: list[str] | None) -> "
                "list[str]"),
        nb::arg("rows"), nb::arg("schema").none(),
        checked ? "The column names of one call: the schema (a non-empty list of non-empty strings, else a\n"
                  "ValueError), or every key of every row in first-seen order when it is None."
                : "The column names of one call: the schema as given (a list of strings), or every key of every\n"
                  "row in first-seen order when it is None.");
}

ClassBuilder &def_normalize_value(ClassBuilder &builder) {
    return builder.def(
        "_normalize_value", [](nb::handle, nb::handle value) { return normalize_value(value); },
        nb::sig("def _normalize_value(self, value: typing.Any) -> str"), nb::arg("value").none(),
        "The text of one field value: \"\" for None, a string itself, a list or mapping as one-line\n"
        "JSON, True/False, and numbers as Python writes them.");
}

ClassBuilder &def_logger_init(ClassBuilder &builder, const ModuleHandle &module) {
    // `module` is captured by reference and used whenever an instance is created, so the handle
    // passed in must outlive the class, as a namespace-level constant does.
    return builder.def(
        "__init__",
        [&module](nb::handle self) { nb::setattr(self, "logger", log::logger_for_instance(module.get(), self)); },
        nb::sig("def __init__(self) -> None"), "Creates the loader's logger.");
}

nb::object build_trellan_loader(nb::module_ &m, const ModuleHandle &module, const char *name, const char *doc,
                                nb::handle load_fn, const char *label, bool checked, const Step &resolve_columns,
                                const Step &normalize_value) {
    ClassBuilder builder(m, name);
    // `BaseLoader` is read from the module, so it must be bound on `m` before this runs.
    builder.base(m.attr("BaseLoader")).doc(doc);
    def_logger_init(builder, module)
        .method("load", with_file_extension_check(load_fn, nb::str("json"), nb::str(label)));
    def_resolve_columns(builder, checked);
    nb::object cls = def_normalize_value(builder).build();
    // The steps can be remembered only once `build` has produced the class; `row_values` relies on
    // that to tell the class's own `_normalize_value` from an override.
    resolve_columns.remember(cls);
    normalize_value.remember(cls);
    return cls;
}

}  // namespace vt::loader::json
