// `ConverterRouter`: whether a local file needs a DOC-to-DOCX conversion
// before it is loaded, decided by its name alone (".doc" in any letter case).
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/model/kind_enums.hpp"
#include "vorn_tavrine/orv_router/router_common.hpp"

namespace vt::orv_router {
namespace {

// Turns a path into a one-entry dict that says whether the file is a ".doc". `route` gets the
// extension through a Step called on the instance, compares it with ".doc" and picks one of two
// enumeration members. The key and the enumeration are read from the Python module on each call,
// so `init` has to bind them first, and the constructor has to run before `route`, which logs
// through the instance's logger.
constexpr const char *kModule = "vorn_tavrine.orv_router.converter_router";
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, lower{"lower"};
}  // namespace names

// The string has to equal the name under which `init` registers `get_extension` on the class.
const Step get_extension_step{"_get_extension"};

// The extension of the last path component, its leading dots skipped, from
// its last "." on, lower-cased; "" when it has none.
nb::object get_extension(nb::handle, nb::handle source) {
    if (!is_str(source)) raise(PyExc_TypeError, cat("expected a str path, got ", quoted(class_name(source))));
    const StrChars chars(source);
    const Py_ssize_t n = chars.size();
    // Without a slash the search yields -1 and the + 1 makes the whole string the last component.
    // In "dir/.a.DOC" start moves from 4 to 5 past the leading dot, the last dot is at 6, and the
    // result is ".doc".
    Py_ssize_t start = str_rfind(source, '/') + 1;
    while (start < n && chars[start] == '.') ++start;
    // A component that is empty or all dots, as in "dir/" or "..", leaves start at n and has no
    // extension. For ".doc" the skipped dot is the only one, so it has none either.
    Py_ssize_t dot = start < n ? str_rfind(source, '.', start, n) : -1;
    if (dot < 0) return nb::str("");
    return slice(source, dot, n).attr(names::lower)();
}

nb::dict route(nb::handle self, nb::handle source, nb::args, nb::kwargs) {
    nb::object logger = self.attr(names::logger);
    log::debug(logger, cat("Routing source: ", redact(source)));
    nb::object kinds = this_module.attr("ConverterType");
    nb::object extension = get_extension_step.call(self, source);
    // The comparison covers the whole extension, so ".docx" is UNCATEGORIZED.
    nb::object kind = equal(extension, nb::str(".doc")) ? kinds.attr("DOC") : kinds.attr("UNCATEGORIZED");
    log::debug(logger, cat("Successfully routed source: ", redact(source), " to converter type: ", plain_text(kind)));
    nb::dict out;
    out[this_module.attr("CONVERTER_TYPE_KEY")] = kind;
    return out;
}

void init(nb::module_ &m) {
    nb::object base = base_orv_router_class();
    m.attr("BaseORVRouter") = base;
    bind_names(m, "vorn_tavrine.model.converter_type", {"CONVERTER_TYPE_KEY", "ConverterType"});
    log::bind_logger_manager(m);

    ClassBuilder(m, "ConverterRouter")
        .base(base)
        .doc("Routes a local file to the DOC conversion by its \".doc\" extension (any letter case).")
        .def(
            "__init__", [](nb::handle self) { init_router_logger(this_module.get(), self); },
            nb::sig("def __init__(self) -> None"), "Creates the router's logger.")
        .def("route", &route,
             nb::sig("def route(self, source: str, *args: typing.Any, **kwargs: typing.Any) -> dict[str, "
                     "ConverterType]"),
             nb::arg("source"), nb::arg("args"), nb::arg("kwargs"),
             "{\"converter_type\": ConverterType.DOC} for a path whose extension is \".doc\" in any letter\n"
             "case, else UNCATEGORIZED; the file is not looked at. Further arguments are ignored.")
        .def("_get_extension", &get_extension, nb::sig("def _get_extension(self, source: str) -> str"),
             nb::arg("source"),
             "The extension of the path's last component (leading dots skipped) with its dot,\n"
             "lower-cased, or \"\" when it has none.")
        .build();
}

}  // namespace
}  // namespace vt::orv_router

VT_MODULE(vt::orv_router::kModule, vt::orv_router::init);
