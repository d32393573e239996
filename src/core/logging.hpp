// Logging through the core platform's logger manager. A module keeps the
// manager class in its namespace (as `LoggerManager`) and asks for loggers
// through it, so a patched manager is the one that is used.
#pragma once
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::log {

// Imports the platform's `LoggerManager` and binds it on the module.
void bind_logger_manager(nb::handle module);

// `module.LoggerManager().get_logger(name)`.
nb::object get_logger(nb::handle module, std::string_view name);

// The logger of an instance, named after its concrete class.
nb::object logger_for_instance(nb::handle module, nb::handle instance);

void debug(nb::handle logger, std::string_view message);
void info(nb::handle logger, std::string_view message);
void warning(nb::handle logger, std::string_view message);

}  // namespace vt::log
