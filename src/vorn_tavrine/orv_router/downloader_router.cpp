// `DownloaderRouter`: which downloader kind fits a source before anything is
// fetched: a forced `input_type`, an existing local file, a YouTube or Google
// Drive link by pattern, and for any other web link one HTTP HEAD request
// whose answer's headers tell a directly served file from a web page. Each
// HEAD request ends within the probe's time-out as a whole.
#include <string>

#include "core/deadline.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/orv_router/router_common.hpp"

namespace vt::orv_router {
namespace {

// Settles the downloader kind from the cheapest evidence to the dearest, with a network request
// only for a web link that nothing earlier claimed. `route` looks up a forced kind, tests for a
// local file, then runs the three URL tests through Steps and takes the first that holds. The last
// test sends its request through `bounded_head`, at most twice, and judges two response headers;
// an ordinary error there counts as "not a file", which makes the source a web page. The
// enumeration, the HTTP client, the time-out and the table of forced kinds are module attributes
// set by `init` and read at call time.
constexpr const char *kModule = "vorn_tavrine.orv_router.downloader_router";
const ModuleHandle this_module{kModule};

// The host has to be followed by a slash or the end of the text, so a longer host name that merely
// begins with "youtube.com" does not match.
constexpr const char *kYoutubePattern = R"(^(?:https?://)?(?:www\.|m\.)?(?:youtube\.com|youtu\.be)(?:/|$))";
// Each form needs at least one identifier character. In the "open" and "uc" forms "id" has to be
// the first query parameter; a link with another one before it matches none of these and goes on
// to the HEAD probe.
constexpr const char *kGoogleDrivePatterns[] = {
    R"(^https?://drive\.google\.com/file/d/[A-Za-z0-9_-]+)",
    R"(^https?://drive\.google\.com/open\?id=[A-Za-z0-9_-]+)",
    R"(^https?://drive\.google\.com/uc\?id=[A-Za-z0-9_-]+)",
    R"(^https?://docs\.google\.com/(?:document|spreadsheets|presentation|drawings)/d/[A-Za-z0-9_-]+)",
};
// Accepts a quoted or a bare value, with or without the star and the UTF-8 prefix: filename="a
// b.pdf" and filename*=UTF-8''a.pdf both match, while a bare "filename=" followed by ";" does not.
constexpr const char *kFilenamePattern = R"(filename\*?=(?:UTF-8'')?(?:"[^"]*"|'[^']*'|[^;,\s]+))";
// In seconds. `init` publishes it as `_HEAD_REQUEST_TIMEOUT`, and the probe reads that attribute,
// not this constant.
constexpr long kHeadRequestTimeout = 5;

namespace names {
const Name logger{"logger"}, input_type{"input_type"}, ca_certs_path{"ca_certs_path"}, headers{"headers"}, get{"get"},
    head{"head"}, exceptions{"exceptions"}, SSLError{"SSLError"}, strip{"strip"}, lower{"lower"};
}  // namespace names

// These strings have to equal the names registered on the class in `init`.
const Step is_youtube_url_step{"_is_youtube_url"};
const Step is_google_drive_url_step{"_is_google_drive_url"};
const Step is_direct_file_url_step{"_is_direct_file_url"};

// Compiled on the first call and kept for the life of the process. Matching uses this copy, so
// replacing the module's `_YOUTUBE_PATTERN` does not change the result.
const re::Pattern &youtube_pattern() {
    static const re::Pattern p(kYoutubePattern, re::IGNORECASE);
    return p;
}
// The entries are spelled out by index. A pattern added to `kGoogleDrivePatterns` needs an entry
// here too, because `is_google_drive_url` loops to the size of that list and would index past the
// end of this one.
const re::Pattern &drive_pattern(size_t i) {
    static const re::Pattern p[] = {
        re::Pattern(kGoogleDrivePatterns[0], re::IGNORECASE), re::Pattern(kGoogleDrivePatterns[1], re::IGNORECASE),
        re::Pattern(kGoogleDrivePatterns[2], re::IGNORECASE), re::Pattern(kGoogleDrivePatterns[3], re::IGNORECASE)};
    return p[i];
}
const re::Pattern &filename_pattern() {
    static const re::Pattern p(kFilenamePattern, re::IGNORECASE);
    return p;
}

bool is_youtube_url(nb::handle, nb::handle source) {
    return youtube_pattern().match(pattern_subject(source)).has_value();
}

bool is_google_drive_url(nb::handle, nb::handle source) {
    const std::string text = pattern_subject(source);
    for (size_t i = 0; i < std::size(kGoogleDrivePatterns); ++i)
        if (drive_pattern(i).match(text)) return true;
    return false;
}

// The header `name` of a response, "" when absent.
std::string header(nb::handle response, const char *name) {
    // The "" default makes a missing header and an empty one look the same to the probe, which
    // treats both as telling nothing.
    nb::object value = response.attr(names::headers).attr(names::get)(name, "");
    return to_utf8(value);
}

// The text of a failed probe's error, with the source's query string and
// user information taken out wherever the HTTP client repeated them.
std::string error_text(nb::handle source, nb::handle error) {
    std::string text = plain_text(error), url = to_utf8(source);
    auto cut = [&](std::string_view part, std::string_view with) {
        // A part of one character, such as the lone "@" of an empty user name, is left alone,
        // since replacing it throughout would garble unrelated words of the message.
        if (part.size() < 2) return;
        // The search resumes after the inserted text. Otherwise a query of ".." replaced by "..."
        // would be found again in its own replacement, and the loop would not end.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + with.size()))
            text.replace(at, part.size(), with);
    };
    // A "?" counts as the start of a query only before any "#". With no "#", hash is npos, the
    // largest value, so the test holds and substr clips the length to the end. In "a?x=1#f" q is 1
    // and hash is 5, which gives the 3 characters "x=1".
    size_t q = url.find('?'), hash = url.find('#');
    if (q != std::string::npos && q < hash) cut(std::string_view(url).substr(q + 1, hash - q - 1), "...");
    size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        size_t end = url.find_first_of("/?#", scheme + 3);
        std::string_view authority =
            std::string_view(url).substr(scheme + 3, end == std::string::npos ? end : end - scheme - 3);
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) cut(authority.substr(0, at + 1), "");
    }
    return redact(text);
}

// One HEAD request, its redirects included, ended within the probe's
// time-out as a whole: the time-out the client applies bounds each wait for
// data only, which a server sending one byte at a time never lets expire.
// An answer the bound cut short may look whole to the client (headers end
// where the connection does), so any answer past the bound is refused.
nb::object bounded_head(nb::handle head, nb::handle source, nb::handle settings) {
    // Read back from the settings so that the client and the bound below work from the same value.
    nb::object timeout = nb::borrow(settings["timeout"]);
    // A Python bool is also an int, so it is ruled out first. A time-out of another form, such as
    // a tuple, still goes to the client unchanged but gives no number for the bound.
    const bool number = !is_bool(timeout) && (is_int(timeout) || is_float(timeout));
    const std::string late = cat("the HEAD request did not finish within ", plain_text(timeout), " seconds");
    // Created before the request so that connecting and following redirects fall within it.
    Deadline bound(number ? as_double(timeout) : 0.0);
    nb::object response;
    try {
        response = call(head, nb::make_tuple(source), settings);
    } catch (nb::python_error &e) {
        // An error raised before the bound has passed keeps its own type, which lets the caller
        // recognise an SSL failure and retry. After the bound, an ordinary error becomes a
        // TimeoutError chained to the original, and the caller does not retry that.
        if (!bound.passed() || !is_ordinary_error(e)) throw;
        raise_from(PyExc_TimeoutError, late, e);
    }
    if (bound.passed()) raise(PyExc_TimeoutError, late);
    return response;
}

// Decides by the attachment header first and the content type second. Ordinary errors of either
// request end in a warning and false, so `route` falls back to WEB_PAGE_URL instead of failing.
bool is_direct_file_url(nb::handle self, nb::handle source, nb::handle ca_certs_path) {
    nb::object logger = self.attr(names::logger);
    try {
        nb::object requests = this_module.attr("requests");
        nb::dict settings;
        settings["allow_redirects"] = true;
        settings["timeout"] = this_module.attr("_HEAD_REQUEST_TIMEOUT");
        // With None or an empty path "verify" stays unset and the client applies its own default.
        if (truthy(ca_certs_path)) {
            log::info(logger, cat("Using CA certificates file: ", plain_text(ca_certs_path)));
            settings["verify"] = ca_certs_path;
        }
        nb::object head = requests.attr(names::head);
        nb::object response;
        try {
            response = bounded_head(head, source, settings);
        } catch (nb::python_error &e) {
            // Errors other than an SSL failure go to the outer handler, as does an error of the
            // retry itself. Each attempt has its own bound, so with a time-out of 5 the two
            // together can take close to 10 seconds.
            if (!e.matches(requests.attr(names::exceptions).attr(names::SSLError))) throw;
            log::warning(logger, cat("SSL verification failed for ", redact(source),
                                     "; retrying HEAD without custom CA bundle (default trust store)"));
            // The key is there only when a certificate path was given, and deleting an absent key
            // would raise.
            if (settings.contains("verify")) nb::del(settings["verify"]);
            response = bounded_head(head, source, settings);
        }
        std::string disposition = header(response, "Content-Disposition");
        // Trimmed and lower-cased so that " Text/HTML; charset=utf-8" still begins with
        // "text/html" in the test below.
        nb::object content_type = str(header(response, "Content-Type")).attr(names::strip)().attr(names::lower)();
        nb::object lowered = str(disposition).attr(names::lower)();
        // Both signs are needed: "attachment" without a file name falls through to the content
        // type. The pattern ignores case itself, so it can search the header as received.
        if (to_utf8(lowered).find("attachment") != std::string::npos && filename_pattern().search(disposition))
            return true;
        std::string type = to_utf8(content_type);
        // Searching backwards from position 0 tests the prefix only. "application/pdf" is a file,
        // "text/html; charset=utf-8" is a page, and a missing type is not taken as a file.
        return !type.empty() && type.rfind("text/html", 0) != 0;
    } catch (nb::python_error &e) {
        // Errors that do not count as ordinary pass through to the caller instead of turning into
        // an answer.
        if (!is_ordinary_error(e)) throw;
        log::warning(logger, cat("Failed to inspect URL ", redact(source), ": ", error_text(source, e.value())));
        return false;
    }
}

nb::dict route(nb::handle self, nb::handle source, nb::args, nb::kwargs kwargs) {
    nb::object logger = self.attr(names::logger);
    log::debug(logger, cat("Routing source: ", redact(source)));
    nb::object input_type = kwarg(kwargs, names::input_type, nb::none());
    nb::object ca_certs_path = kwarg(kwargs, names::ca_certs_path, nb::none());
    nb::object kinds = this_module.attr("DownloaderType");
    nb::object kind;
    // An `input_type` that is not a string is ignored, just like an unknown string.
    if (is_str(input_type)) {
        nb::object bypass = this_module.attr("_INPUT_TYPE_BYPASS");
        kind = get_item(bypass, str(to_utf8(input_type)), nb::none());
        // An unknown value comes back as None and is turned into an invalid object, the one sign
        // below that no kind was forced.
        if (kind.is_none()) kind = nb::object();
    }
    if (!kind.is_valid()) {
        // The file test comes before the URL tests, so an existing file costs no request. A source
        // that is not a string fails both string checks and ends as UNCATEGORIZED.
        if (is_str(source) && is_regular_file(source)) {
            kind = kinds.attr("LOCAL_FILE");
        } else if (is_str(source) &&
                   (str_starts_with(source, nb::str("http://")) || str_starts_with(source, nb::str("https://")))) {
            // Each test runs only if the one before it said no, so a YouTube or Drive link sends
            // no HEAD request.
            if (truthy(is_youtube_url_step.call(self, source)))
                kind = kinds.attr("YOUTUBE_URL");
            else if (truthy(is_google_drive_url_step.call(self, source)))
                kind = kinds.attr("GOOGLE_DRIVE_URL");
            else if (truthy(is_direct_file_url_step.call(self, source, ca_certs_path)))
                kind = kinds.attr("DIRECT_FILE_URL");
            else
                kind = kinds.attr("WEB_PAGE_URL");
        } else {
            // A link without a scheme ends here unless a file of that name exists: "youtube.com/x"
            // would satisfy the YouTube pattern but is not put to it.
            kind = kinds.attr("UNCATEGORIZED");
        }
    }
    log::debug(logger, cat("Successfully routed source: ", redact(source), " to downloader type: ", plain_text(kind)));
    nb::dict out;
    out[this_module.attr("DOWNLOADER_TYPE_KEY")] = kind;
    return out;
}

void init(nb::module_ &m) {
    nb::object base = base_orv_router_class();
    m.attr("BaseORVRouter") = base;
    bind_names(m, "vorn_tavrine.model.downloader_type", {"DOWNLOADER_TYPE_KEY", "DownloaderType"});
    // Kept as a module attribute because the probe fetches the client, its `head` and its
    // exception classes from there on each call.
    m.attr("requests") = import("requests");
    log::bind_logger_manager(m);

    // Python forms of the patterns, published on the module; the tests above match with their own
    // compiled copies.
    m.attr("_YOUTUBE_PATTERN") = re::compile_python(kYoutubePattern, re::IGNORECASE);
    nb::list drive;
    for (const char *p : kGoogleDrivePatterns) drive.append(re::compile_python(p, re::IGNORECASE));
    m.attr("_GOOGLE_DRIVE_PATTERNS") = drive;
    m.attr("_HEAD_REQUEST_TIMEOUT") = kHeadRequestTimeout;
    m.attr("_CONTENT_DISPOSITION_FILENAME_PATTERN") = re::compile_python(kFilenamePattern, re::IGNORECASE);
    nb::object kinds = m.attr("DownloaderType");
    // `route` reads this table on each call, so a further forced value needs only a row here.
    nb::dict bypass;
    bypass["trellan"] = kinds.attr("TRELLAN");
    bypass["youtube_url"] = kinds.attr("YOUTUBE_URL");
    bypass["direct_file_url"] = kinds.attr("DIRECT_FILE_URL");
    m.attr("_INPUT_TYPE_BYPASS") = bypass;

    ClassBuilder(m, "DownloaderRouter")
        .base(base)
        .doc(
            "Routes a source to a downloader kind: a forced input type, a local file, a YouTube or Google\n"
            "Drive link, a directly served file or a web page (by one HEAD request), or UNCATEGORIZED.")
        .def(
            "__init__", [](nb::handle self) { init_router_logger(this_module.get(), self); },
            nb::sig("def __init__(self) -> None"), "Creates the router's logger.")
        .def("route", &route,
             nb::sig("def route(self, source: str, *args: typing.Any, **kwargs: typing.Any) -> dict[str, "
                     "DownloaderType]"),
             nb::arg("source"), nb::arg("args"), nb::arg("kwargs"),
             "{\"downloader_type\": kind} for `source` (a local path, a URL or a Trellan domain string).\n"
             "Further positional arguments are ignored.\n\n"
             "Options (keyword arguments):\n"
             "  input_type (default None): \"trellan\", \"youtube_url\" or \"direct_file_url\" forces that kind\n"
             "    without looking at the source; any other value is ignored.\n"
             "  ca_certs_path (default None): a file of CA certificates the HEAD probe verifies the\n"
             "    server against (retried once with the default trust store on an SSL failure).")
        .def("_is_youtube_url", &is_youtube_url, nb::sig("def _is_youtube_url(self, source: str) -> bool"),
             nb::arg("source"), "Whether `source` is a YouTube link (`_YOUTUBE_PATTERN` at its start).")
        .def("_is_google_drive_url", &is_google_drive_url,
             nb::sig("def _is_google_drive_url(self, source: str) -> bool"), nb::arg("source"),
             "Whether `source` is a Google Drive or Google Docs link (`_GOOGLE_DRIVE_PATTERNS`).")
        .def("_is_direct_file_url", &is_direct_file_url,
             nb::sig("def _is_direct_file_url(self, source: str, ca_certs_path: str | None = None) -> bool"),
             nb::arg("source"), nb::arg("ca_certs_path").none() = nb::none(),
             "The HEAD probe: whether the final answer (redirects followed, `_HEAD_REQUEST_TIMEOUT`\n"
             "seconds) names an attachment with a file name, or has a Content-Type other than\n"
             "text/html; False, after a warning, when the request fails.")
        .build();
}

}  // namespace
}  // namespace vt::orv_router

VT_MODULE(vt::orv_router::kModule, vt::orv_router::init);
