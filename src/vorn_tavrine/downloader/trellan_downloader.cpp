// `TrellanDownloader`: the crawled records of one or more domains, fetched
// from the Trellan data API with one GET (retried under the retrying base's
// policy) and saved unchanged as one JSON file. The file is named after the
// domains; a name that would pass the file system's 255-byte limit keeps the
// start of the domains part and a hash of the whole of it.
#include <string>

#include "core/blocking.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/downloader_common.hpp"

namespace vt::downloader {
namespace {

// Registers a Python class whose `download` gathers the query parameters in one dict, has the
// retry executor call `_fetch_data` with it, and passes the answer to the shared saving helper
// with a file-name prefix built from the domains. The required dates are checked before any
// request is made; the optional parameters come from a list kept on the class. Session, headers
// and retry decision are supplied by shared helpers, so what is specific here is the parameters
// and the naming.
constexpr const char *kModule = "vorn_tavrine.downloader.trellan_downloader";
const ModuleHandle this_module{kModule};

// "trellan_" + domains + "_" + 36-character UUID + ".json" within 255 bytes.
constexpr size_t kMaxDomainsBytes = 255 - 8 - 1 - 36 - 5;
// Sixteen hexadecimal digits are the first 64 bits of the SHA-256 digest.
constexpr size_t kHashDigits = 16;

namespace names {
const Name endpoint_url{"endpoint_url"}, api_key{"api_key"}, retry_executor{"_retry_executor"},
    fetch_data{"_fetch_data"}, logger{"logger"}, info{"info"}, start_date{"start_date"}, end_date{"end_date"},
    domains{"domains"};
}  // namespace names

// The source in lower case, every run of characters other than a-z and 0-9 as one "_".
std::string sanitized_domains(nb::handle source) {
    // Lower-casing is done by Python on the whole text, the filtering below byte by byte. The
    // bytes of a non-ASCII character all fall outside the kept ranges, so the result is plain
    // ASCII and can be cut at any byte.
    std::string lower = to_utf8(nb::str(source).attr("lower")());
    std::string out;
    // True while inside a run of replaced characters, so that only its first byte writes "_":
    // "Example.com, b.org" becomes "example_com_b_org". A run at the start or end also leaves one
    // "_".
    bool in_run = false;
    for (char c : lower) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '_';
            in_run = true;
        }
    }
    // The limit works out at 205 bytes; a result of exactly 205 is still returned whole.
    if (out.size() <= kMaxDomainsBytes) return out;
    // Hashes the full sanitized text before the cut, so long domain lists that differ only near
    // their end still get different names.
    std::string digest =
        to_utf8(import_attr("hashlib", "sha256")(nb::bytes(out.data(), out.size())).attr("hexdigest")());
    // Keeps 205 - 1 - 16 = 188 bytes, then adds "_" and 16 digits, which comes to exactly 205
    // again.
    return out.substr(0, kMaxDomainsBytes - 1 - kHashDigits) + "_" + digest.substr(0, kHashDigits);
}

// Reads the endpoint from `self` on every attempt and sends the dict as the URL's query string,
// not as a body.
nb::object fetch_data(nb::handle self, nb::handle query_params) {
    return fetch_json(self, "get", self.attr(names::endpoint_url), "params", query_params);
}

nb::list download(nb::handle self, nb::handle source, nb::handle output, nb::kwargs kwargs) {
    nb::dict params;
    // The check is for a missing argument and does not look at the value. `start_date` is tested
    // first, so when both are missing the KeyError names that one.
    for (const Name *key : {&names::start_date, &names::end_date}) {
        nb::object value = kwarg(kwargs, *key);
        if (!value.is_valid()) raise(PyExc_KeyError, key->c_str());
        params[key->handle()] = value;
    }
    // The API receives the source as given; the sanitized form is used for the file name alone.
    params[names::domains.handle()] = source;
    // The list is read from `TrellanDownloader` itself, not through `self`, so a subclass that
    // redefines it does not change what is sent here.
    for (nb::handle name : this_module.attr("TrellanDownloader").attr("OPTIONAL_QUERY_PARAMS")) {
        nb::object value = kwarg(kwargs, name, nb::none());
        // Only None counts as not given: `page=0` or an empty string is still sent.
        if (!value.is_none()) params[name] = value;
    }
    nb::object logger = self.attr(names::logger);
    logger.attr(names::info)(str(cat("Fetching data from Trellan API with query params: ", plain_text(params))));
    // The executor is called with the bound `_fetch_data` and the finished dict, so each attempt
    // sends the same parameters.
    nb::object payload =
        call_blocking(self.attr(names::retry_executor), nb::make_tuple(self.attr(names::fetch_data), params));
    logger.attr(names::info)(
        str(cat("Successfully fetched data from Trellan API with query params: ", plain_text(params))));
    // The fixed parts "trellan_" and "_" are the 8 and the 1 subtracted in `kMaxDomainsBytes`; a
    // longer prefix needs a smaller limit there.
    return save_json_download(self, logger, this_module.attr("Path"), output,
                              cat("trellan_", sanitized_domains(source), "_"), payload);
}

// The parameters stand in the order of the `nb::arg` entries in `init`, with `retry_config` ahead
// of `api_key`; swapping them would break positional callers.
void init_trellan(nb::handle self, nb::handle endpoint_url, nb::handle retry_config, nb::handle api_key) {
    nb::setattr(self, names::endpoint_url, endpoint_url);
    nb::setattr(self, names::api_key, api_key);
    open_session_and_init_retry(self, this_module, retry_config);
}

void init(nb::module_ &m) {
    // Yields the base class and the exceptions for `NETWORK_RETRY_EXCEPTIONS`, both needed by the
    // class builder below.
    auto [base, network_errors] = bind_json_api_names(m);
    m.attr("_SANITIZE_PATTERN") = import_attr("re", "compile")("[^a-z0-9]+");

    // `download` walks this list, so a new optional parameter needs only its name added here, and
    // the order is that of the query.
    nb::list optional;
    for (const char *name : {"queries", "schema", "page", "page_size", "after_timestamp"}) optional.append(name);
    ClassBuilder(m, "TrellanDownloader")
        .base(base)
        .doc("Fetches the crawled records of domains from the Trellan data API and saves the answer as JSON.")
        .attr("NETWORK_RETRY_EXCEPTIONS", network_errors)
        .attr("OPTIONAL_QUERY_PARAMS", optional)
        .def("__init__", &init_trellan,
             nb::sig("def __init__(self, endpoint_url: str, retry_config: vorn_core.utils.retry.RetryConfig | "
                     "collections.abc.Mapping[str, typing.Any] | None = None, api_key: str | None = None) -> None"),
             nb::arg("endpoint_url").none(), nb::arg("retry_config").none() = nb::none(),
             nb::arg("api_key").none() = nb::none(),
             "Keeps the data endpoint's URL and the API key, opens one HTTP session, sets up the retry policy.")
        .def("download", &download,
             nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str]"),
             nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
             "Fetches the records of the comma-separated domains ``source``; returns the saved file's path.\n\n"
             "Options (keyword arguments), sent as query parameters: ``start_date`` and ``end_date``\n"
             "(required, ISO 8601), ``queries``, ``schema``, ``page``, ``page_size``, ``after_timestamp``\n"
             "(default None: not sent).")
        .method("_build_request_headers", api_key_headers_method())
        .def("_fetch_data", &fetch_data,
             nb::sig("def _fetch_data(self, query_params: dict[str, typing.Any]) -> typing.Any"),
             nb::arg("query_params").none(), "One GET of the data endpoint; the parsed JSON answer.")
        .method("_should_retry", requests_should_retry_method(this_module))
        .build();
}

}  // namespace
}  // namespace vt::downloader

// Registers under the same constant that `this_module` uses; `download` depends on this to find
// its own class by name.
VT_MODULE(vt::downloader::kModule, vt::downloader::init);
