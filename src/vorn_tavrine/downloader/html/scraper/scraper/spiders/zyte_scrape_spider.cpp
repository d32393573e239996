// `ZyteScrapeSpider`: the scrape spider with every request sent through the
// Zyte API by scrapy-zyte-api in transparent mode, each start page asked for
// as browser-rendered HTML. The API key comes from the crawl's `zyte_api_key`
// option into the `ZYTE_API_KEY` setting and is never logged. Only http and
// https start URLs are sent; every answer's body goes to the callback as it is.
#include <string>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/registry.hpp"
#include "core/url.hpp"
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/spider_pages.hpp"

namespace vt::downloader::html::scraper::scraper::spiders {
namespace {

// Registers a Scrapy spider class whose start requests carry the Zyte API parameter for rendered
// HTML. While a crawl is being built, the class's factory runs the base spider's factory and then
// configure, which sets the API key and tests the item pipelines. The crawl then pulls requests
// from the start coroutine, which leaves the building of each one to start_request, and Scrapy
// hands the responses to parse, which passes them to the callback. Names such as Request and
// load_object are looked up in the Python module at call time, so init must have bound them.
constexpr const char *kModule = "vorn_tavrine.downloader.html.scraper.scraper.spiders.zyte_scrape_spider";
constexpr const char *kClass = "ZyteScrapeSpider";
const ModuleHandle this_module{kModule};

namespace names {
const Name zyte_api_key{"zyte_api_key"}, settings{"settings"};
}  // namespace names

// Kept as Python source because a nanobind function cannot be an async generator. A None from
// _start_request marks a skipped URL; yielding it would hand Scrapy something that is not a
// request.
constexpr const char *kCoroutines = R"PY(
async def start(self):
    """One Zyte API request for browser-rendered HTML per http or https start URL, in order."""
    for url in self.start_urls:
        request = _start_request(self, url)
        if request is not None:
            yield request
)PY";

nb::object start_request(nb::handle self, nb::handle url) {
    nb::object parts = import_attr("urllib.parse", "urlsplit")(url);
    const std::string scheme = to_utf8(parts.attr("scheme").attr("lower")());
    if (scheme != "http" && scheme != "https") {
        // A URL can carry credentials, so it reaches the log only through redact_url. The None
        // returned below skips this URL and lets the crawl go on with the next.
        self.attr("logger").attr("error")(
            str(cat("Skipping a start URL that is not http or https: ", redact_url(plain_text(url)))));
        return nb::none();
    }
    // scrapy-zyte-api merges this mapping into the parameters it derives from the request itself.
    // No callback is set, so Scrapy sends the response to parse, its default.
    nb::dict automap;
    automap["browserHtml"] = true;
    nb::dict meta;
    meta["zyte_api_automap"] = automap;
    nb::dict kwargs;
    kwargs["meta"] = meta;
    return call(this_module.attr("Request"), nb::make_tuple(url), kwargs);
}

// Every enabled entry of the crawl's ITEM_PIPELINES must load: Scrapy builds
// them when the crawl starts, and a crawl that cannot start would otherwise
// end as if the site had no pages. The class settings name pipelines that a
// host provides (or replaces with an ITEM_PIPELINES of its own).
void check_item_pipelines(nb::handle spider) {
    // getwithbase merges Scrapy's ITEM_PIPELINES_BASE with ITEM_PIPELINES, so the check covers the
    // set that the crawl will build.
    nb::object pipelines = spider.attr(names::settings).attr("getwithbase")("ITEM_PIPELINES");
    for (nb::handle pair : to_list(pipelines.attr("items")())) {
        nb::object path = item(pair, 0), order = item(pair, 1);
        // An order of None is how Scrapy disables a component, and a key that is not a string has
        // no path to import.
        if (order.is_none() || !is_str(path)) continue;
        try {
            this_module.attr("load_object")(path);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            // For scraper.pipelines.to_json_pipeline.ToJsonFilePipeline this gives
            // scraper.pipelines.to_json_pipeline, which goes into the message and into the
            // ImportError's name attribute.
            nb::object module = item(path.attr("rpartition")("."), 0);
            nb::dict named;
            named["name"] = module;
            nb::object error = call(builtin("ImportError"),
                                    nb::make_tuple(str(cat("The crawl cannot start: the item pipeline ", quoted(path),
                                                           " of ITEM_PIPELINES cannot be loaded (", error_text(e),
                                                           "). Put its module ", quoted(module),
                                                           " on the import path, or give the crawl's custom_settings "
                                                           "an ITEM_PIPELINES of its own."))),
                                    named);
            set_cause(error, e.value());
            raise_instance(error);
        }
    }
}

void configure(nb::handle spider, nb::handle kwargs) {
    // Scrapy's "spider" priority beats the project's settings but yields to the command line.
    // Without the option nothing is written, so a key already in the settings stays in force.
    if (contains(kwargs, names::zyte_api_key))
        spider.attr(names::settings)
            .attr("set")("ZYTE_API_KEY", kwargs[names::zyte_api_key.handle()], nb::arg("priority") = "spider");
    check_item_pipelines(spider);
}

// Unlike hand_over, this looks at no content type and catches nothing, so an error from the
// callback goes up to Scrapy. It returns no requests, so no links are followed from a page.
void parse(nb::handle self, nb::handle response) {
    nb::object body = response.attr("body");
    self.attr("callback")(response.attr("url"), body);
}

nb::dict class_settings() {
    nb::dict pipelines;
    pipelines["scraper.pipelines.item_processor_pipeline.ItemProcessorPipeline"] = 300;
    pipelines["scraper.pipelines.to_json_pipeline.ToJsonFilePipeline"] = 400;
    nb::dict handlers;
    handlers["http"] = "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler";
    handlers["https"] = "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler";
    nb::dict middlewares;
    // A high number puts a downloader middleware close to the downloader: it sees a request after
    // the lower-numbered ones, and the response before them.
    middlewares["scrapy_zyte_api.ScrapyZyteAPIDownloaderMiddleware"] = 1000;
    nb::dict s;
    s["LOG_LEVEL"] = "INFO";
    s["ITEM_PIPELINES"] = pipelines;
    s["DOWNLOAD_HANDLERS"] = handlers;
    s["DOWNLOADER_MIDDLEWARES"] = middlewares;
    s["REQUEST_FINGERPRINTER_CLASS"] = "scrapy_zyte_api.ScrapyZyteAPIRequestFingerprinter";
    s["ZYTE_API_TRANSPARENT_MODE"] = true;
    s["ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED"] = true;
    set_crawl_limits(s, true);
    s["FEED_EXPORT_ENCODING"] = "utf-8";
    s["FILE_DIRECTORY_NAME"] = "files";
    return s;
}

void init(nb::module_ &m) {
    m.doc() = "The Zyte scrape spider: the scrape spider with pages fetched through the Zyte API.";
    m.attr("Request") = import_attr("scrapy", "Request");
    m.attr("Response") = import_attr("scrapy.http", "Response");
    m.attr("Crawler") = import_attr("scrapy.crawler", "Crawler");
    m.attr("load_object") = import_attr("scrapy.utils.misc", "load_object");
    bind_names(m, "vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider", {"ScrapeSpider"});

    nb::dict helpers;
    helpers["_start_request"] = nb::cpp_function(&start_request, nb::arg("self"), nb::arg("url"));
    nb::dict coroutines = define_python(m, kCoroutines, helpers);

    ClassBuilder(m, kClass)
        .base(m.attr("ScrapeSpider"))
        .doc(
            "The scrape spider with every start page fetched through the Zyte API as browser-rendered HTML; the "
            "API key comes from the crawl option ``zyte_api_key``. Every answer's body is reported as it is.")
        .attr("name", nb::str("zyte_scrape_spider"))
        .attr("custom_settings", class_settings())
        .method("from_crawler",
                from_crawler_method(this_module, kClass, &configure,
                                    "Builds the spider through the scrape spider's factory, then sets ``ZYTE_API_KEY`` "
                                    "from the option ``zyte_api_key`` (when given) at priority \"spider\". Raises "
                                    "ImportError naming the pipeline and its module when an enabled entry of "
                                    "ITEM_PIPELINES cannot be loaded."))
        .method("start", python_method(coroutines, kClass, "start"))
        .def("parse", &parse, nb::sig("def parse(self, response: Response) -> None"), nb::arg("response"),
             "Reports the response's URL and body to ``callback``.")
        .build();
}

}  // namespace
}  // namespace vt::downloader::html::scraper::scraper::spiders

VT_MODULE(vt::downloader::html::scraper::scraper::spiders::kModule,
          vt::downloader::html::scraper::scraper::spiders::init);
