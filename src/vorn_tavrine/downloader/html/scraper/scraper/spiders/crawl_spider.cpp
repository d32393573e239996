// `CrawlBaseSpider`: crawls a whole site with Scrapy. The start pages and the
// pages they link to are rendered by the Playwright download handler's
// browser; deeper pages are fetched over plain HTTP. Every page that the
// crawl rule or the spider's own link walk reaches is handed to the caller's
// `callback` as (url, body of an HTML page or empty bytes); the spider yields
// no items and writes no file.
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/spider_pages.hpp"

namespace vt::downloader::html::scraper::scraper::spiders {

// The two strings repeat `kModule` and `kClass`, which are declared further down; renaming the
// module or the class means changing both places.
nb::object crawl_base_spider_class() {
    return import_attr("vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_spider", "CrawlBaseSpider");
}

namespace {

constexpr const char *kModule = "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_spider";
constexpr const char *kClass = "CrawlBaseSpider";
// The functions below read `Request`, `PageMethod` and `LinkExtractor` through this handle, so
// `init` has to bind each of those names on the module before a spider runs.
const ModuleHandle this_module{kModule};

namespace names {
const Name start_urls{"start_urls"}, allowed_domains{"allowed_domains"}, rules{"rules"}, callback{"callback"},
    meta{"meta"}, canonicalize{"canonicalize"}, extract_links{"extract_links"}, follow{"follow"},
    parse_web{"parse_web"}, follow_selected_urls{"follow_selected_urls"}, allow{"allow"};
}  // namespace names

// The frame of the two coroutines; the requests and the page test are C++.
constexpr const char *kCoroutines = R"PY(
async def start(self) -> AsyncIterator[Request]:
    """One browser request per start URL, in the order of ``start_urls``."""
    for url in self.start_urls:
        yield _start_request(self, url)


async def errback(self, failure: Failure) -> None:
    """Closes the browser page of a failed request when its meta holds one that is still open."""
    page = _open_page(failure.request.meta)
    if page is not None:
        await page.close()
)PY";

// No callback is set, so Scrapy sends the answer to the crawl spider's own `parse`, which applies
// the rules to the start page. `dont_filter` also keeps its default, which leaves repeated start
// URLs to Scrapy's duplicate filter. With `false` no page object is asked for in the meta, and the
// Playwright handler closes the page itself.
nb::object start_request(nb::handle, nb::handle url) {
    nb::dict kwargs;
    kwargs[names::meta.handle()] = rendered_meta(this_module.attr("PageMethod"), false);
    return call(this_module.attr("Request"), nb::make_tuple(url), kwargs);
}

// Runs after the base constructor, as `spider_init_method` arranges. An option that was not given
// is not written, so a missing `rules` leaves the class's tuple in force and a missing
// `allowed_domains` leaves the crawl unlimited.
void set_options(nb::handle self, nb::handle kwargs) {
    for (auto [key, value] : nb::borrow<nb::dict>(kwargs)) {
        if (equal(key, names::start_urls) || equal(key, names::allowed_domains) || equal(key, names::rules)) {
            nb::setattr(self, key, value);
        }
    }
    // Written even when the option is absent, so that `report` finds the attribute on each spider
    // built here.
    nb::setattr(self, names::callback, kwarg(kwargs, names::callback, nb::none()));
}

// The `process_request` hook of the crawl rule. It adds to the request's existing meta instead of
// replacing it, because Scrapy's crawl spider keeps the index of the matching rule there and needs
// it to find the callback when the answer arrives. The request must be returned: Scrapy drops one
// for which the hook gives None.
nb::handle add_playwright(nb::handle, nb::handle request, nb::handle) {
    set_rendered_meta(request.attr(names::meta), this_module.attr("PageMethod"), false);
    return request;
}

// The links are extracted at once, while the requests are built one by one as Scrapy consumes the
// result. These requests carry no Playwright meta, so the browser handler passes them on to plain
// HTTP, and their answers come back to `parse_web`, which repeats the walk on the next level.
// Scrapy's duplicate filter keeps pages that link to each other from being fetched in circles.
nb::object follow_selected_urls(nb::handle self, nb::handle response) {
    nb::dict extractor_options;
    extractor_options[names::canonicalize.handle()] = true;
    extractor_options[names::allow.handle()] = kWebLinkPattern;
    nb::object extractor = call_kw(this_module.attr("LinkExtractor"), extractor_options);
    nb::object links = extractor.attr(names::extract_links)(response);
    nb::dict follow_options;
    follow_options[names::callback.handle()] = self.attr(names::parse_web);
    // Equivalent to `response.follow(link, callback=self.parse_web)` for each link. `parse_web` is
    // taken from the instance, so a subclass's override is the one called.
    nb::object follow =
        call(import_attr("functools", "partial"), nb::make_tuple(response.attr(names::follow)), follow_options);
    return builtin("map")(follow, links);
}

// Reached both by name from the crawl rule and as the callback of the requests from
// `follow_selected_urls`. The page is reported before its links are extracted, and an error that
// `hand_over` turns into a report does not stop the link walk.
nb::object parse_web(nb::handle self, nb::handle response) {
    hand_over(self, response, "Failed to parse web: ");
    return self.attr(names::follow_selected_urls)(response);
}

// These become the class's `custom_settings`; the caller's option of the same name is applied
// later, in `from_crawler`, and wins for the keys it names.
nb::dict class_settings() {
    nb::dict s;
    s["LOG_LEVEL"] = "INFO";
    set_browser_handlers(s);
    // scrapy-playwright runs on asyncio, so the crawl needs Twisted's asyncio reactor.
    s["TWISTED_REACTOR"] = "twisted.internet.asyncioreactor.AsyncioSelectorReactor";
    s["PLAYWRIGHT_MAX_PAGES_PER_CONTEXT"] = 8;
    // In milliseconds, whereas `DOWNLOAD_TIMEOUT` below is in seconds: 180000 ms and 180 s are the
    // same three minutes, so change them together.
    s["PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT"] = 180000;
    set_crawl_limits(s, false);
    s["FEED_EXPORT_ENCODING"] = "utf-8";
    s["FILE_DIRECTORY_NAME"] = "files";
    s["DOWNLOAD_TIMEOUT"] = 180;
    return s;
}

// The order matters: the imported names are bound first, because the rule, the coroutine globals
// and the class's base are all read back from `m`.
void init(nb::module_ &m) {
    m.attr("CrawlSpider") = import_attr("scrapy.spiders", "CrawlSpider");
    m.attr("Rule") = import_attr("scrapy.spiders", "Rule");
    m.attr("LinkExtractor") = import_attr("scrapy.linkextractors", "LinkExtractor");
    m.attr("Request") = import_attr("scrapy.http", "Request");
    m.attr("Response") = import_attr("scrapy.http", "Response");
    m.attr("Crawler") = import_attr("scrapy.crawler", "Crawler");
    m.attr("Failure") = import_attr("twisted.python.failure", "Failure");
    m.attr("PageMethod") = import_attr("scrapy_playwright.page", "PageMethod");

    // The same two options as in `follow_selected_urls`, so the browser step and the plain HTTP
    // walk select links by one pattern; a change to one belongs in the other.
    nb::dict extractor_options;
    extractor_options["canonicalize"] = true;
    extractor_options["allow"] = kWebLinkPattern;
    // Both methods are given by name because the class does not exist yet; Scrapy resolves them on
    // each spider instance, which also lets a subclass override them. A rule with a callback and
    // no `follow` does not follow further, so the rule covers only the links of a start page, and
    // `parse_web` takes over from there.
    nb::dict rule_options;
    rule_options["callback"] = "parse_web";
    rule_options["process_request"] = "add_playwright";
    nb::object rule =
        call(m.attr("Rule"), nb::make_tuple(call_kw(m.attr("LinkExtractor"), extractor_options)), rule_options);

    // Supplies names that the source in `kCoroutines` uses: the two helpers its bodies call and
    // the types in its annotations. A new helper used there has to be added here too.
    nb::dict globals;
    globals["_start_request"] = nb::cpp_function(&start_request);
    globals["_open_page"] = nb::cpp_function(&open_page);
    globals["AsyncIterator"] = import_attr("collections.abc", "AsyncIterator");
    globals["Request"] = m.attr("Request");
    globals["Failure"] = m.attr("Failure");
    nb::dict coroutines = define_python(m, kCoroutines, globals);

    // The single `Rule` is shared by the whole class; Scrapy's crawl spider compiles a copy of it
    // for each instance. `add_playwright` and `parse_web` must keep these names, since the rule
    // refers to them as strings.
    ClassBuilder(m, kClass)
        .base(m.attr("CrawlSpider"))
        .doc(
            "Crawls a site from its start pages: the pages linked from a start page through the headless "
            "browser, deeper pages over plain HTTP. Every page reached is reported to ``callback(url, item)``, "
            "``item`` being the body of an HTML page, empty bytes for any other page, or the error that stopped "
            "the hand-over.")
        .attr("name", nb::str("crawl_spider"))
        .attr("rules", nb::make_tuple(rule))
        .attr("custom_settings", class_settings())
        .method(
            "__init__",
            spider_init_method(
                this_module, "CrawlSpider", &set_options,
                "Builds the spider through Scrapy's crawl spider with every argument, then sets ``start_urls``, "
                "``allowed_domains`` and ``rules`` when given and ``callback`` (default None).\n\n"
                "Options (keyword arguments): ``start_urls`` (default []), ``allowed_domains`` (default: no limit), "
                "``rules`` (default: the class's), ``callback`` (default None), ``custom_settings`` (read by "
                "``from_crawler``); every other option stays on the spider as an attribute."))
        .def("add_playwright", &add_playwright,
             nb::sig("def add_playwright(self, request: Request, _: Response) -> Request"), nb::arg("request"),
             nb::arg("_").none(),
             "Makes a request of the crawl rule a browser request (the rendered-page meta entries) and returns it.")
        .method("start", python_method(coroutines, kClass, "start"))
        .def("parse_web", &parse_web,
             nb::sig("def parse_web(self, response: Response) -> collections.abc.Iterator[Request]"),
             nb::arg("response"), "Reports the page to ``callback``, then yields a plain request for every link on it.")
        .def("follow_selected_urls", &follow_selected_urls,
             nb::sig("def follow_selected_urls(self, response: Response) -> collections.abc.Iterator[Request]"),
             nb::arg("response"),
             "Lazily, one plain request (callback ``parse_web``) per http or https link that a canonicalizing "
             "link extractor finds on the page, in the extractor's order.")
        .method("from_crawler", caller_settings_from_crawler(this_module, kClass))
        .method("errback", python_method(coroutines, kClass, "errback"))
        .build();
}

}  // namespace
}  // namespace vt::downloader::html::scraper::scraper::spiders

VT_MODULE(vt::downloader::html::scraper::scraper::spiders::kModule,
          vt::downloader::html::scraper::scraper::spiders::init);
