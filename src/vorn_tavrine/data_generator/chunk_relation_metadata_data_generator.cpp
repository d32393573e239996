// `ChunkRelationMetadataDataGenerator`: treats every element as one chunk of
// one file and stamps the chunk-relation keys on it: the file id, its own id,
// its neighbours' ids, empty parent and children links and its position.
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/data_generator/base_data_generator.hpp"

namespace vt::data_generator {
namespace {

// Chains a list of element mappings by writing computed ids into their metadata. `generate` turns
// the mappings into `Element` records, settles on a file id and passes both to `_assign_metadata`,
// which changes the records in place; they are then dumped back to mappings. Ids depend on the
// file id and the position alone, so a neighbour's id is known before that neighbour is reached.
// With no elements, or when the first one already holds the relation keys, the caller's own list
// comes back.
constexpr const char *kModule = "vorn_tavrine.data_generator.chunk_relation_metadata_data_generator";
constexpr const char *kIdSuffix = "-ChunkRelationMetadataDataGenerator";

const ModuleHandle this_module{kModule};

namespace names {
const Name file_id{"file_id"}, chunk_id{"chunk_id"}, previous_chunk{"previous_chunk"}, next_chunk{"next_chunk"},
    parent_chunk{"parent_chunk"}, children_chunk{"children_chunk"}, order{"order"}, metadata{"metadata"};
}  // namespace names

// The name must match the method registered in `init`.
const Step assign_metadata_step{"_assign_metadata"};

nb::object assign_metadata(nb::handle, nb::handle elements, nb::handle file_id) {
    const std::string base = plain_text(file_id) + kIdSuffix;
    const Py_ssize_t n = nb::len(elements);
    // Positions count from 1: the file id "F" gives "F-ChunkRelationMetadataDataGenerator-1" for
    // the first element.
    auto id_of = [&](Py_ssize_t position) { return str(cat(base, "-", std::to_string(position))); };
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object metadata = item(elements, i).attr(names::metadata);
        record::set(metadata, names::file_id, file_id);
        record::set(metadata, names::chunk_id, id_of(i + 1));
        // `id_of(i)` names the previous element, since the current one is `id_of(i + 1)`. Of three
        // elements, the middle one (i = 1) has the id ending in -2 and links to -1 and -3; the
        // ends of the chain hold None, and a lone element has None on both sides.
        record::set(metadata, names::previous_chunk, i > 0 ? nb::object(id_of(i)) : nb::none());
        record::set(metadata, names::next_chunk, i < n - 1 ? nb::object(id_of(i + 2)) : nb::none());
        record::set(metadata, names::parent_chunk, nb::none());
        record::set(metadata, names::children_chunk, nb::none());
        // Stored as a float: 1.0 for the first element, 2.0 for the second.
        record::set(metadata, names::order, nb::float_(static_cast<double>(i + 1)));
    }
    return nb::borrow(elements);
}

nb::object generate(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr("logger");
    log::info(logger, "Starting chunk relation metadata data generator.");
    // The None test comes first because taking the length of None raises.
    if (elements.is_none() || nb::len(elements) == 0) {
        log::info(logger, "Input elements are empty. Skipping chunk relation metadata assignment.");
        return nb::borrow(elements);
    }
    nb::object records = mod.attr("Element").attr("from_list_dict")(elements);
    nb::object first_metadata = item(records, 0).attr(names::metadata);

    bool has_all = true;
    const record::View first(first_metadata);
    // Looks at the first element alone, so a list is either stamped whole or left whole. The test
    // is for a valid object and not for None, since a stamped first chunk holds None as
    // `previous_chunk`, `parent_chunk` and `children_chunk`.
    for (nb::handle key : mod.attr("_CHUNK_RELATION_FIELDS"))
        if (!first.get(key).is_valid()) {
            has_all = false;
            break;
        }
    if (has_all) {
        log::info(logger, "Chunk relation metadata already exists. Skipping assignment.");
        // Hands back the caller's list; the records built above are dropped.
        return nb::borrow(elements);
    }

    nb::object file_id = kwarg(kwargs, names::file_id, nb::none());
    // The option is preferred, then the first element's own id, then a new UUID. An empty string
    // as the option counts as not given. The chosen id is written to every element, over any other
    // file id it holds.
    if (!truthy(file_id)) {
        nb::object own = first.get(names::file_id);
        if (record::present(own)) {
            file_id = own;
        } else {
            file_id = mod.attr("uuid").attr("uuid4")().attr("hex");
            log::info(logger, cat("No file_id provided. Generated UUID: ", plain_text(file_id)));
        }
    }
    records = assign_metadata_step.call(self, records, file_id);
    log::info(logger,
              cat("Successfully assigned chunk relation metadata to ", std::to_string(nb::len(records)), " elements."));
    return mod.attr("Element").attr("to_list_dict")(records);
}

void init(nb::module_ &m) {
    m.attr("uuid") = vt::import("uuid");
    vt::bind_names(m, "vorn_tavrine.model.element", {"Element"});
    vt::log::bind_logger_manager(m);
    m.attr("BaseDataGenerator") = base_data_generator_class();
    m.attr("_CHUNK_RELATION_FIELDS") =
        nb::make_tuple("file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk");

    vt::ClassBuilder(m, "ChunkRelationMetadataDataGenerator")
        .base(m.attr("BaseDataGenerator"))
        .doc(
            "Links a file's elements into one chain of chunks: file id, chunk ids, neighbour links, "
            "empty parent and children links and the position as `order`.")
        .def(
            "__init__",
            [](nb::handle self) { nb::setattr(self, "logger", vt::log::logger_for_instance(this_module.get(), self)); },
            nb::sig("def __init__(self) -> None"), "Creates the generator; it has no settings.")
        .def("generate", &generate,
             nb::sig("def generate(self, elements: list[dict[str, typing.Any]] | None, **kwargs: typing.Any) -> "
                     "list[dict[str, typing.Any]] | None"),
             nb::arg("elements").none(), nb::arg("kwargs"),
             "Returns new element mappings with the chunk-relation keys set (option `file_id`), or the "
             "given list when it is empty or its first element already holds the relation keys.")
        .def("_assign_metadata", &assign_metadata,
             nb::sig("def _assign_metadata(self, elements: list[Element], file_id: str) -> list[Element]"),
             nb::arg("elements"), nb::arg("file_id").none(),
             "Sets the relation keys on each element's metadata in place and returns the list.")
        .build();
}

}  // namespace
}  // namespace vt::data_generator

VT_MODULE(vt::data_generator::kModule, vt::data_generator::init);
