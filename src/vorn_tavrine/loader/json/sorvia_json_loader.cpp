// `SorviaJSONLoader`: a Sorvia page file (the page record the Sorvia
// downloader saved) into at most two elements: a table element of the fields
// the service extracted ("json") and a text element of the page as Markdown
// ("markdown"), both under the page's URL and the time it was fetched.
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

constexpr const char *kModule = "vorn_tavrine.loader.json.sorvia_json_loader";
// `load` and the table step reach `Element`, `datetime` and the other Python names through this
// handle on every call, not through references kept from start-up.
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, get{"get"}, source{"source"}, fetched_at{"fetched_at"}, json{"json"}, markdown{"markdown"},
    loaded_datetime{"loaded_datetime"}, include_json{"include_json"}, include_markdown{"include_markdown"},
    model_dump{"model_dump"};
}  // namespace names

const Step build_table_element_step{"_build_table_element"};
const Step normalize_value_step{"_normalize_value"};

// The columns are the object's own keys, so no lookup can miss. For {"title": "A", "price": 3}
// they are [title, price] with values ["A", "3"]. `marked` is passed as false because `load` has
// already refused marked integers in these fields.
nb::object build_table_element(nb::handle self, nb::handle json_data, nb::handle base_metadata) {
    nb::list columns = to_list(json_data.attr("keys")());
    nb::list values = row_values(self, normalize_value_step, json_data, columns, false);
    // A shallow copy is needed because `record_table_element` adds `raw_table` to the dict it is
    // given, and `load` uses the same base fields again for the Markdown element.
    nb::object fields = builtin("dict")(base_metadata);
    return record_table_element(this_module.attr("Element"), this_module.attr("ElementMetadata"), fields, columns,
                                values);
}

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs) {
    nb::object logger = self.attr(names::logger);
    log::info(logger, cat("Loading Sorvia JSON from source: ", plain_text(source)));
    // Marking lets a page load even if an over-long integer sits in a field that is not used here.
    // Each field that is used is checked below before it is read as text, since a marker is a str
    // and would otherwise pass as one.
    Parsed parsed = read_json_file(source, LongIntegers::mark);
    // The top level has to be an object: a JSON array has no `get` and ends in an AttributeError.
    // A key that is absent reads as None.
    nb::object get = parsed.value.attr(names::get);
    nb::object page_source = get(names::source.handle());
    if (parsed.marked) refuse_marked_integer(page_source, names::source);
    // A missing, null or empty page source falls back to the path given to `load`.
    nb::object base = this_module.attr("create_base_element_metadata")(truthy(page_source) ? page_source : source,
                                                                       this_module.attr("SORVIA"));
    nb::object base_fields = base.attr(names::model_dump)();
    nb::object fetched_at = get(names::fetched_at.handle());
    if (!fetched_at.is_none()) {
        if (parsed.marked) refuse_marked_integer(fetched_at, names::fetched_at);
        // Text that is not an ISO time raises a ValueError, and a value that is not a string a
        // TypeError; neither is caught here, so the load ends.
        nb::object when = this_module.attr("datetime").attr("fromisoformat")(fetched_at);
        // Replaces the time set by the base metadata. The format has no fraction or offset and
        // nothing is converted: 10:20:30.5+02:00 is stored as 10:20:30.
        set_item(base_fields, names::loaded_datetime, when.attr("strftime")("%Y-%m-%d %H:%M:%S"));
    }
    nb::list elements;
    // The switches are read at load time, so changing the attribute on an existing loader affects
    // its next load.
    if (truthy(self.attr(names::include_json))) {
        nb::object fields = get(names::json.handle());
        // Null, a missing key and an empty object all mean no table element, not an empty one.
        if (truthy(fields)) {
            if (parsed.marked) refuse_marked_integer(fields, names::json);
            // Called as a step so that a subclass's `_build_table_element` is honoured; the table
            // always precedes the Markdown element.
            elements.append(build_table_element_step.call(self, fields, base_fields));
        }
    }
    if (truthy(self.attr(names::include_markdown))) {
        nb::object markdown = get(names::markdown.handle());
        if (truthy(markdown)) {
            if (parsed.marked) refuse_marked_integer(markdown, names::markdown);
            // The Markdown goes in unchanged, without the normalising step. `base_fields` still
            // has no `raw_table`, provided the table step left the dict it received untouched, as
            // the built-in one does.
            elements.append(model::build_element(
                this_module.attr("Element"), markdown, nb::str(model::structure::UNCATEGORIZED_TEXT),
                model::make_metadata(this_module.attr("ElementMetadata"), base_fields)));
        }
    }
    log::info(logger, cat("Loaded ", std::to_string(Py_ssize_t(elements.size())),
                          " element(s) from source: ", plain_text(source)));
    return model::to_list_dict(elements);
}

// `load` reads all three attributes, so a subclass with its own `__init__` must call this one or
// set them itself. The switches are stored as given and tested only for truth.
void init_loader(nb::handle self, nb::handle include_json, nb::handle include_markdown) {
    nb::setattr(self, names::include_json, include_json);
    nb::setattr(self, names::include_markdown, include_markdown);
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
}

void init(nb::module_ &m) {
    nb::object base = bind_loader_classes(m);
    // `load` looks up `datetime`, `create_base_element_metadata` and `SORVIA` on the module, so
    // these bindings must keep their names. `TABLE` and `UNCATEGORIZED_TEXT` are different: the
    // elements are built from the C++ constants, and rebinding these two changes nothing here.
    m.attr("datetime") = import_attr("datetime", "datetime");
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata", "validate_file_extension"});
    m.attr("TABLE") = model::structure::TABLE;
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("SORVIA") = model::source_type::SORVIA;
    log::bind_logger_manager(m);

    nb::object load_fn = load_method(
        &load,
        "The elements of the Sorvia page file at `source`: a table element of its \"json\" fields (when\n"
        "`include_json`), then a text element of its \"markdown\" (when `include_markdown`), both with the\n"
        "page's \"source\" (else the file's name) and its \"fetched_at\" time (else the time of loading).\n"
        "`loaded_elements` and every option are not read.");
    ClassBuilder builder(m, "SorviaJSONLoader");
    builder.base(base)
        .doc(
            "Loads a Sorvia page file into a table element of its extracted fields and a Markdown text "
            "element.")
        .def("__init__", &init_loader,
             nb::sig("def __init__(self, include_json: bool = True, include_markdown: bool = True) -> None"),
             nb::arg("include_json") = true, nb::arg("include_markdown") = true,
             "`include_json`: build the table element of the page's \"json\" fields; `include_markdown`:\n"
             "build the text element of its \"markdown\".")
        .method("load", with_file_extension_check(load_fn, nb::str("json"), nb::str("Sorvia JSON Loader")))
        .def("_build_table_element", &build_table_element,
             nb::sig("def _build_table_element(self, json_data: dict[str, typing.Any], base_metadata_dict: "
                     "dict[str, typing.Any]) -> Element"),
             nb::arg("json_data"), nb::arg("base_metadata_dict"),
             "The table element of the extracted fields: one \"key: value\" line per field in the object's\n"
             "order, and `raw_table` [keys, values] added to the base metadata.");
    // `_resolve_columns` is not bound, as a page is a single record whose keys are the columns.
    // Both steps are remembered after `build`, which creates the class they belong to.
    nb::object cls = def_normalize_value(builder).build();
    build_table_element_step.remember(cls);
    normalize_value_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::json

// Registers under the same `kModule` that `this_module` resolves, so the two cannot drift apart.
VT_MODULE(vt::loader::json::kModule, vt::loader::json::init);
