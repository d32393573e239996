#include "vorn_tavrine/indexer/graph/regulation/graph_store.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>

#include "core/blocking.hpp"
#include "core/names.hpp"

namespace vt::indexer::graph::regulation {
namespace {

namespace names {
const Name syncify{"syncify"}, is_retryable{"is_retryable"}, sleep{"sleep"};
}  // namespace names

// A delay varied by up to `jitter` of itself either way.
double jittered(double delay, double jitter) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_real_distribution<double> spread(1.0 - jitter, 1.0 + jitter);
    return delay * spread(rng);
}

}  // namespace

bool is_transient_neo4j_error(const nb::python_error &error) {
    if (!is_ordinary_error(error)) return false;
    nb::object database_error;
    try {
        database_error = import_attr("neo4j.exceptions", "Neo4jError");
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return false;  // no driver in this process: not one of its errors
    }
    nb::handle value = error.value();
    if (!is_instance(value, database_error)) return false;
    nb::object check = attr_if_present(value, names::is_retryable.ptr());
    return check.is_valid() && truthy(check());
}

nb::object run_statement(nb::handle module, nb::handle capability, const char *operation, nb::handle statement,
                         nb::handle parameters) {
    using clock = std::chrono::steady_clock;
    const TransientRetry &retry = kTransientRetry;
    std::optional<clock::time_point> first_failure;
    double delay = retry.first_delay, left = 0;
    for (;;) {
        try {
            return module.attr(names::syncify)(capability.attr(operation))(statement, parameters);
        } catch (nb::python_error &e) {
            if (!is_transient_neo4j_error(e)) throw;
            const clock::time_point now = clock::now();
            if (!first_failure) first_failure = now;
            left = retry.bound - std::chrono::duration<double>(now - *first_failure).count();
            if (left <= 0) throw;
        }
        // No attempt starts past the bound: the last wait ends at it.
        call_blocking(import_attr("time", "sleep"), nb::make_tuple(std::min(jittered(delay, retry.jitter), left)));
        delay *= retry.multiplier;
    }
}

}  // namespace vt::indexer::graph::regulation
