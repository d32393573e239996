// `HTMLFirecrawlDownloader`: one web page per call, fetched by the Firecrawl
// service through its client (`Firecrawl.scrape`) and saved as a
// downloaded-HTML file: the answer's JSON-encodable fields, the element
// metadata, and the page's processed ("html") or raw ("rawHtml", the
// client's `raw_html`) HTML as "content". A scrape that yields no HTML
// raises instead of writing a file the HTML readers cannot use.
#include <string>

#include "core/blocking.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/travel.hpp"
#include "core/url.hpp"
#include "vorn_tavrine/downloader/html/page_text.hpp"

namespace vt::downloader::html {
namespace {

// The same string is registered with `VT_MODULE` at the end of the file; `this_module` finds the
// Python module by it, so the two must stay equal.
constexpr const char *kModule = "vorn_tavrine.downloader.html.firecrawl_downloader";
const ModuleHandle this_module{kModule};

namespace names {
const Name formats{"formats"}, html{"html"}, raw_html_format{"rawHtml"}, raw_html_field{"raw_html"}, content{"content"},
    element_metadata{"element_metadata"}, firecrawl_instance{"firecrawl_instance"};
}  // namespace names

// Stores a logger and a ready client on the instance. The key and URL are not kept as attributes
// of their own; they are read back from the client when the instance travels.
void init_instance(nb::handle self, nb::handle api_key, nb::handle api_url) {
    nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self));
    nb::dict settings;
    settings["api_key"] = api_key;
    // A None, empty or non-string URL is left out of the call instead of being passed on, so the
    // client's own default for `api_url` applies. The key is passed as given, even when it is
    // None.
    if (is_str(api_url) && truthy(api_url)) settings["api_url"] = api_url;
    nb::setattr(self, names::firecrawl_instance, call_kw(this_module.attr("Firecrawl"), settings));
}

// Tests the answer field by field, since one value that JSON cannot encode would otherwise make
// the whole page file fail. The test works on whole top-level fields: {"html": "<p>", "extra":
// {"a": object()}} comes back as {"html": "<p>"}, with "extra" dropped entirely.
nb::dict clean_response(nb::handle, nb::handle response) {
    nb::object dumped = response.attr("model_dump")(nb::arg("exclude_none") = true);
    nb::object dumps = this_module.attr("json").attr("dumps");
    nb::dict out;
    for (auto [key, value] : nb::cast<nb::dict>(dumped)) {
        try {
            // The encoded text is thrown away; the call is made just to see whether it raises.
            dumps(value);
        } catch (nb::python_error &e) {
            // `json.dumps` raises TypeError for an unsupported type and ValueError for a circular
            // reference. Other errors, such as an interrupt, are not about the field's encoding
            // and go on to the caller.
            if (e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError)) continue;
            throw;
        }
        out[key] = value;
    }
    return out;
}

// Moves the first of `keys` the copy holds to "content".
bool move_to_content(nb::dict &copy, std::initializer_list<const Name *> keys) {
    for (const Name *key : keys) {
        if (!contains(copy, *key)) continue;
        // Popping the value, not copying it, keeps the page's HTML from being stored twice in the
        // saved file. A "content" field already in the copy is overwritten.
        nb::object value = copy.attr("pop")(key->handle());
        copy[names::content.handle()] = value;
        return true;
    }
    return false;
}

// Works on a shallow copy, so the mapping passed in keeps its fields. When no requested HTML field
// is present, the copy comes back unchanged and `download` detects that by the missing "content".
nb::dict set_content_from_formats(nb::handle, nb::handle result, nb::handle formats) {
    nb::dict copy = nb::cast<nb::dict>(builtin("dict")(result));
    // Processed HTML wins when both formats were requested. If "html" was requested but the answer
    // lacks it, control falls through to the raw HTML: formats ["html", "rawHtml"] with just
    // `raw_html` in the answer still gives a "content".
    if (contains(formats, names::html) && move_to_content(copy, {&names::html})) return copy;
    // The client's record names the API's "rawHtml" `raw_html`.
    if (contains(formats, names::raw_html_format))
        move_to_content(copy, {&names::raw_html_field, &names::raw_html_format});
    return copy;
}

nb::list download(nb::handle self, nb::handle source, nb::handle output, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    // The default is written into `kwargs` itself, so the request sent to the service and the
    // later choice of content work from the same list.
    if (!contains(kwargs, names::formats)) {
        nb::list defaults;
        defaults.append("html");
        kwargs[names::formats.handle()] = defaults;
    }
    nb::object formats = kwargs[names::formats.handle()];
    nb::object answer =
        call_blocking(self.attr(names::firecrawl_instance).attr("scrape"), nb::make_tuple(source), kwargs);
    // The two helper steps are called through `self`, so a Python subclass can override them.
    nb::object mapping = self.attr("_clean_firecrawl_response")(answer);
    // Set after the cleaning step, so the metadata replaces a field of the same name in the answer
    // and does not pass through the JSON filter.
    set_item(mapping, names::element_metadata, page_metadata(mod, source));
    mapping = self.attr("_set_content_from_formats")(mapping, formats);
    // Checked before `save_page_file`, so a scrape without HTML leaves no file behind. With
    // formats ["markdown"], for example, neither HTML branch runs and nothing is moved to
    // "content". The URL is redacted because error texts tend to end up in logs.
    if (!contains(mapping, names::content))
        raise(PyExc_ValueError,
              cat("Firecrawl returned no HTML for ", redact_url(plain_text(source)), " (formats ", plain_text(formats),
                  "); request the \"html\" or \"rawHtml\" format to save a page."));
    nb::list result;
    result.append(save_page_file(mod, mapping, output, source));
    return result;
}

// The methods look up `json`, `Firecrawl` and the page helpers on this module when they run, so
// the names bound here are part of how they work, not mere re-exports. `pydantic` is there for the
// annotation in the `_clean_firecrawl_response` signature.
void init(nb::module_ &m) {
    m.doc() = "The Firecrawl page downloader: one page per call, fetched by the Firecrawl service.";
    m.attr("json") = import("json");
    bind_names(m, "firecrawl", {"Firecrawl"});
    m.attr("pydantic") = import("pydantic");
    log::bind_logger_manager(m);
    bind_page_downloader_names(m);

    // The base class is read from the module, so `bind_page_downloader_names` has to run first.
    nb::object cls =
        ClassBuilder(m, "HTMLFirecrawlDownloader")
            .base(m.attr("BaseDownloader"))
            .doc(
                "Saves one web page per call, fetched by the Firecrawl service, as a downloaded-HTML file. The API key "
                "and URL are fixed at construction.")
            .def("__init__", &init_instance,
                 nb::sig("def __init__(self, api_key: str, api_url: str | None = None) -> None"),
                 nb::arg("api_key").none(), nb::arg("api_url").none() = nb::none(),
                 "Builds the Firecrawl client from the API key and, when not empty, the API URL.")
            .def("download", &download,
                 nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str]"),
                 nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
                 "Scrapes the page through Firecrawl and saves it in the output folder; returns the saved file's path "
                 "in a list. Raises ValueError when the answer holds no requested HTML.\n\n"
                 "Options (keyword arguments): every option goes to ``Firecrawl.scrape`` unchanged; ``formats`` "
                 "(default ['html']) also chooses the content: \"html\", else \"rawHtml\".")
            .def("_clean_firecrawl_response", &clean_response,
                 nb::sig("def _clean_firecrawl_response(self, response: pydantic.BaseModel) -> dict[str, typing.Any]"),
                 nb::arg("response"),
                 "The answer's dump without null fields, keeping only the top-level fields JSON can encode.")
            .def("_set_content_from_formats", &set_content_from_formats,
                 nb::sig("def _set_content_from_formats(self, result: dict[str, typing.Any], formats: list[str]) -> "
                         "dict[str, typing.Any]"),
                 nb::arg("result"), nb::arg("formats").none(),
                 "A copy with the requested HTML field (\"html\" first, then the raw HTML) moved to \"content\".")
            .build();
    // The client travels as its key and URL and is built again from them.
    travel_as_settings(cls, {{"firecrawl_instance",
                              [](nb::handle, nb::handle client) -> nb::object {
                                  // The keys double as the keyword arguments of the `Firecrawl`
                                  // constructor: the second function passes this dict to it as it
                                  // stands.
                                  nb::dict settings;
                                  settings["api_key"] = client.attr("api_key");
                                  settings["api_url"] = client.attr("api_url");
                                  return settings;
                              },
                              [](nb::handle, nb::handle settings) -> nb::object {
                                  return call_kw(this_module.attr("Firecrawl"), settings);
                              }}});
}

}  // namespace
}  // namespace vt::downloader::html

VT_MODULE("vorn_tavrine.downloader.html.firecrawl_downloader", vt::downloader::html::init);
