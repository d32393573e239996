// `vorn_tavrine.virus_scanner`: virus scanning of incoming files.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::virus_scanner {
namespace {

void init(nb::module_ &m) {
    // `ClamAVMode` is listed beside the scanner because callers pass it as `scan_mode`. The names
    // must match those registered by the listed modules, so renaming a class or module means
    // editing its row.
    init_package(m, "Virus scanning of incoming files.",
                 {{"vorn_tavrine.virus_scanner.base_virus_scanner", {"BaseVirusScanner"}},
                  {"vorn_tavrine.virus_scanner.clamav_virus_scanner", {"ClamAVMode", "ClamAVVirusScanner"}},
                  {"vorn_tavrine.virus_scanner.exceptions", {"MaliciousSourceError"}}});
}

}  // namespace
}  // namespace vt::virus_scanner

VT_PACKAGE("vorn_tavrine.virus_scanner", vt::virus_scanner::init);
