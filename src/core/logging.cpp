/*
 * Looks up `LoggerManager` on the given module at every request and calls it anew, so
 * `bind_logger_manager` must have run on that module before a logger is asked for.
 */
#include "core/logging.hpp"

#include "core/py.hpp"

namespace vt::log {

void bind_logger_manager(nb::handle module) {
    nb::setattr(module, "LoggerManager", import_attr("vorn_core.utils.logger_manager", "LoggerManager"));
}

nb::object get_logger(nb::handle module, std::string_view name) {
    return module.attr("LoggerManager")().attr("get_logger")(str(name));
}

// Takes the type from the object header, so a `__class__` attribute on the instance does not
// change the name.
nb::object logger_for_instance(nb::handle module, nb::handle instance) {
    return module.attr("LoggerManager")().attr("get_logger")(
        nb::handle(reinterpret_cast<PyObject *>(Py_TYPE(instance.ptr()))).attr("__name__"));
}

void debug(nb::handle logger, std::string_view message) { logger.attr("debug")(str(message)); }
void info(nb::handle logger, std::string_view message) { logger.attr("info")(str(message)); }
void warning(nb::handle logger, std::string_view message) { logger.attr("warning")(str(message)); }

}  // namespace vt::log
