// `TrellanJSONLoader`: a Trellan data file (the service's data answer as the
// Trellan downloader saved it) into one table element per record of its
// "data" list: one "column: value" line per column, and the record as a
// two-row `raw_table` (column names, then values).
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/json/json_file.hpp"
#include "vorn_tavrine/loader/json/service_record.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::json {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.json.trellan_json_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, get{"get"}, data{"data"}, schema{"schema"}, source_url{"source_url"};
}  // namespace names

// load calls these two steps and init hands the same objects to build_trellan_loader, so both
// places share one spelling of each step name.
const Step resolve_columns_step{"_resolve_columns"};
const Step normalize_value_step{"_normalize_value"};

// Parses the file, keeps its records, settles one column list for all of them, then has
// record_table_elements build the elements, with record_fields supplying the metadata fields of a
// record.
nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object logger = self.attr(names::logger);
    log::info(logger, cat("Loading Trellan JSON from source: ", plain_text(source)));
    // Parsing leaves marks instead of failing at once; parsed.marked then tells the later steps
    // whether a marked integer has to be looked for.
    Parsed parsed = read_json_file(source, LongIntegers::mark);
    // A file without a "data" key yields an empty list here and so ends at the early return below,
    // not in an error.
    nb::object rows = parsed.value.attr(names::get)(names::data.handle(), nb::list());
    nb::list records;
    // Entries that are not objects are dropped without a message: [{"a": 1}, 5, {"b": 2}] leaves
    // two records, still in file order.
    for (nb::handle row : nb::iter(rows))
        if (is_dict(row)) records.append(row);
    // Returning here skips column resolution and metadata, so a `schema` option is not even looked
    // at when there is nothing to show.
    if (records.size() == 0) {
        log::info(logger, cat("No valid rows found in source: ", plain_text(source)));
        return nb::list();
    }
    // Columns are resolved once over all records, so that each table of this load has the same
    // columns in the same order.
    nb::object columns = resolve_columns_step.call(self, records, kwarg(kwargs, names::schema, nb::none()));

    // Built once per load, outside the record loop, so the elements share one load time and one
    // recorded source.
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), this_module.attr("TRELLAN"));
    nb::dict base_fields = model::base_metadata_fields(base);
    auto record_fields = [&](nb::handle record) {
        // A fresh copy per record keeps the source_url of one record from overwriting that of
        // another.
        nb::object fields = dict_copy(base_fields);
        nb::object url = get_item(record, names::source_url);
        // The URL is taken from the raw record straight into the metadata, so a marked integer in
        // it has to be refused before it is stored.
        if (parsed.marked) refuse_marked_integer(url, names::source_url);
        set_item(fields, names::source_url, url);
        return fields;
    };
    nb::list elements =
        record_table_elements(self, normalize_value_step, records, columns, parsed.marked, this_module.attr("Element"),
                              this_module.attr("ElementMetadata"), record_fields);
    log::info(logger, cat("Loaded ", std::to_string(Py_ssize_t(elements.size())),
                          " elements from source: ", plain_text(source)));
    return model::to_list_dict(elements);
}

// load fetches create_base_element_metadata, TRELLAN, Element and ElementMetadata from this module
// by name, so a binding renamed or removed here shows up as an error only when a file is loaded.
void init(nb::module_ &m) {
    bind_loader_classes(m);
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata", "validate_file_extension"});
    m.attr("TABLE") = model::structure::TABLE;
    m.attr("TRELLAN") = model::source_type::TRELLAN;
    log::bind_logger_manager(m);

    nb::object load_fn =
        load_method(&load,
                    "One table element mapping per record (object) of the \"data\" list of the Trellan data file at\n"
                    "`source`, in order: one \"column: value\" line per column, and `raw_table` [columns, values];\n"
                    "`loaded_elements` is not read.\n\n"
                    "Options (keyword arguments):\n"
                    "  schema (default None): the list of column names to show, in order; None shows every key of\n"
                    "    every record in first-seen order.\n"
                    "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
                    "    metadata instead of `source`.");
    build_trellan_loader(m, this_module, "TrellanJSONLoader",
                         "Loads a Trellan data file into one table element per record.", load_fn, "Trellan JSON Loader",
                         true, resolve_columns_step, normalize_value_step);
}

}  // namespace
}  // namespace vt::loader::json

VT_MODULE(vt::loader::json::kModule, vt::loader::json::init);
