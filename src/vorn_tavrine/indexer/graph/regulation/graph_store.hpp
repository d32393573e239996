// Helpers shared by the regulation graph strategies: running one platform
// coroutine to completion through the module's `syncify`, and logging a
// failed store call with its traceback before it is raised again.
#pragma once
#include <utility>

#include <nanobind/nanobind.h>

#include "core/py.hpp"

namespace vt::indexer::graph::regulation {

// `module.syncify(capability.<operation>)(statement, parameters)`: a new
// bridge for every execution.
inline nb::object run_statement(nb::handle module, nb::handle capability, const char *operation, nb::handle statement,
                                nb::handle parameters) {
    return module.attr("syncify")(capability.attr(operation))(statement, parameters);
}

// `logger.exception(format, *args, error)` with the traceback of `error`; the
// logger fills the placeholders.
template <class... Args>
void log_failure(nb::handle logger, const char *format, const nb::python_error &error, Args &&...args) {
    using namespace nb::literals;
    nb::object err = nb::borrow(error.value());
    logger.attr("exception")(format, std::forward<Args>(args)..., err, "exc_info"_a = err);
}

// The rows of a statement result: a null result counts as no rows.
inline nb::list result_rows(nb::handle result) { return result.is_none() ? nb::list() : to_list(result); }

}  // namespace vt::indexer::graph::regulation
