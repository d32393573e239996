/*
 * Blocks until a capability's statement has run; a Python error leaves as `nb::python_error`, the
 * type `logged_call` catches.
 */
#include "vorn_tavrine/indexer/graph/regulation/graph_store.hpp"

#include "core/names.hpp"

namespace vt::indexer::graph::regulation {
namespace {

namespace names {
const Name syncify{"syncify"};
}  // namespace names

}  // namespace

nb::object run_statement(nb::handle module, nb::handle capability, const char *operation, nb::handle statement,
                         nb::handle parameters) {
    // The bound method is passed uncalled; `syncify` is looked up each time, so rebinding it on
    // `module` takes effect.
    return module.attr(names::syncify)(capability.attr(operation))(statement, parameters);
}

}  // namespace vt::indexer::graph::regulation
