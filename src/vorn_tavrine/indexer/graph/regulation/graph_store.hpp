// Helpers shared by the regulation graph strategies: running one platform
// coroutine to completion through the module's `syncify`, logging a failed
// store call with its traceback before it is raised again, the instance
// set-up of the Neo4j strategies, and the factories' back-end check.
#pragma once
#include <utility>

#include <nanobind/nanobind.h>

#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::indexer::graph::regulation {

// `module.syncify(capability.<operation>)(statement, parameters)`: a new
// bridge for every execution. How the statement runs (its transaction, a
// retry of one the database rolled back as transient) is the capability's.
nb::object run_statement(nb::handle module, nb::handle capability, const char *operation, nb::handle statement,
                         nb::handle parameters);

// `logger.exception(format, *args, error)` with the traceback of `error`; the
// logger fills the placeholders.
template <class... Args>
void log_failure(nb::handle logger, const char *format, const nb::python_error &error, Args &&...args) {
    using namespace nb::literals;
    nb::object err = nb::borrow(error.value());
    logger.attr("exception")(format, std::forward<Args>(args)..., err, "exc_info"_a = err);
}

// Runs `call()` and gives what it gives; when it raises, the failure is
// logged on `self.logger` as `log_failure` does (`format` filled with `args`
// and the error) and raised again.
template <class Call, class... Args>
decltype(auto) logged_call(nb::handle self, Call &&call, const char *format, Args &&...args) {
    try {
        return std::forward<Call>(call)();
    } catch (nb::python_error &e) {
        log_failure(self.attr("logger"), format, e, std::forward<Args>(args)...);
        throw;
    }
}

// The rows of a statement result: a null result counts as no rows.
inline nb::list result_rows(nb::handle result) { return result.is_none() ? nb::list() : to_list(result); }

// Binds `__init__(self, capability, use_namespaced_id=True)` of a Neo4j
// strategy: keeps `capability` and `use_namespaced_id`, then the instance
// logger of `module`, in that order.
inline ClassBuilder &def_neo4j_strategy_init(ClassBuilder &builder, const ModuleHandle &module, const char *doc) {
    using nb::arg;
    const ModuleHandle *owner = &module;
    return builder.def(
        "__init__",
        [owner](nb::handle self, nb::handle capability, nb::handle use_namespaced_id) {
            nb::setattr(self, "capability", capability);
            nb::setattr(self, "use_namespaced_id", use_namespaced_id);
            nb::setattr(self, "logger", log::logger_for_instance(owner->get(), self));
        },
        nb::sig("def __init__(self, capability: Neo4jGraphCapability, use_namespaced_id: bool = True) -> None"),
        arg("capability"), arg("use_namespaced_id") = true, doc);
}

// The factories' one back-end check: whether `capability` is a
// `module.Neo4jGraphCapability` (subclasses included), the class read from
// the factory's module at call time.
inline bool is_neo4j_capability(nb::handle module, nb::handle capability) {
    return is_instance(capability, module.attr("Neo4jGraphCapability"));
}

// The deleter's and reader's guard: unless `is_neo4j_capability`, raises the
// TypeError `module._UNSUPPORTED_BACKEND_MSG.format(backend=<its type's name>)`.
inline void require_neo4j_capability(nb::handle module, nb::handle capability) {
    using namespace nb::literals;
    if (!is_neo4j_capability(module, capability))
        raise(PyExc_TypeError,
              to_utf8(module.attr("_UNSUPPORTED_BACKEND_MSG")
                          .attr("format")("backend"_a = nb::handle(Py_TYPE(capability.ptr())).attr("__name__"))));
}

}  // namespace vt::indexer::graph::regulation
