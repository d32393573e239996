#include "vorn_tavrine/orv_router/router_common.hpp"

#include <sys/stat.h>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"

namespace vt::orv_router {
namespace {

const Name logger_name{"logger"};

// scheme :// authority path ?query #fragment, each part ending at white space
// or a quotation mark, as links stand in messages.
const re::Pattern &url_pattern() {
    static const re::Pattern pattern(
        R"(\b([A-Za-z][A-Za-z0-9+.\-]*)://([^\s/?#'"<>]*)([^\s?#'"<>]*)(\?[^\s#'"<>]*)?(#[^\s'"<>]*)?)");
    return pattern;
}

}  // namespace

nb::object base_orv_router_class() { return import_attr("vorn_tavrine.orv_router.base_orv_router", "BaseORVRouter"); }

void init_router_logger(nb::handle module, nb::handle self) {
    nb::setattr(self, logger_name, log::logger_for_instance(module, self));
}

// Lone surrogates (encoded as ED A0..BF xx) replaced by U+FFFD.
std::string without_surrogates(std::string_view bytes) {
    std::string out(bytes);
    for (size_t i = 0; i + 2 < out.size(); ++i)
        if (static_cast<unsigned char>(out[i]) == 0xED && (static_cast<unsigned char>(out[i + 1]) & 0xE0) == 0xA0)
            out.replace(i, 3, "\xEF\xBF\xBD");
    return out;
}

std::string pattern_subject(nb::handle text) {
    if (!PyUnicode_Check(text.ptr()))
        raise(PyExc_TypeError, cat("expected string or bytes-like object, got ", quoted(class_name(text))));
    std::string storage;
    return without_surrogates(utf8_view(text, storage));
}

std::string redact(std::string_view raw) {
    if (raw.find("://") == std::string_view::npos) return std::string(raw);
    const std::string text = without_surrogates(raw);
    return url_pattern().sub_with(text, [](const re::Match &m) {
        std::string_view authority = m.group(2);
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string out = cat(m.group(1), "://", authority, m.group(3));
        if (m.has(4)) out += "?...";
        return out;
    });
}

std::string redact(nb::handle value) {
    std::string storage;
    return redact(utf8_view(value, storage));
}

bool is_regular_file(nb::handle path) {
    PyObject *encoded = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) {
        PyErr_Clear();
        return false;
    }
    nb::object bytes = nb::steal(encoded);
    struct stat st;
    int rc;
    {
        nb::gil_scoped_release unlocked;
        rc = ::stat(PyBytes_AS_STRING(encoded), &st);
    }
    return rc == 0 && S_ISREG(st.st_mode);
}

}  // namespace vt::orv_router
