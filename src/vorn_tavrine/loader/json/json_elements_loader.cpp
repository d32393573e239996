// `JSONElementsLoader`: a stored element list (a JSON array of element
// mappings) back into element mappings, optionally re-keyed to a new file id:
// `file_id` set on every element, and the chunk id and the four chunk links
// built from the old file id rewritten to start with the new one.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/json/json_file.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::loader::json {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.json.json_elements_loader";
const ModuleHandle this_module{kModule};
constexpr const char *kJson = "json";

namespace names {
const Name metadata{"metadata"}, file_id{"file_id"}, startswith{"startswith"};
// The chunk-relation keys that a new file id rewrites, in this order.
const Name chunk_id{"chunk_id"}, next_chunk{"next_chunk"}, previous_chunk{"previous_chunk"},
    parent_chunk{"parent_chunk"}, children_chunk{"children_chunk"};
}  // namespace names

const Step update_elements_file_id_step{"_update_elements_file_id"};

bool is_empty_text(nb::handle value) { return is_str(value) && str_length(value) == 0; }

// `new_id + value[len(old_id):]` when `value` starts with `old_id`, else
// `new_id + value`; done directly for strings, and through the string
// operations themselves otherwise, so that a value or id of another kind is
// their type or attribute error.
nb::object rekeyed(nb::handle value, nb::handle old_id, nb::handle new_id) {
    nb::object rest;
    if (is_exact_str(value) && is_exact_str(old_id) && is_exact_str(new_id)) {
        rest = str_starts_with(value, old_id) ? slice(value, str_length(old_id), str_length(value)) : nb::borrow(value);
    } else {
        rest = nb::borrow(value);
        if (truthy(value.attr(names::startswith)(old_id))) rest = slice(value, length(old_id), PY_SSIZE_T_MAX);
    }
    return new_id + rest;
}

nb::object update_elements_file_id(nb::handle, nb::handle elements, nb::handle new_file_id) {
    const Name *links[] = {&names::chunk_id, &names::next_chunk, &names::previous_chunk, &names::parent_chunk,
                           &names::children_chunk};
    model::CollectorPause pause;
    for (nb::handle element : elements) {
        nb::object metadata = element.attr(names::metadata);
        nb::object old_id = record::get_or(metadata, names::file_id, nb::none());
        record::set(metadata, names::file_id, new_file_id);
        if (!truthy(old_id)) continue;
        record::View view(metadata);
        for (const Name *key : links) {
            nb::object value = view.get(*key);
            if (!record::present(value) || is_empty_text(value)) continue;
            record::set(metadata, *key, rekeyed(value, old_id, new_file_id));
        }
    }
    return nb::borrow(elements);
}

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::list elements;
    {
        Parsed parsed = read_json_file(source);
        model::CollectorPause pause;
        elements = model::from_list_dict(parsed.value);
    }
    nb::object new_file_id = kwarg(kwargs, names::file_id, nb::none());
    if (truthy(new_file_id)) update_elements_file_id_step.call(self, elements, new_file_id);
    model::CollectorPause pause;
    return model::to_list_dict(elements);
}

void init(nb::module_ &m) {
    nb::object base = bind_loader_classes(m, false);
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"validate_file_extension"});
    m.attr("JSON") = kJson;

    nb::object load_fn =
        load_method(&load,
                    "The element mappings stored in the element-list file at `source` (a JSON array of element\n"
                    "mappings), normalised by the element model; `loaded_elements` is not read.\n\n"
                    "Options (keyword arguments):\n"
                    "  file_id (default None): when given and not empty, every element's `file_id` becomes it, and\n"
                    "    its chunk id and chunk links built from the old file id are rewritten to start with it.");
    nb::object cls =
        ClassBuilder(m, "JSONElementsLoader")
            .base(base)
            .doc("Loads a stored element list back into element mappings, optionally under a new file id.")
            .method("load", with_file_extension_check(load_fn, m.attr("JSON"), nb::str("JSON Elements Loader")))
            .def("_update_elements_file_id", &update_elements_file_id,
                 nb::sig("def _update_elements_file_id(self, elements: list[Element], new_file_id: str) -> "
                         "list[Element]"),
                 nb::arg("elements"), nb::arg("new_file_id"),
                 "Sets `file_id` to `new_file_id` on every element's metadata and, for an element that had a\n"
                 "file id, replaces one leading occurrence of it in `chunk_id`, `next_chunk`, `previous_chunk`,\n"
                 "`parent_chunk` and `children_chunk` (or prefixes the value whole) with the new id; the\n"
                 "elements are changed in place and the same list is returned.")
            .build();
    update_elements_file_id_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::json

VT_MODULE(vt::loader::json::kModule, vt::loader::json::init);
