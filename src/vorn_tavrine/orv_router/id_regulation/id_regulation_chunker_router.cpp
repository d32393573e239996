// `IDRegulationChunkerRouter`: whether parsed elements go to the regulation
// chunker: when the first element carries a set `regulation_id`, which the
// regulation parser stamps on every element of a document it parsed.
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/json/json_file.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/orv_router/router_common.hpp"

namespace vt::orv_router::id_regulation {
namespace {

// Converts the source, a path or a list already in memory, into elements and answers from the
// metadata of the first one. Reading and converting share one try block, so an ordinary failure of
// either becomes a logged warning and UNCATEGORIZED; the metadata lookup comes after that block,
// and its errors reach the caller. `result` builds each answer from the key and the enumeration
// that `init` binds on the module.
constexpr const char *kModule = "vorn_tavrine.orv_router.id_regulation.id_regulation_chunker_router";
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, metadata{"metadata"}, regulation_id{"regulation_id"}, warning{"warning"},
    exc_info{"exc_info"};
}  // namespace names

// Takes the member's name, not its value. The name is looked up on each call, so a misspelled one
// raises only when that answer is given.
nb::dict result(const char *member) {
    nb::dict out;
    out[this_module.attr("CHUNKER_TYPE_KEY")] = this_module.attr("ChunkerType").attr(member);
    return out;
}

nb::dict route(nb::handle self, nb::handle source, nb::args, nb::kwargs) {
    nb::list elements;
    try {
        // A string is taken as a file path, never as JSON text. Anything else, None included, goes
        // to the conversion as it is.
        nb::object data = is_str(source) ? loader::json::read_json_file(source).value : nb::borrow(source);
        // Declared after the read and destroyed when the try block ends, so it spans the
        // conversion but not the file access, and it is released when the conversion throws too.
        model::CollectorPause pause;
        elements = model::from_list_dict(data);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        // The exception object itself is passed as `exc_info`. The error is held by the C++ catch
        // at this point, so Python has no exception in progress from which logging could take the
        // traceback.
        self.attr(names::logger)
            .attr(names::warning)("Failed to load or parse: %s", str(redact(e.value())),
                                  nb::arg("exc_info") = nb::borrow(e.value()));
        return result("UNCATEGORIZED");
    }
    // An empty list has no first element to ask.
    if (elements.size() == 0) return result("UNCATEGORIZED");
    // A missing id reads as None. The truth test below puts None and "" together, so an id that is
    // present but empty does not select the regulation chunker.
    nb::object id = record::get_or(item(elements, 0).attr(names::metadata), names::regulation_id, nb::none());
    return result(truthy(id) ? "ID_REGULATION_CHUNKER" : "UNCATEGORIZED");
}

void init(nb::module_ &m) {
    nb::object base = base_orv_router_class();
    m.attr("BaseORVRouter") = base;
    bind_names(m, "vorn_tavrine.model.chunker_type", {"CHUNKER_TYPE_KEY", "ChunkerType"});
    m.attr("Element") = model::element_class();
    log::bind_logger_manager(m);
    ClassBuilder(m, "IDRegulationChunkerRouter")
        .base(base)
        .doc("Routes parsed elements to the regulation chunker when the first one carries a `regulation_id`.")
        .def(
            "__init__", [](nb::handle self) { init_router_logger(this_module.get(), self); },
            nb::sig("def __init__(self) -> None"), "Creates the router's logger.")
        .def("route", &route,
             nb::sig("def route(self, source: str | list[dict[str, typing.Any]], *args: typing.Any, **kwargs: "
                     "typing.Any) -> dict[str, ChunkerType]"),
             nb::arg("source").none(), nb::arg("args"), nb::arg("kwargs"),
             "{\"chunker_type\": ChunkerType.ID_REGULATION_CHUNKER} when the first of the element mappings\n"
             "`source` (or of those stored in the element-list file whose path it is) has a set\n"
             "`regulation_id`, else UNCATEGORIZED (with a warning and the traceback for a source that cannot\n"
             "be read or converted). Further arguments are ignored.")
        .build();
}

}  // namespace
}  // namespace vt::orv_router::id_regulation

VT_MODULE(vt::orv_router::id_regulation::kModule, vt::orv_router::id_regulation::init);
