// `HTMLDownloader`: saves web pages as downloaded-HTML files, every fetch run
// as a Scrapy crawl in a child process through `WebScraperExecutor`: one
// page, a list of pages, a site crawled from its start pages, the pages of a
// site's sitemaps; and writes a site's sitemap links into a text file. Only
// http and https sources are fetched by `download`. A page's text is decoded
// with the character set the page declares (UTF-8 otherwise, undecodable
// bytes replaced).
#include <deque>
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/url.hpp"
#include "vorn_tavrine/downloader/html/page_text.hpp"

namespace vt::downloader::html {
namespace {

// Must equal the name given to `VT_MODULE` below, since the executor, the spiders and the file
// helpers are looked up on the module found by this string.
constexpr const char *kModule = "vorn_tavrine.downloader.html.html_downloader";
const ModuleHandle this_module{kModule};

namespace names {
const Name kwargs{"kwargs"}, logger{"logger"}, include_markdown{"include_markdown"}, spider_type{"spider_type"},
    save_web_content{"_save_web_content"}, convert_to_json{"_convert_to_json"},
    get_url_content_pairs{"get_url_content_pairs"};
}  // namespace names

// Keeps an operation's docstring (its own text and the options text) alive.
const char *static_doc(const char *head) {
    static std::deque<std::string> kept;  // references stay valid as it grows
    static const std::string options =
        "Options (keyword arguments): ``include_markdown`` (default False) adds a \"markdown\" rendering; "
        "``spider_type`` (default: the operation's spider); ``connectivity_check_url`` (default: the executor's; "
        "None turns the probe off); every other option goes to the spider (``allowed_domains``, "
        "``custom_settings``, ``zyte_api_key``, ...). A call's options override the constructor's for that call.";
    // `head` brings its own blank line at the end, so the options text starts a new paragraph of
    // the docstring.
    kept.push_back(std::string(head) + options);
    return kept.back().c_str();
}

// The executor reports a failed page by putting an exception object where the content would be;
// this is the class such a value is tested against. `BaseException` also covers errors that do not
// derive from `Exception`.
nb::object base_error() { return builtin("BaseException"); }

// Keeps the constructor's options as defaults; they are not checked here, so a wrong one shows up
// when a crawl is started with it.
void init_instance(nb::handle self, nb::kwargs kwargs) {
    nb::setattr(self, names::kwargs, kwargs);
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
}

// Constructor options first, then the call's on top: {"include_markdown": True, "allowed_domains":
// ["a"]} with a call's {"include_markdown": False} gives False and keeps the domains. The merge is
// not recursive, so a `custom_settings` dict given in a call replaces the constructor's whole
// dict.
nb::dict merged_options(nb::handle self, nb::handle call_options) {
    // A deep copy, because nested values such as `custom_settings` would otherwise be shared, and
    // a change made during one crawl would leak into the defaults of later calls.
    nb::dict options = nb::cast<nb::dict>(import_attr("copy", "deepcopy")(self.attr(names::kwargs)));
    for (auto [key, value] : nb::cast<nb::dict>(call_options)) options[key] = value;
    return options;
}

// Runs one crawl for `urls` and returns its (url, content) pairs, where content is the page's
// bytes or an exception object. The options go to the executor unfiltered, `include_markdown`
// among them.
nb::object pairs_of(nb::handle urls, nb::handle options) {
    nb::object executor = call(this_module.attr("WebScraperExecutor"), nb::make_tuple(urls), options);
    return executor.attr(names::get_url_content_pairs)();
}

// Builds the mapping that `save_web_content` writes. The instance is not used, so the method
// depends on its arguments and the names bound on the module alone.
nb::dict convert_to_json(nb::handle, nb::handle url, nb::handle html_content, bool include_markdown) {
    nb::handle mod = this_module.get();
    nb::dict out;
    out["element_metadata"] = page_metadata(mod, url);
    // No Content-Type header reaches this point, hence None: the character set comes from a byte
    // order mark, then from a <meta> tag, then falls back to UTF-8.
    nb::str text = decode_page(html_content, nb::none());
    out["content"] = text;
    // Rendered from the decoded text, not from the bytes, so "markdown" and "content" agree on the
    // character set. The ATX style writes headings as "# Title" instead of underlining them.
    if (include_markdown) out["markdown"] = mod.attr("convert_to_markdown")(text, nb::arg("heading_style") = "ATX");
    return out;
}

nb::object save_web_content(nb::handle self, nb::handle url, nb::handle html_content, nb::handle output,
                            bool include_markdown) {
    // Goes through `self`, so a subclass that overrides `_convert_to_json` changes what is saved.
    nb::object mapping = self.attr(names::convert_to_json)(url, html_content, include_markdown);
    return save_page_file(this_module.get(), mapping, output, url);
}

bool is_web_url(nb::handle source) {
    if (!truthy(this_module.attr("is_valid_url")(source))) return false;
    const std::string scheme = to_utf8(import_attr("urllib.parse", "urlsplit")(source).attr("scheme").attr("lower")());
    return scheme == "http" || scheme == "https";
}

// Follows one page from check to file: validate the source, merge the options, crawl, inspect the
// result, save. Each failure on the way that it detects raises `ItemScrapeFailedException` before
// a file is written.
nb::list download(nb::handle self, nb::handle source, nb::handle output, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::object failed = mod.attr("ItemScrapeFailedException");
    // The type test comes first, because the binding lets None through and the URL helpers expect
    // text.
    if (!is_str(source) || !is_web_url(source))
        raise_instance(failed("The provided source does not appear to be a valid URL."));
    nb::dict options = merged_options(self, kwargs);
    nb::object pairs = pairs_of(source, options);
    // An empty result means the crawl brought back neither a page nor an error, so there is no
    // cause to report; it also guards the access to the first pair below.
    if (length(pairs) == 0) raise_instance(failed("Failed to download web content."));
    // One source is expected to give one page, so further pairs are ignored.
    nb::object first = item(pairs, 0);
    nb::object url = item(first, 0), content = item(first, 1);
    // The failure arrives as a value and has to be turned into a raised error here, or the
    // exception object would be handed on as page content. Both the URL and the error text are
    // redacted, since the text may quote the URL again.
    if (is_instance(content, base_error()))
        raise_instance(failed(str(cat("Failed to download web content from ", redact_url(plain_text(url)), " due to ",
                                      redact_urls(plain_text(content))))));
    nb::list result;
    // Read from the merged options, so a constructor default of True counts when the call does not
    // mention it.
    result.append(self.attr(names::save_web_content)(url, content, output,
                                                     truthy(get_item(options, names::include_markdown, Py_False))));
    return result;
}

// Runs a single crawl for the whole list, and also serves `download_crawl` and `download_sitemap`.
// Unlike `download`, it does not check the URLs first and does not raise when a page fails.
nb::list download_from_multiple_urls(nb::handle self, nb::handle urls, nb::handle output, nb::kwargs kwargs) {
    nb::dict options = merged_options(self, kwargs);
    const bool markdown = truthy(get_item(options, names::include_markdown, Py_False));
    nb::object logger = self.attr(names::logger);
    // A set, because two pages may lead to the same file name; that path is then returned once. As
    // a result, the returned list does not follow the order of the pages.
    nb::object created = builtin("set")();
    for (nb::handle pair : pairs_of(urls, options)) {
        nb::object url = item(pair, 0), content = item(pair, 1);
        // A failed page costs just its own file: with three pairs of which one holds an exception,
        // the other two are still saved and one warning is logged.
        if (is_instance(content, base_error())) {
            log::warning(logger, cat("Failed to download web content from ", redact_url(plain_text(url)), ": ",
                                     redact_urls(plain_text(content))));
            continue;
        }
        created.attr("add")(self.attr(names::save_web_content)(url, content, output, markdown));
    }
    return nb::list(created);
}

// Settles the spider in order of precedence: the explicit argument, then `spider_type` from the
// options, then `fallback`. An option that is present but None counts as not given. `fallback` is
// the name of a class bound on this module, so it must be among those `init` binds.
void choose_spider(nb::dict &options, nb::handle spider_type, const char *fallback) {
    if (!spider_type.is_none()) options[names::spider_type.handle()] = spider_type;
    if (get_item(options, names::spider_type, nb::none()).is_none())
        options[names::spider_type.handle()] = this_module.attr(fallback);
}

// A lone URL becomes a one-element list, the shape `download_from_multiple_urls` declares; other
// values pass through untouched.
nb::object as_url_list(nb::handle urls) {
    if (!is_str(urls)) return nb::borrow(urls);
    nb::list one;
    one.append(urls);
    return one;
}

// Shared body of `download_crawl` and `download_sitemap`, which differ in their fallback spider
// alone.
nb::object crawl_like(nb::handle self, nb::handle urls, nb::handle output, nb::handle spider_type, nb::kwargs kwargs,
                      const char *fallback) {
    // The options are merged here and again in `download_from_multiple_urls`. The second merge
    // lets call options win, so the spider settled here is not undone by a constructor default.
    nb::dict options = merged_options(self, kwargs);
    choose_spider(options, spider_type, fallback);
    return call(self.attr("download_from_multiple_urls"), nb::make_tuple(as_url_list(urls), output), options);
}

nb::object download_crawl(nb::handle self, nb::handle urls, nb::handle output, nb::handle spider_type,
                          nb::kwargs kwargs) {
    return crawl_like(self, urls, output, spider_type, kwargs, "CrawlBaseSpider");
}

nb::object download_sitemap(nb::handle self, nb::handle urls, nb::handle output, nb::handle spider_type,
                            nb::kwargs kwargs) {
    return crawl_like(self, urls, output, spider_type, kwargs, "CrawlSitemapSpider");
}

// Takes no per-call options, so the constructor's are copied directly without a merge. `urls` goes
// to the executor as given, a single string included.
void download_sitemap_links(nb::handle self, nb::handle urls, nb::handle output, nb::handle spider_type) {
    nb::handle mod = this_module.get();
    nb::dict options = nb::cast<nb::dict>(import_attr("copy", "deepcopy")(self.attr(names::kwargs)));
    choose_spider(options, spider_type, "CrawlSitemapLinkSpider");
    nb::list links;
    // Just the URL of each pair is used; the content is not looked at, so no page is decoded or
    // saved.
    for (nb::handle pair : pairs_of(urls, options)) links.append(item(pair, 0));
    // The parts run from year down to second with fixed widths, so sorting the files by name also
    // sorts them by time.
    nb::object name = str(local_now("%Y_%m_%d_%H_%M_%S") + "_sitemap_links");
    nb::object path = mod.attr("create_full_path")(output, name, "txt");
    // Newlines go between the links, with none after the last; without links the text is empty.
    mod.attr("save_file")(nb::str("\n").attr("join")(links), path);
}

// Binds on the module the names that the methods and the shared page helpers look up at run time.
// Dropping one does not break the build; the method that needs it fails when called.
void init(nb::module_ &m) {
    m.doc() = "The crawler-backed HTML downloader: every fetch a crawl in a child process.";
    bind_names(m, "html_to_markdown", {"convert_to_markdown"});
    log::bind_logger_manager(m);
    bind_names(m, "vorn_tavrine.downloader.base_downloader", {"BaseDownloader"});
    bind_names(m, "vorn_tavrine.downloader.html.exception", {"ItemScrapeFailedException"});
    bind_names(m, "vorn_tavrine.downloader.html.scraper.web_scraper_executor", {"WebScraperExecutor"});
    // These names must match the fallback strings passed to `choose_spider` and `crawl_like`.
    bind_names(m, "vorn_tavrine.downloader.html.scraper.scraper.spiders",
               {"CrawlBaseSpider", "CrawlSitemapSpider", "CrawlSitemapLinkSpider"});
    bind_names(m, "vorn_tavrine.downloader.html.utils.web_utils", {"generate_filename_from_url", "is_valid_url"});
    bind_names(m, "vorn_tavrine.model.element_metadata", {"ElementMetadata", "HTML"});
    bind_names(m, "vorn_tavrine.utils.file_utils", {"create_full_path", "save_file", "save_to_json"});

    // `BaseDownloader` must already be bound, as it is read from the module here. `URL_INDEX` and
    // `CONTENT_INDEX` publish the pair layout to Python, while the methods above use the literals
    // 0 and 1, so a change of layout has to be made in both.
    ClassBuilder(m, "HTMLDownloader")
        .base(m.attr("BaseDownloader"))
        .doc(
            "Saves web pages as downloaded-HTML files, every fetch run as a Scrapy crawl in a child process. The "
            "constructor's options are the defaults of every call.")
        .attr("URL_INDEX", nb::int_(0))
        .attr("CONTENT_INDEX", nb::int_(1))
        .def("__init__", &init_instance, nb::sig("def __init__(self, **kwargs: typing.Any) -> None"), nb::arg("kwargs"),
             "Stores the options; starts nothing.")
        .def("_convert_to_json", &convert_to_json,
             nb::sig("def _convert_to_json(self, url: str, html_content: bytes, include_markdown: bool = False) -> "
                     "dict[str, typing.Any]"),
             nb::arg("url").none(), nb::arg("html_content"), nb::arg("include_markdown") = false,
             "The downloaded-HTML mapping of one page.")
        .def("_save_web_content", &save_web_content,
             nb::sig("def _save_web_content(self, url: str, html_content: bytes, output: str, "
                     "include_markdown: bool = False) -> str"),
             nb::arg("url").none(), nb::arg("html_content"), nb::arg("output").none(),
             nb::arg("include_markdown") = false, "Writes one page's file and returns its path.")
        .def("download", &download,
             nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str]"),
             nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
             (static_doc("Saves one http or https page; returns its file's path in a list. Raises "
                         "ItemScrapeFailedException for an invalid URL, no page or a failed page.\n\n")))
        .def("download_from_multiple_urls", &download_from_multiple_urls,
             nb::sig("def download_from_multiple_urls(self, urls: list[str], output: str = '.', "
                     "**kwargs: typing.Any) -> list[str]"),
             nb::arg("urls").none(), nb::arg("output").none() = ".", nb::arg("kwargs"),
             (static_doc("Saves the pages of one crawl; failed pages are logged and skipped.\n\n")))
        .def("download_crawl", &download_crawl,
             nb::sig("def download_crawl(self, urls: list[str] | str, output: str = '.', "
                     "spider_type: type | None = None, **kwargs: typing.Any) -> list[str]"),
             nb::arg("urls").none(), nb::arg("output").none() = ".", nb::arg("spider_type").none() = nb::none(),
             nb::arg("kwargs"),
             (static_doc("Crawls the site from the start URLs (CrawlBaseSpider by default) and saves its pages.\n\n")))
        .def("download_sitemap", &download_sitemap,
             nb::sig("def download_sitemap(self, urls: list[str] | str, output: str = '.', "
                     "spider_type: type | None = None, **kwargs: typing.Any) -> list[str]"),
             nb::arg("urls").none(), nb::arg("output").none() = ".", nb::arg("spider_type").none() = nb::none(),
             nb::arg("kwargs"), (static_doc("Saves the pages the sitemaps list (CrawlSitemapSpider by default).\n\n")))
        .def("download_sitemap_links", &download_sitemap_links,
             nb::sig("def download_sitemap_links(self, urls: list[str] | str, output: str = '.', "
                     "spider_type: type | None = None) -> None"),
             nb::arg("urls").none(), nb::arg("output").none() = ".", nb::arg("spider_type").none() = nb::none(),
             "Writes the page URLs that the sitemaps list into \"{timestamp}_sitemap_links.txt\" in the output "
             "folder; only the constructor's options apply.")
        .build();
}

}  // namespace
}  // namespace vt::downloader::html

VT_MODULE("vorn_tavrine.downloader.html.html_downloader", vt::downloader::html::init);
