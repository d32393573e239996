// `CrawlSitemapSpider`: reads a site's robots.txt files and sitemaps, walks
// sitemap indexes down to URL sets, has every listed page rendered by the
// Playwright download handler's browser and reports it to the caller's
// `callback` as (url, body of an HTML page or empty bytes). With
// `is_follow_page` it also follows every absolute link of the pages it
// reports. Every step yields its requests lazily, so a sitemap of any size is
// walked entry by entry.
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/spider_pages.hpp"

namespace vt::downloader::html::scraper::scraper::spiders {

nb::object crawl_sitemap_spider_class() {
    return import_attr("vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider",
                       "CrawlSitemapSpider");
}

namespace {

constexpr const char *kModule = "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider";
constexpr const char *kClass = "CrawlSitemapSpider";
const ModuleHandle this_module{kModule};

namespace names {
// `_cbs`, `_follow`, `_get_sitemap_body` and `_parse_sitemap` are private names of Scrapy's
// `SitemapSpider`, so these strings must match the installed Scrapy.
const Name sitemap_urls{"sitemap_urls"}, allowed_domains{"allowed_domains"}, callback{"callback"},
    is_follow_page{"is_follow_page"}, cbs{"_cbs"}, follow_patterns{"_follow"}, search{"search"},
    sitemap_alternate_links{"sitemap_alternate_links"}, css{"css"}, getall{"getall"}, follow{"follow"}, parse{"parse"},
    meta{"meta"}, url{"url"}, body{"body"}, base_url{"base_url"}, handle_response{"_handle_response"},
    follow_links{"_follow_links"}, parse_sitemap{"_parse_sitemap"}, parse_robots_txt{"_parse_robots_txt"},
    parse_sitemap_body{"_parse_sitemap_body"}, parse_sitemap_index{"_parse_sitemap_index"},
    parse_urlset{"_parse_urlset"}, get_sitemap_body{"_get_sitemap_body"}, sitemap_filter{"sitemap_filter"},
    type{"type"}, logger{"logger"}, warning{"warning"}, response{"response"}, extra{"extra"}, spider{"spider"},
    scheme{"scheme"}, netloc{"netloc"}, endswith{"endswith"};
}  // namespace names

// `filter(None, ...)` drops falsy values, which is how a maker function skips an entry: it returns
// None. The result is an iterator, so values are made one at a time and can be walked only once.
nb::object keep_present(nb::handle values) { return builtin("filter")(nb::none(), values); }

}  // namespace

// Rules are tried in order and the first match wins: with the patterns `/news/` and then `/`, a
// URL holding `/news/` gets the first rule's callback. The pattern may match anywhere in the URL.
// No match gives an invalid object, not None, so callers must test `is_valid()` before using the
// result.
nb::object sitemap_rule_callback(nb::handle spider, nb::handle loc) {
    for (nb::handle rule : spider.attr(names::cbs)) {
        if (!item(rule, 0).attr(names::search)(loc).is_none()) return item(rule, 1);
    }
    return nb::object();
}

// `make` is called as `make(spider, loc)` and returns a request, or None to skip the URL.
// `sitemap_alternate_links` is read once, on this call; when it is set, `iterloc` also gives the
// alternate-language URLs of an entry, and each of them goes through `make` separately.
nb::object lazy_over_locs(nb::handle spider, nb::handle it, nb::handle make) {
    nb::object locs = this_module.attr("iterloc")(it, spider.attr(names::sitemap_alternate_links));
    nb::object bound = import_attr("functools", "partial")(make, spider);
    return keep_present(builtin("map")(bound, locs));
}

// `make` is called as `make(spider, response, href)`. The links are all extracted at once and only
// the requests are made lazily; the iterator keeps the response alive until it is dropped. A link
// that occurs twice gives two requests, and weeding them out is left to Scrapy's duplicate filter.
nb::object lazy_over_links(nb::handle spider, nb::handle response, nb::handle make) {
    nb::object hrefs = response.attr(names::css)("a::attr(href)").attr(names::getall)();
    nb::object bound = import_attr("functools", "partial")(make, spider, response);
    return keep_present(builtin("map")(bound, hrefs));
}

// Both parts are needed: `/about` has neither, `//host/x` has a host but no scheme, and
// `https:page` has a scheme but no host, so all three are refused. `urlsplit` is a parameter so
// that each spider module passes its own module attribute.
bool is_absolute_link(nb::handle urlsplit, nb::handle href) {
    nb::object parts = urlsplit(href);
    return is_web_scheme(parts.attr(names::scheme)) && truthy(parts.attr(names::netloc));
}

namespace {

nb::object page_method() { return this_module.attr("PageMethod"); }

// `rendered` decides between the browser and a plain download. Sitemaps are requested with false,
// since their body is parsed as it was sent; listed pages are requested with true.
nb::object request(nb::handle url, nb::handle callback, bool rendered) {
    nb::dict kwargs;
    kwargs[names::callback.handle()] = callback;
    if (rendered) kwargs[names::meta.handle()] = rendered_meta(page_method(), false);
    return call(this_module.attr("Request"), nb::make_tuple(url), kwargs);
}

// Every option is written to the instance even when it was not given, so a class-level
// `sitemap_urls` or `allowed_domains` of a subclass is hidden by the default. The default lists
// are made anew on each call and are not shared between spiders.
void set_options(nb::handle self, nb::handle kwargs) {
    nb::setattr(self, names::sitemap_urls, kwarg(kwargs, names::sitemap_urls, nb::list()));
    nb::object domains = kwarg(kwargs, names::allowed_domains, nb::list());
    // A bare string would later be walked character by character as if each were a domain, so it
    // is wrapped in a list first.
    if (is_str(domains)) {
        nb::list one;
        one.append(domains);
        domains = one;
    }
    nb::setattr(self, names::allowed_domains, domains);
    nb::setattr(self, names::callback, kwarg(kwargs, names::callback, nb::none()));
    nb::setattr(self, names::is_follow_page, kwarg(kwargs, names::is_follow_page, nb::bool_(false)));
}

// The page is reported during this call, before any link request is made; only the link requests
// are lazy. Without `is_follow_page` the empty tuple keeps the result iterable.
nb::object parse(nb::handle self, nb::handle response) {
    self.attr(names::handle_response)(response);
    if (truthy(self.attr(names::is_follow_page))) return self.attr(names::follow_links)(response);
    return nb::tuple();
}

void handle_response(nb::handle self, nb::handle response) { hand_over(self, response, "Failed to parse: "); }

// Followed pages go to `parse` and not to a rule's callback, because the sitemap rules apply only
// to URLs listed in sitemaps. The browser entries must be set on every request: `response.follow`
// does not carry over the `meta` of the page it came from, and without them the linked page would
// be fetched plainly.
nb::object follow_request(nb::handle spider, nb::handle response, nb::handle href) {
    if (!is_absolute_link(this_module.attr("urlsplit"), href)) return nb::none();
    nb::dict kwargs;
    kwargs[names::callback.handle()] = spider.attr(names::parse);
    kwargs[names::meta.handle()] = rendered_meta(page_method(), false);
    return call(response.attr(names::follow), nb::make_tuple(href), kwargs);
}

nb::object follow_links(nb::handle self, nb::handle response) {
    return lazy_over_links(self, response, nb::cpp_function(&follow_request));
}

// Scrapy's sitemap spider names this method as the callback of its start requests, so entries of
// `sitemap_urls` arrive here too. The choice rests on the end of the URL alone, in exact case: an
// address ending in `/robots.txt?x=1` is treated as a sitemap body.
nb::object parse_sitemap(nb::handle self, nb::handle response) {
    if (truthy(response.attr(names::url).attr(names::endswith)("/robots.txt"))) {
        return self.attr(names::parse_robots_txt)(response);
    }
    return self.attr(names::parse_sitemap_body)(response);
}

nb::object parse_robots_txt(nb::handle self, nb::handle response) {
    nb::dict from_robots;
    // With the file's URL as base, a line such as `Sitemap: /map.xml` becomes a full URL on the
    // same host, which `Request` needs, as it refuses a URL without a scheme.
    from_robots[names::base_url.handle()] = response.attr(names::url);
    nb::object urls =
        call(this_module.attr("sitemap_urls_from_robots"), nb::make_tuple(response.attr(names::body)), from_robots);
    nb::dict request_options;
    request_options[names::callback.handle()] = self.attr(names::parse_sitemap);
    // The partial fixes the callback, so `map` only has to supply the URL as the first argument.
    // No filter is needed, as each Sitemap line gives a request; the follow patterns are not
    // consulted here.
    nb::object make =
        call(import_attr("functools", "partial"), nb::make_tuple(this_module.attr("Request")), request_options);
    return builtin("map")(make, urls);
}

// Scrapy's `_get_sitemap_body` also unpacks gzipped sitemaps and gives None for a response it does
// not take for a sitemap. That case is logged and ends this branch of the walk without an
// exception.
nb::object parse_sitemap_body(nb::handle self, nb::handle response) {
    nb::object body = self.attr(names::get_sitemap_body)(response);
    if (!truthy(body)) {
        nb::dict argument, extra, kwargs;
        argument[names::response.handle()] = response;
        extra[names::spider.handle()] = self;
        kwargs[names::extra.handle()] = extra;
        // The dict is the single logging argument, so `%(response)s` is filled in by key, and only
        // if the record is emitted. `extra` ties the record to this spider.
        call(self.attr(names::logger).attr(names::warning),
             nb::make_tuple(nb::str("Ignoring invalid sitemap: %(response)s"), argument), kwargs);
        return nb::tuple();
    }
    nb::object sitemap = this_module.attr("Sitemap")(body);
    // `sitemap_filter` is Scrapy's hook for subclasses to drop or change entries, and it runs for
    // both kinds of sitemap. By default it is a generator, so reading the type afterwards consumes
    // no entry.
    nb::object entries = self.attr(names::sitemap_filter)(sitemap);
    nb::object type = sitemap.attr(names::type);
    // The type is the name of the XML root element. Any other root, such as that of a feed, gives
    // no requests and no log line.
    if (equal(type, nb::str("sitemapindex"))) return self.attr(names::parse_sitemap_index)(entries);
    if (equal(type, nb::str("urlset"))) return self.attr(names::parse_urlset)(entries);
    return nb::tuple();
}

// One matching pattern is enough, and returning at the first match keeps a child sitemap that fits
// several patterns from being requested more than once. The callback is `_parse_sitemap` again, so
// a child may itself be an index.
nb::object index_request(nb::handle spider, nb::handle loc) {
    for (nb::handle pattern : spider.attr(names::follow_patterns)) {
        if (!pattern.attr(names::search)(loc).is_none()) {
            return request(loc, spider.attr(names::parse_sitemap), false);
        }
    }
    return nb::none();
}

nb::object parse_sitemap_index(nb::handle self, nb::handle it) {
    return lazy_over_locs(self, it, nb::cpp_function(&index_request));
}

// The request carries the matching rule's own callback. Scrapy's default rule names `parse`, which
// does the reporting; a spider with rules of its own reports a page only if their callbacks do so.
nb::object urlset_request(nb::handle spider, nb::handle loc) {
    nb::object callback = sitemap_rule_callback(spider, loc);
    if (!callback.is_valid()) return nb::none();
    return request(loc, callback, true);
}

nb::object parse_urlset(nb::handle self, nb::handle it) {
    return lazy_over_locs(self, it, nb::cpp_function(&urlset_request));
}

// With this setting Scrapy's downloader middleware checks each request against the site's
// robots.txt, so a listed page that is disallowed there is dropped before download and does not
// reach its callback.
nb::dict class_settings() {
    nb::dict s = rendered_crawl_settings();
    s["ROBOTSTXT_OBEY"] = true;
    return s;
}

void init(nb::module_ &m) {
    // The functions above look these classes and helpers up as attributes of this module when they
    // run, so the attribute names must stay in step with the strings used there.
    m.attr("SitemapSpider") = import_attr("scrapy.spiders", "SitemapSpider");
    m.attr("Request") = import_attr("scrapy.http", "Request");
    m.attr("Response") = import_attr("scrapy.http", "Response");
    m.attr("Crawler") = import_attr("scrapy.crawler", "Crawler");
    m.attr("Sitemap") = import_attr("scrapy.utils.sitemap", "Sitemap");
    m.attr("sitemap_urls_from_robots") = import_attr("scrapy.utils.sitemap", "sitemap_urls_from_robots");
    m.attr("iterloc") = import_attr("scrapy.spiders.sitemap", "iterloc");
    m.attr("urlsplit") = import_attr("urllib.parse", "urlsplit");
    m.attr("PageMethod") = import_attr("scrapy_playwright.page", "PageMethod");

    // Several methods take the place of Scrapy's own under the same names, or are called by name
    // from other steps, so renaming one here cuts the chain. `sitemap_filter` and
    // `_get_sitemap_body` are inherited from Scrapy.
    ClassBuilder(m, kClass)
        .base(m.attr("SitemapSpider"))
        .doc(
            "Reads the sitemaps (and the Sitemap lines of robots.txt files) given as ``sitemap_urls``, walks "
            "sitemap indexes, renders every listed page in the headless browser and reports it to "
            "``callback(url, item)``, ``item`` being the body of an HTML page, empty bytes for any other page, "
            "or the error that stopped the hand-over. With ``is_follow_page`` the absolute links of every "
            "reported page are crawled the same way.")
        .attr("name", nb::str("crawl_sitemap_spider"))
        .attr("custom_settings", class_settings())
        .method("__init__",
                spider_init_method(
                    this_module, "SitemapSpider", &set_options,
                    "Builds the spider through Scrapy's sitemap spider with every argument, then sets its four "
                    "options.\n\n"
                    "Options (keyword arguments): ``sitemap_urls`` (default []), ``allowed_domains`` (default []; one "
                    "string is a list of one), ``callback`` (default None), ``is_follow_page`` (default False), "
                    "``custom_settings`` (read by ``from_crawler``); every other option stays on the spider as an "
                    "attribute."))
        .def("parse", &parse, nb::sig("def parse(self, response: Response) -> collections.abc.Iterable[Request]"),
             nb::arg("response"),
             "Reports the page, then, with ``is_follow_page``, yields the requests of ``_follow_links``.")
        .def("_handle_response", &handle_response, nb::sig("def _handle_response(self, response: Response) -> None"),
             nb::arg("response"),
             "Reports the page to ``callback``: its body when it is HTML, else empty bytes; a failure is logged "
             "and reported in place of the content.")
        .def("_follow_links", &follow_links,
             nb::sig("def _follow_links(self, response: Response) -> collections.abc.Iterable[Request]"),
             nb::arg("response"),
             "Lazily, one browser request (callback ``parse``) per http or https link of the page that has a host.")
        .def("_parse_sitemap", &parse_sitemap,
             nb::sig("def _parse_sitemap(self, response: Response) -> collections.abc.Iterable[Request]"),
             nb::arg("response"), "A robots.txt file's sitemap requests, or those of a sitemap body.")
        .def("_parse_robots_txt", &parse_robots_txt,
             nb::sig("def _parse_robots_txt(self, response: Response) -> collections.abc.Iterable[Request]"),
             nb::arg("response"),
             "Lazily, one plain request (callback ``_parse_sitemap``) per Sitemap line, resolved against the "
             "file's URL.")
        .def("_parse_sitemap_body", &parse_sitemap_body,
             nb::sig("def _parse_sitemap_body(self, response: Response) -> collections.abc.Iterable[Request]"),
             nb::arg("response"),
             "The requests of a sitemap index or of a URL set; a response that is no sitemap is logged and "
             "gives none.")
        .def("_parse_sitemap_index", &parse_sitemap_index,
             nb::sig("def _parse_sitemap_index(self, it: collections.abc.Iterable[dict[str, typing.Any]]) -> "
                     "collections.abc.Iterable[Request]"),
             nb::arg("it"),
             "Lazily, one plain request (callback ``_parse_sitemap``) per child sitemap that a sitemap-follow "
             "pattern admits.")
        .def("_parse_urlset", &parse_urlset,
             nb::sig("def _parse_urlset(self, it: collections.abc.Iterable[dict[str, typing.Any]]) -> "
                     "collections.abc.Iterable[Request]"),
             nb::arg("it"),
             "Lazily, one browser request per listed page, with the callback of the first sitemap rule whose "
             "pattern the URL holds; a URL that no rule matches gives nothing.")
        .method("from_crawler", caller_settings_from_crawler(this_module, kClass))
        .build();
}

}  // namespace
}  // namespace vt::downloader::html::scraper::scraper::spiders

VT_MODULE(vt::downloader::html::scraper::scraper::spiders::kModule,
          vt::downloader::html::scraper::scraper::spiders::init);
