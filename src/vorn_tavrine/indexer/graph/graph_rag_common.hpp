// Helpers of the graph RAG indexers: the not-implemented error of the
// operations an indexer does not offer, and the note a failed write adds
// once the file's earlier chunks were already deleted.
#pragma once
#include <string>

#include "core/py.hpp"

namespace vt::indexer::graph {

// "{operation}() is not yet implemented for {class_name}.", raised.
[[noreturn]] inline void not_implemented(const char *operation, const char *class_name) {
    raise(PyExc_NotImplementedError, cat(operation, "() is not yet implemented for ", class_name, "."));
}

inline std::string after_replace_failure(const std::string &error) {
    return cat(error, " (the file's earlier chunks were already deleted; index the file again)");
}

}  // namespace vt::indexer::graph
