/*
 * Supplies what the stage routers have in common: the base class, the logger set-up, and helpers
 * for text and paths. Text bound for a log goes through `redact`, which first replaces lone
 * surrogates and then cuts the URLs. `pattern_subject` makes the same replacement for text that
 * the link patterns will search, but refuses values that are not strings.
 */
#include "vorn_tavrine/orv_router/router_common.hpp"

#include <sys/stat.h>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/url.hpp"

namespace vt::orv_router {
namespace {

const Name logger_name{"logger"};

}  // namespace

nb::object base_orv_router_class() { return import_attr("vorn_tavrine.orv_router.base_orv_router", "BaseORVRouter"); }

void init_router_logger(nb::handle module, nb::handle self) {
    nb::setattr(self, logger_name, log::logger_for_instance(module, self));
}

// Lone surrogates (encoded as ED A0..BF xx) replaced by U+FFFD.
std::string without_surrogates(std::string_view bytes) {
    std::string out(bytes);
    // Writing the bound as `i + 2` avoids unsigned underflow on texts shorter than three bytes.
    // The replacement is also three bytes long, so size and index stay valid.
    for (size_t i = 0; i + 2 < out.size(); ++i)
        if (static_cast<unsigned char>(out[i]) == 0xED && (static_cast<unsigned char>(out[i + 1]) & 0xE0) == 0xA0)
            out.replace(i, 3, "\xEF\xBF\xBD");
    return out;
}

std::string pattern_subject(nb::handle text) {
    if (!is_str(text))
        raise(PyExc_TypeError, cat("expected string or bytes-like object, got ", quoted(class_name(text))));
    std::string storage;
    return without_surrogates(utf8_view(text, storage));
}

std::string redact(std::string_view raw) { return redact_urls(without_surrogates(raw)); }

std::string redact(nb::handle value) {
    std::string storage;
    return redact(utf8_view(value, storage));
}

bool is_regular_file(nb::handle path) {
    const std::optional<std::string> name = fs_path_if_valid(path);
    if (!name) return false;
    struct stat st;
    int rc;
    {
        // `stat` can block on a slow file system, so other Python threads may run meanwhile;
        // `name` is a C++ string and needs no lock.
        nb::gil_scoped_release unlocked;
        rc = ::stat(name->c_str(), &st);
    }
    return rc == 0 && S_ISREG(st.st_mode);
}

}  // namespace vt::orv_router
