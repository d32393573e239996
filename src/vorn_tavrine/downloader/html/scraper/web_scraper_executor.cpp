// `WebScraperExecutor`: runs one Scrapy crawl over a list of URLs with a given
// spider class in a billiard child process and returns what the spider
// reported as (url, content) pairs. Before a crawl it refuses the Zyte spider
// without an API key and, unless the host turned the probe off, returns
// nothing when the connectivity probe fails. A crawl that cannot start ends
// the call with its error. The parent waits for the child's
// one result; a child that ends without one (killed by a signal or the
// out-of-memory killer) or whose result cannot be sent ends the call with a
// clear error instead of a wait without end.
#include <string>

#include "core/blocking.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::downloader::html::scraper {
namespace {

constexpr const char *kModule = "vorn_tavrine.downloader.html.scraper.web_scraper_executor";
const ModuleHandle this_module{kModule};

// How often the parent looks whether a silent child is still alive.
constexpr double kPollSeconds = 0.5;

namespace names {
const Name results{"results"}, items{"items"}, kwargs{"kwargs"}, spider{"spider"}, spider_type{"spider_type"},
    start_urls{"start_urls"}, sitemap_urls{"sitemap_urls"}, zyte_api_key{"zyte_api_key"}, callback{"callback"},
    connectivity_check_url{"connectivity_check_url"}, crawler_results{"_crawler_results"},
    create_crawl_process{"_create_crawl_process"}, is_connected{"_is_connected_to_internet"};
}  // namespace names

void init_instance(nb::handle self, nb::handle urls, nb::handle connectivity_check_url, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::setattr(self, names::results, mod.attr("Queue")());
    nb::setattr(self, names::items, nb::dict());
    nb::dict options = dict_copy(kwargs);
    nb::setattr(self, names::kwargs, options);
    nb::object spider = contains(options, names::spider_type) ? nb::object(options[names::spider_type.handle()])
                                                              : nb::object(mod.attr("ScrapeSpider"));
    nb::setattr(self, names::spider, spider);
    nb::object url_list = nb::borrow(urls);
    if (is_str(urls)) {
        nb::list one;
        one.append(urls);
        url_list = one;
    }
    const bool sitemap = truthy(builtin("issubclass")(spider, mod.attr("SitemapSpider")));
    options[(sitemap ? names::sitemap_urls : names::start_urls).handle()] = url_list;
    nb::setattr(self, names::connectivity_check_url, connectivity_check_url);
}

bool is_connected(nb::handle self) {
    nb::object url = self.attr(names::connectivity_check_url);
    if (url.is_none()) return true;  // the host turned the probe off
    nb::handle mod = this_module.get();
    nb::dict options;
    options["timeout"] = 5;
    try {
        call_blocking(mod.attr("requests").attr("get"), nb::make_tuple(url), options);
    } catch (nb::python_error &e) {
        if (e.matches(mod.attr("requests").attr("RequestException").ptr())) return false;
        throw;
    }
    return true;
}

void crawler_results(nb::handle self, nb::handle url, nb::handle item) {
    if (!truthy(item) && !is_instance(item, builtin("BaseException"))) return;
    set_item(self.attr(names::items), url, item);
}

// What stopped the child, for the parent's error: the error's text, or the
// name of its type when it has none (a MemoryError).
std::string reason_of(nb::python_error &e) {
    std::string text = plain_text(e.value());
    if (text.empty()) text = nb::str(builtin("type")(e.value()).attr("__name__")).c_str();
    return text;
}

void create_crawl_process(nb::handle self, nb::handle spider, nb::handle kwargs) {
    nb::handle mod = this_module.get();
    nb::object results = self.attr(names::results);
    nb::object outcome;
    try {
        nb::object process = mod.attr("CrawlerProcess")();
        // A crawl that cannot start (a spider or a component that cannot be
        // built) fails its deferred; that error is the call's, not an empty
        // result.
        nb::list failures;
        nb::object crawl = call(process.attr("crawl"), nb::make_tuple(spider), kwargs);
        crawl.attr("addErrback")(nb::cpp_function([failures](nb::handle failure) {
            failures.attr("append")(failure.attr("value"));
            return nb::none();
        }));
        process.attr("start")(nb::arg("stop_after_crawl") = true);
        if (length(failures) > 0) raise_instance(item(failures, 0));
        outcome = self.attr(names::items);
        // A result that cannot be pickled would fail in the queue's feeder
        // thread, out of sight; it is reported as the crawl's error instead.
        try {
            import_attr("pickle", "dumps")(outcome);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            outcome = builtin("RuntimeError")(
                str(cat("The crawl's result cannot be sent to the calling process: ", reason_of(e))));
        }
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        outcome = nb::borrow(e.value());
        try {
            import_attr("pickle", "dumps")(outcome);
        } catch (nb::python_error &inner) {
            if (!is_ordinary_error(inner)) throw;
            outcome = builtin("RuntimeError")(
                str(cat(nb::str(builtin("type")(e.value()).attr("__name__")).c_str(), ": ", plain_text(e.value()))));
        }
    }
    results.attr("put")(outcome);
}

// The child's one result; a child that ends without one raises.
nb::object wait_for_result(nb::handle self, nb::handle child) {
    nb::handle mod = this_module.get();
    nb::object results = self.attr(names::results);
    nb::object empty = mod.attr("Empty");
    bool dead_seen = false;
    for (;;) {
        try {
            nb::dict options;
            options["timeout"] = kPollSeconds;
            return call_blocking(results.attr("get"), nb::make_tuple(), options);
        } catch (nb::python_error &e) {
            if (!e.matches(empty.ptr())) throw;
        }
        if (truthy(child.attr("is_alive")())) continue;
        if (!dead_seen) {  // one more look: the result may still be in the pipe
            dead_seen = true;
            continue;
        }
        nb::object code = child.attr("exitcode");
        std::string how = code.is_none() ? "an unknown status" : cat("exit code ", plain_text(code));
        if (!code.is_none() && as_long_long(code) < 0)
            how = cat("signal ", std::to_string(-as_long_long(code)), " (killed, for example for lack of memory)");
        raise(PyExc_RuntimeError, cat("The crawl's child process ended with ", how, " without sending a result."));
    }
}

nb::list get_url_content_pairs(nb::handle self) {
    nb::handle mod = this_module.get();
    nb::object spider = self.attr(names::spider);
    nb::object options = self.attr(names::kwargs);
    if (spider.is(mod.attr("ZyteScrapeSpider")) && get_item(options, names::zyte_api_key, nb::none()).is_none())
        raise_instance(mod.attr("ZyteApiKeyNotProvidedException")());
    if (!truthy(self.attr(names::is_connected)())) return nb::list();
    nb::setattr(self, names::items, nb::dict());
    set_item(options, names::callback, self.attr(names::crawler_results));
    nb::object child = mod.attr("Process")(nb::arg("target") = self.attr(names::create_crawl_process),
                                           nb::arg("args") = nb::make_tuple(spider, options));
    child.attr("start")();
    nb::object outcome;
    try {
        outcome = wait_for_result(self, child);
    } catch (nb::python_error &) {
        child.attr("terminate")();
        call_blocking(child.attr("join"), nb::make_tuple());
        throw;
    }
    call_blocking(child.attr("join"), nb::make_tuple());
    child.attr("terminate")();
    if (is_instance(outcome, builtin("BaseException"))) raise_instance(outcome);
    nb::list pairs;
    for (nb::handle pair : outcome.attr("items")()) pairs.append(nb::tuple(pair));
    return pairs;
}

void init(nb::module_ &m) {
    m.doc() = "The scraper executor: one Scrapy crawl per call in a child process.";
    m.attr("requests") = import("requests");
    bind_names(m, "billiard", {"Process", "Queue"});
    bind_names(m, "queue", {"Empty"});
    bind_names(m, "scrapy", {"Spider"});
    bind_names(m, "scrapy.crawler", {"CrawlerProcess"});
    bind_names(m, "scrapy.spiders", {"SitemapSpider"});
    bind_names(m, "vorn_tavrine.downloader.html.exception", {"ZyteApiKeyNotProvidedException"});
    bind_names(m, "vorn_tavrine.downloader.html.scraper.scraper.spiders", {"ScrapeSpider", "ZyteScrapeSpider"});
    m.attr("DEFAULT_CONNECTIVITY_CHECK_URL") = "https://www.google.com";

    ClassBuilder(m, "WebScraperExecutor")
        .doc(
            "Runs one Scrapy crawl per call in a child process and returns the (url, content) pairs its spider "
            "reported.")
        .def("__init__", &init_instance,
             nb::sig("def __init__(self, urls: list[str] | str, *, "
                     "connectivity_check_url: str | None = DEFAULT_CONNECTIVITY_CHECK_URL, "
                     "**kwargs: typing.Any) -> None"),
             nb::arg("urls").none(), nb::kw_only(),
             nb::arg("connectivity_check_url").none() = m.attr("DEFAULT_CONNECTIVITY_CHECK_URL"), nb::arg("kwargs"),
             "Stores the spider options (``spider_type``, default ScrapeSpider, and every option the spider "
             "takes) with the URL list under ``start_urls`` (``sitemap_urls`` for a sitemap spider). "
             "``connectivity_check_url``: the page the probe fetches before a crawl; None turns the probe off.")
        .def("get_url_content_pairs", &get_url_content_pairs,
             nb::sig("def get_url_content_pairs(self) -> list[tuple[str, typing.Any]]"),
             "Runs the crawl in a child process and returns the reported (url, content) pairs in first-report "
             "order; an empty list when the probe fails. A crawl that cannot start raises its error.")
        .def("_crawler_results", &crawler_results,
             nb::sig("def _crawler_results(self, url: str, item: typing.Any) -> None"), nb::arg("url"),
             nb::arg("item").none(), "The spider's callback: keeps a non-empty item under its URL.")
        .def("_create_crawl_process", &create_crawl_process,
             nb::sig("def _create_crawl_process(self, spider: type[Spider], kwargs: dict[str, typing.Any]) -> None"),
             nb::arg("spider"), nb::arg("kwargs"),
             "The child's body: runs the crawl and puts the items, or the error that stopped it, on the queue.")
        .def("_is_connected_to_internet", &is_connected, nb::sig("def _is_connected_to_internet(self) -> bool"),
             "Whether the probe's page answers within 5 seconds (True when the probe is off).")
        .build();
}

}  // namespace
}  // namespace vt::downloader::html::scraper

VT_MODULE("vorn_tavrine.downloader.html.scraper.web_scraper_executor", vt::downloader::html::scraper::init);
