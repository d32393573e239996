// `MaliciousSourceError`: a source must not be processed further (it was
// flagged as malicious, or it could not be scanned). Its `message` is also
// the error's text.
#include "core/message_error.hpp"
#include "core/registry.hpp"

namespace vt::virus_scanner {
namespace {

void init(nb::module_ &m) {
    build_message_error(m, "MaliciousSourceError",
                        "Raised when a source must not be processed: flagged as malicious, or not scanned at all.");
}

}  // namespace
}  // namespace vt::virus_scanner

VT_MODULE("vorn_tavrine.virus_scanner.exceptions", vt::virus_scanner::init);
