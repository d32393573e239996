// `ParserRouter`: which parser kind fits a loaded document, from the
// `source_type` of its first element, the elements given as mappings or as
// the path of an element-list file. Every element is converted first, so one
// malformed element routes the whole document to UNCATEGORIZED.
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/json/json_file.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/orv_router/router_common.hpp"

namespace vt::orv_router {
namespace {

constexpr const char *kModule = "vorn_tavrine.orv_router.parser_router";
// Constants such as `ParserType` and `PARSER_TYPE_KEY` are read through this handle when a
// function runs, so `init` must have bound them on the module before a router is created or used.
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, source_type_to_parser_type{"source_type_to_parser_type"}, metadata{"metadata"},
    source_type{"source_type"};
}  // namespace names

// Looked up anew on each call, since the enum member belongs to a Python class that is bound only
// when `init` runs.
nb::object uncategorized() { return this_module.attr("ParserType").attr("UNCATEGORIZED"); }

nb::dict result(nb::handle kind) {
    nb::dict out;
    out[this_module.attr("PARSER_TYPE_KEY")] = kind;
    return out;
}

// A source passes through up to three stages: read the file if it is a string, convert the
// elements, then look up the first element's type. Ordinary failures in the first two stages end
// in a warning and UNCATEGORIZED instead of an exception, so a caller gets the same dict shape
// either way.
nb::dict route(nb::handle self, nb::handle source, nb::args, nb::kwargs) {
    nb::object logger = self.attr(names::logger);
    // A source that is not a string is taken as the element data itself and goes straight to the
    // conversion, which rejects unsuitable values.
    nb::object data = nb::borrow(source);
    if (is_str(source)) {
        try {
            data = loader::json::read_json_file(source).value;
        } catch (nb::python_error &e) {
            // Only ordinary errors may turn into a routing answer; anything else has to reach the
            // caller, or the router would swallow it.
            if (!is_ordinary_error(e)) throw;
            // Both parts are redacted because the path and the error text can each carry a link
            // with a signed query.
            log::warning(logger, cat("Failed to load json from '", redact(source), "': ", redact(e.value())));
            return result(uncategorized());
        }
    }
    nb::list elements;
    try {
        // The pause is scoped to this block, so it ends with the conversion, also when the
        // conversion throws.
        model::CollectorPause pause;
        elements = model::from_list_dict(data);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        log::warning(logger, cat("Invalid loaded elements structure: ", redact(e.value())));
        return result(uncategorized());
    }
    // This has to come before element 0 is read below, which an empty list does not have.
    if (elements.size() == 0) {
        log::warning(logger, "Loaded elements is empty.");
        return result(uncategorized());
    }
    nb::object source_type = item(elements, 0).attr(names::metadata).attr(names::source_type);
    // The table is read from the instance, so a router whose table was changed after construction
    // routes by the changed one.
    nb::object table = self.attr(names::source_type_to_parser_type);
    nb::object kind = nb::none();
    // A null or otherwise non-string type skips the lookup and keeps `kind` at None.
    if (is_str(source_type)) kind = get_item(table, str(to_utf8(source_type)), nb::none());
    // One fallback serves three cases: a type that is not a string, a string without a table
    // entry, and an entry whose value is None. None of them logs a warning, unlike the failures
    // above.
    if (kind.is_none()) kind = uncategorized();
    log::debug(logger,
               cat("Routed source_type '", plain_text(source_type), "' to parser_type '", plain_text(kind), "'"));
    return result(kind);
}

void init_router(nb::handle self) {
    init_router_logger(this_module.get(), self);
    nb::object kinds = this_module.attr("ParserType");
    nb::dict table;
    // The pairs hold names, not values: the left one is a constant of this module, the right one a
    // member of `ParserType`. A new kind needs its constant in the `bind_names` list of `init` as
    // well, or the attribute lookup in the loop fails.
    static const std::pair<const char *, const char *> entries[] = {{"PDF", "PDF_PARSER"},
                                                                    {"DOCX", "DOCX_PARSER"},
                                                                    {"PPTX", "PPTX_PARSER"},
                                                                    {"XLSX", "XLSX_PARSER"},
                                                                    {"HTML", "HTML_PARSER"},
                                                                    {"CSV", "CSV_PARSER"},
                                                                    {"TXT", "TXT_PARSER"},
                                                                    {"AUDIO", "AUDIO_PARSER"},
                                                                    {"VIDEO", "VIDEO_PARSER"},
                                                                    {"IMAGE", "IMAGE_PARSER"},
                                                                    {"GOOGLE_DOCS", "GOOGLE_DOCS_PARSER"}};
    for (const auto &[constant, member] : entries) table[this_module.attr(constant)] = kinds.attr(member);
    nb::setattr(self, names::source_type_to_parser_type, table);
}

void init(nb::module_ &m) {
    nb::object base = base_orv_router_class();
    m.attr("BaseORVRouter") = base;
    bind_names(m, "vorn_tavrine.model.parser_type", {"PARSER_TYPE_KEY", "ParserType"});
    bind_names(m, "vorn_tavrine.model.element_metadata",
               {"PDF", "DOCX", "PPTX", "XLSX", "HTML", "CSV", "TXT", "AUDIO", "VIDEO", "IMAGE", "GOOGLE_DOCS"});
    m.attr("Element") = model::element_class();
    // `init_router` takes its logger from this module's `LoggerManager`, so the name must be bound
    // here.
    log::bind_logger_manager(m);
    ClassBuilder(m, "ParserRouter")
        .base(base)
        .doc("Routes loaded elements to a parser kind by the `source_type` of the first element.")
        .def("__init__", &init_router, nb::sig("def __init__(self) -> None"),
             "Creates the router's logger and its `source_type_to_parser_type` table.")
        .def("route", &route,
             nb::sig("def route(self, source: str | list[dict[str, typing.Any]], *args: typing.Any, **kwargs: "
                     "typing.Any) -> dict[str, ParserType]"),
             nb::arg("source").none(), nb::arg("args"), nb::arg("kwargs"),
             "{\"parser_type\": kind} for the element mappings `source`, or for those stored in the\n"
             "element-list file whose path `source` is: the kind of the first element's `source_type`, or\n"
             "UNCATEGORIZED (with a warning for a source that cannot be read or converted, or is empty).\n"
             "Further arguments are ignored.")
        .build();
}

}  // namespace
}  // namespace vt::orv_router

VT_MODULE(vt::orv_router::kModule, vt::orv_router::init);
