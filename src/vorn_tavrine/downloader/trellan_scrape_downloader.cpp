// `TrellanScrapeDownloader`: one page scraped through the Trellan scrape API
// (the page URL alone) or its general scrape API (with an extraction
// request), with one POST retried under the retrying base's policy; the
// answer is saved unchanged beside the page's base element metadata as one
// JSON file.
#include <string>

#include "core/blocking.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/downloader_common.hpp"

namespace vt::downloader {
namespace {

// Registers a Python class whose `download` picks one of two endpoints by a required boolean,
// builds a JSON body from the page URL and any extraction options, and has the retry executor post
// it through `_fetch_data`. Options that do not fit the chosen endpoint are rejected before any
// request goes out. The answer is then stored under its own key next to the page metadata, and a
// shared helper writes the file. The retry set-up, session and headers come from shared helpers
// too.
constexpr const char *kModule = "vorn_tavrine.downloader.trellan_scrape_downloader";
const ModuleHandle this_module{kModule};

namespace names {
const Name scrape_endpoint_url{"scrape_endpoint_url"}, general_scrape_endpoint_url{"general_scrape_endpoint_url"},
    api_key{"api_key"}, retry_executor{"_retry_executor"}, fetch_data{"_fetch_data"},
    collect{"_collect_general_scrape_params"}, fields_to_schema{"_fields_to_schema"}, logger{"logger"}, info{"info"},
    use_general_scraper{"use_general_scraper"}, schema{"schema"}, url{"url"};
}  // namespace names

// Builds a flat mapping, not a JSON Schema: ["title", "price", "title"] gives {"title": "string",
// "price": "string"}. An empty list gives an empty dict.
nb::dict fields_to_schema(nb::handle fields) {
    nb::dict schema;
    for (nb::handle field : fields)
        if (!schema.contains(field)) schema[field] = "string";
    return schema;
}

// Walks the class's tuple of names and not the caller's arguments, so the result has a fixed order
// and unknown options are left out. The tuple is read through `self`, so a subclass can replace
// it.
nb::dict collect_general_scrape_params(nb::handle self, nb::handle kwargs) {
    nb::dict params;
    for (nb::handle name : self.attr("GENERAL_SCRAPE_BODY_PARAMS")) {
        nb::object value = kwarg(kwargs, name, nb::none());
        // None means not given, while other false values are kept: `cache=False` is collected and
        // sent.
        if (value.is_none()) continue;
        // The list form is special to `schema`; a list passed for another option stays as it is.
        if (equal(name, names::schema.handle()) && is_list(value)) value = self.attr(names::fields_to_schema)(value);
        params[name] = value;
    }
    return params;
}

// The endpoint is a parameter because `download` chooses between two. The body goes out as JSON,
// not as a query string.
nb::object fetch_data(nb::handle self, nb::handle endpoint_url, nb::handle request_body) {
    return fetch_json(self, "post", endpoint_url, "json", request_body);
}

// Both argument checks come before the logging and the network call, so a wrong combination fails
// at once and is not retried.
nb::list download(nb::handle self, nb::handle source, nb::handle output, nb::kwargs kwargs) {
    // Leaving the option out gives None, which fails the check below just as 1 or "true" does: the
    // caller has to choose the endpoint explicitly.
    nb::object general = kwarg(kwargs, names::use_general_scraper, nb::none());
    if (!is_bool(general))
        raise(PyExc_ValueError,
              "use_general_scraper is required and must be a bool (True for /general-scrape, False for /scrape).");
    // Collected for both endpoints, since the plain one needs the result to notice options it
    // cannot take.
    nb::object params = self.attr(names::collect)(kwargs);
    // The value is known to be a bool here, so comparing it with the True object is enough.
    bool use_general = general.ptr() == Py_True;
    // With `use_general_scraper=False`, `prompt="x"` leaves one collected entry and raises, and so
    // does `cache=False`; `prompt=None` is dropped earlier and passes.
    if (!use_general && nb::len(params) > 0)
        raise(PyExc_ValueError,
              "General scrape parameters (response_type, schema, prompt, cache) cannot be used when "
              "use_general_scraper is False.");
    // Chosen once, before the executor runs, so every attempt goes to the same endpoint.
    nb::object endpoint = self.attr(use_general ? names::general_scrape_endpoint_url : names::scrape_endpoint_url);
    // The plain endpoint gets {"url": source} alone. With `schema=["title"]` the general one gets
    // {"url": source, "schema": {"title": "string"}}.
    nb::dict body;
    body[names::url.handle()] = source;
    // `params` came back from a Python method call as a generic object and is viewed as a dict
    // here, so an override of `_collect_general_scrape_params` must return a dict.
    for (auto [key, value] : nb::borrow<nb::dict>(params)) body[key] = value;
    nb::object logger = self.attr(names::logger);
    // The redaction works on the log text only; the body that is sent keeps the full URL.
    logger.attr(names::info)(str(redact_urls(
        cat("Scraping URL from Trellan API ", plain_text(endpoint), " with request body: ", plain_text(body)))));
    // The tuple holds the callable first and then its arguments, in the order `_fetch_data` takes
    // them: endpoint, body.
    nb::object payload =
        call_blocking(self.attr(names::retry_executor), nb::make_tuple(self.attr(names::fetch_data), endpoint, body));
    logger.attr(names::info)(str(redact_urls(cat("Successfully scraped URL from Trellan API: ", plain_text(source)))));
    // Built only after the scrape has succeeded. `model_dump` turns the metadata model into a
    // plain dict, and the answer sits under a separate key, so its fields cannot collide with the
    // metadata.
    nb::dict document;
    document["element_metadata"] =
        this_module.attr("create_base_element_metadata")(source, this_module.attr("HTML")).attr("model_dump")();
    document[this_module.attr("TRELLAN_SCRAPE_RESULT_KEY")] = payload;
    // The prefix is constant and holds no part of the page URL, so it needs no shortening for long
    // sources.
    return save_json_download(self, logger, this_module.attr("Path"), output, "trellan_scrape_", document);
}

// The two URLs are adjacent strings, so swapping them would raise no error here but send each kind
// of request to the other endpoint.
void init_scrape(nb::handle self, nb::handle scrape_endpoint_url, nb::handle general_scrape_endpoint_url,
                 nb::handle retry_config, nb::handle api_key) {
    nb::setattr(self, names::scrape_endpoint_url, scrape_endpoint_url);
    nb::setattr(self, names::general_scrape_endpoint_url, general_scrape_endpoint_url);
    nb::setattr(self, names::api_key, api_key);
    open_session_and_init_retry(self, this_module, retry_config);
}

void init(nb::module_ &m) {
    // Has to run before the class is built, which takes its base and its retryable network errors
    // from this call.
    auto [base, network_errors] = bind_json_api_names(m);
    m.attr("create_base_element_metadata") =
        import_attr("vorn_tavrine.loader.loader_utils", "create_base_element_metadata");
    m.attr("HTML") = "html";
    // This string is a key in the saved JSON, so changing it changes the layout that readers of
    // the files see.
    m.attr("TRELLAN_SCRAPE_RESULT_KEY") = "trellan_scrape_result";

    // `GENERAL_SCRAPE_BODY_PARAMS` decides what `download` forwards and also what it refuses for
    // the plain endpoint. A name added there should also go into the text of the ValueError, which
    // lists the options by hand.
    ClassBuilder(m, "TrellanScrapeDownloader")
        .base(base)
        .doc(
            "Scrapes one page through the Trellan scrape or general scrape API and saves the answer as JSON\n"
            "with the page's base element metadata.")
        .attr("NETWORK_RETRY_EXCEPTIONS", network_errors)
        .attr("GENERAL_SCRAPE_BODY_PARAMS", nb::make_tuple("response_type", "schema", "prompt", "cache"))
        .def("__init__", &init_scrape,
             nb::sig("def __init__(self, scrape_endpoint_url: str, general_scrape_endpoint_url: str, retry_config: "
                     "vorn_core.utils.retry.RetryConfig | collections.abc.Mapping[str, typing.Any] | None = None, "
                     "api_key: str | None = None) -> None"),
             nb::arg("scrape_endpoint_url").none(), nb::arg("general_scrape_endpoint_url").none(),
             nb::arg("retry_config").none() = nb::none(), nb::arg("api_key").none() = nb::none(),
             "Keeps both endpoint URLs and the API key, opens one HTTP session, sets up the retry policy.")
        .def("download", &download,
             nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str]"),
             nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
             "Scrapes the page at ``source``; returns the saved file's path.\n\n"
             "Options (keyword arguments): ``use_general_scraper`` (required bool); for the general API only:\n"
             "``response_type``, ``schema`` (a mapping, or a list of field names), ``prompt``, ``cache``\n"
             "(default None: not sent).")
        .def_static("_fields_to_schema", &fields_to_schema,
                    nb::sig("def _fields_to_schema(fields: list[str]) -> dict[str, str]"), nb::arg("fields"),
                    "Each field name mapped to \"string\", in the order of first occurrence.")
        .def(
            "_collect_general_scrape_params", &collect_general_scrape_params,
            nb::sig("def _collect_general_scrape_params(self, kwargs: dict[str, typing.Any]) -> dict[str, typing.Any]"),
            nb::arg("kwargs").none(), "The general scrape options given and not None, in their order.")
        .method("_build_request_headers", api_key_headers_method())
        .def("_fetch_data", &fetch_data,
             nb::sig("def _fetch_data(self, endpoint_url: str, request_body: dict[str, typing.Any]) -> typing.Any"),
             nb::arg("endpoint_url").none(), nb::arg("request_body").none(),
             "One POST of ``request_body`` as JSON; the parsed JSON answer.")
        .method("_should_retry", requests_should_retry_method(this_module))
        .build();
}

}  // namespace
}  // namespace vt::downloader

// The module name passed here is also the one behind `this_module`, through which `download` finds
// the names that `init` binds.
VT_MODULE(vt::downloader::kModule, vt::downloader::init);
