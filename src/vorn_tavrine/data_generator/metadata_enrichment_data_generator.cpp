// `MetadataEnrichmentDataGenerator`: stamps metadata from the call's named
// options on every element. Options named for unpacking hold mappings whose
// entries become metadata keys; options named for keeping are stored whole
// under their own name.
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/data_generator/base_data_generator.hpp"

namespace vt::data_generator {
namespace {

// Turns the options of one call into metadata and sets it on each element. The constructor stores
// two tuples of option names; `generate` has the collecting step read the options under those
// names into one dict, then sets its entries on the records made from the input. Unpacked options
// are collected before kept ones, so on a shared key the kept value wins. The two tuples are the
// state the methods share, and a call leaves them unchanged.
constexpr const char *kModule = "vorn_tavrine.data_generator.metadata_enrichment_data_generator";
const ModuleHandle this_module{kModule};
const Step collect_metadata_step{"_collect_metadata"};

// Null and an empty sequence both become an empty tuple, so the loops in `collect_metadata` need
// no null check. A tuple made from a list is a snapshot: changing the list later does not change
// the generator.
nb::tuple frozen_names(nb::handle names) {
    if (names.is_none() || !truthy(names)) return nb::tuple();
    return nb::tuple(names);
}

// With unpack ("a",), keep ("b",) and the options a={"x": 1, "y": None}, b=0, the result is {"x":
// 1, "b": 0}: the null entry "y" is dropped, while the kept 0 stays.
nb::dict collect_metadata(nb::handle self, nb::handle kwargs) {
    nb::dict collected;
    for (nb::handle name : self.attr("kwargs_to_unpack_into_metadata")) {
        nb::object value = get_item(kwargs, name);
        // A null or empty option is passed over here, before `items` is called on it. When two
        // unpacked mappings share a key, the later name in the tuple overwrites the earlier one.
        if (!truthy(value)) continue;
        for (nb::handle entry : value.attr("items")()) {
            nb::object key = item(entry, 0), v = item(entry, 1);
            if (!v.is_none()) collected[key] = v;
        }
    }
    for (nb::handle name : self.attr("kwargs_to_keep_as_metadata_value")) {
        nb::object value = get_item(kwargs, name);
        // The test is for null, not for truth as in the loop above, so False, 0 and an empty
        // string are stored.
        if (!value.is_none()) collected[name] = value;
    }
    return collected;
}

nb::object generate(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    nb::object collected = collect_metadata_step.call(self, kwargs);
    // With nothing to add, the caller gets the same list object back and no records are built, so
    // the result may be the input itself.
    if (!truthy(collected)) return nb::borrow(elements);
    nb::object element_cls = this_module.attr("Element");
    nb::object records = element_cls.attr("from_list_dict")(elements);
    // Taken as a list once, since the same entries are walked again for each record.
    nb::object entries = nb::list(collected.attr("items")());
    for (nb::handle record : records) {
        nb::object metadata = record.attr("metadata");
        for (nb::handle entry : entries) record::set(metadata, item(entry, 0), item(entry, 1));
    }
    return element_cls.attr("to_list_dict")(records);
}

void init(nb::module_ &m) {
    vt::bind_names(m, "vorn_tavrine.model.element", {"Element"});
    m.attr("BaseDataGenerator") = base_data_generator_class();

    vt::ClassBuilder(m, "MetadataEnrichmentDataGenerator")
        .base(m.attr("BaseDataGenerator"))
        .doc("Adds metadata taken from the call's named options to every element.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle unpack, nb::handle keep) {
                nb::setattr(self, "kwargs_to_unpack_into_metadata", frozen_names(unpack));
                nb::setattr(self, "kwargs_to_keep_as_metadata_value", frozen_names(keep));
            },
            nb::sig("def __init__(self, kwargs_to_unpack_into_metadata: collections.abc.Sequence[str] | None = None, "
                    "kwargs_to_keep_as_metadata_value: collections.abc.Sequence[str] | None = None) -> None"),
            nb::arg("kwargs_to_unpack_into_metadata").none() = nb::none(),
            nb::arg("kwargs_to_keep_as_metadata_value").none() = nb::none(),
            "Names of options whose mappings are unpacked into the metadata, and of options stored whole "
            "under their own name.")
        .def("generate", &generate,
             nb::sig("def generate(self, elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                     "list[dict[str, typing.Any]]"),
             nb::arg("elements").none(), nb::arg("kwargs"),
             "Returns new element mappings with the collected metadata set, or the given list when there "
             "is none to add.")
        .def(
            "_collect_metadata", [](nb::handle self, nb::handle kwargs) { return collect_metadata(self, kwargs); },
            nb::sig("def _collect_metadata(self, kwargs: dict[str, typing.Any]) -> dict[str, typing.Any]"),
            nb::arg("kwargs"), "The metadata that the call's options give, null values left out.")
        .build();
}

}  // namespace
}  // namespace vt::data_generator

VT_MODULE(vt::data_generator::kModule, vt::data_generator::init);
