// `PlaywrightDownloader`: one web page per call, rendered by Chromium through
// Playwright's synchronous API and saved as a downloaded-HTML file. Every call
// starts its own driver, browser, context and page and closes them again.
// A failed navigation is retried with exponential back-off on a fresh page
// (a pending navigation of the old page can never abort the retry), unless
// the browser reports an error a retry cannot cure. Only http and https
// sources are rendered, and a page served with an error status raises the
// HTTP status error of the requests library instead of being saved. Errors
// and log lines show URLs reduced by the core URL helper (no user
// information, no query).
#include <cmath>
#include <string>

#include "core/blocking.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/url.hpp"
#include "vorn_tavrine/downloader/html/page_text.hpp"

namespace vt::downloader::html {
namespace {

// Control starts in `download`, which validates the source, builds a dict of live browser objects,
// navigates with retries, saves the HTML and closes the browser. That dict is the state the stages
// share: setup fills it, a retry swaps its page, and cleanup closes what it holds at that moment.
// Stages are mostly called through `self.attr("_...")`, so an override in a Python subclass takes
// part. Library names such as `sync_playwright` and `HTTPError` are read from the module at call
// time, so `init` must have bound them first.
constexpr const char *kModule = "vorn_tavrine.downloader.html.playwright_downloader";
const ModuleHandle this_module{kModule};

namespace names {
// `page`, `context`, `browser` and `playwright` are keys of the resources dict, which
// `setup_playwright` writes as plain literals; the two spellings must stay equal or cleanup finds
// nothing to close.
const Name headless{"headless"}, timeout{"timeout"}, wait_until{"wait_until"}, user_agent{"user_agent"},
    max_retries{"max_retries"}, backoff_factor{"backoff_factor"}, logger{"logger"}, page{"page"}, context{"context"},
    browser{"browser"}, playwright{"playwright"}, info{"info"}, warning{"warning"}, error{"error"}, debug{"debug"},
    status{"status"}, status_text{"status_text"};
}  // namespace names

// For log arguments only; the navigation itself and the file name get the source unreduced.
nb::str shown(nb::handle source) { return str(redact_url(plain_text(source))); }

void init_instance(nb::handle self, nb::handle headless, nb::handle timeout, nb::handle wait_until,
                   nb::handle user_agent, nb::handle max_retries, nb::handle backoff_factor) {
    // Values are stored as given. `max_retries` and `backoff_factor` become numbers only in the
    // retry loop, and `timeout` and `wait_until` go to Playwright unchanged, so an unsuitable
    // value shows up during a download and not here.
    nb::setattr(self, names::headless, headless);
    nb::setattr(self, names::timeout, timeout);
    nb::setattr(self, names::wait_until, wait_until);
    nb::setattr(self, names::user_agent, user_agent);
    nb::setattr(self, names::max_retries, max_retries);
    nb::setattr(self, names::backoff_factor, backoff_factor);
    nb::setattr(self, names::logger, log::get_logger(this_module.get(), kModule));
}

void validate_source_url(nb::handle, nb::handle source) {
    // None is tested first because it has no `strip`; the last test catches text made of blanks
    // only. The stripped text serves the checks alone, and the caller goes on with the source as
    // it was given.
    if (source.is_none() || !truthy(source) || !truthy(source.attr("strip")()))
        raise(PyExc_ValueError, "Source URL cannot be empty");
    nb::object parts = import_attr("urllib.parse", "urlparse")(source.attr("strip")());
    const std::string given = redact_url(plain_text(source));
    if (!truthy(parts.attr("scheme")))
        raise(PyExc_ValueError, cat("Source URL must have a scheme (e.g., http:// or https://): ", given));
    if (!truthy(parts.attr("netloc"))) raise(PyExc_ValueError, cat("Source URL must have a valid domain: ", given));
    const std::string scheme = to_utf8(parts.attr("scheme"));
    if (scheme != "http" && scheme != "https")
        raise(PyExc_ValueError, cat("Source URL must use http or https: ", given));
}

// Each object is made from the one before it: driver, browser, context, page. `cleanup_resources`
// undoes them in the reverse order.
nb::dict setup_playwright(nb::handle self) {
    nb::object driver = this_module.attr("sync_playwright")().attr("start")();
    nb::object browser = driver.attr("chromium").attr("launch")(nb::arg("headless") = self.attr(names::headless));
    nb::dict options;
    nb::object agent = self.attr(names::user_agent);
    // With None, an empty text or a value that is not a text the option is left out, and the
    // context keeps Chromium's own user agent.
    if (is_str(agent) && truthy(agent)) options["user_agent"] = agent;
    nb::object context = call_kw(browser.attr("new_context"), options);
    nb::object page = context.attr("new_page")();
    nb::dict resources;
    resources["playwright"] = driver;
    resources["browser"] = browser;
    resources["context"] = context;
    resources["page"] = page;
    return resources;
}

// A case-insensitive substring test, so a pattern may be just the start of a code:
// "net::ERR_CERT_" matches an error text holding "net::ERR_CERT_DATE_INVALID". The list is read
// from the module on each call, so a changed list applies at once.
bool is_non_retryable(nb::handle, nb::handle error) {
    nb::object text = nb::str(error).attr("upper")();
    for (nb::handle pattern : this_module.attr("NON_RETRYABLE_ERROR_PATTERNS"))
        if (contains(text, pattern.attr("upper")())) return true;
    return false;
}

// A final status from 400 to 599 raises as requests' `raise_for_status` does.
void check_status(nb::handle source, nb::handle response) {
    // Playwright's `goto` gives None when the navigation had no response of its own, as for a move
    // to another anchor of the same page; that counts as success.
    if (response.is_none()) return;
    const long long status = as_long_long(response.attr(names::status));
    if (status < 400 || status > 599) return;
    // A 503 gives "503 Server Error: Service Unavailable for url: ..." when the server sends that
    // status text, and a 404 is a "Client Error".
    const char *kind = status < 500 ? "Client Error" : "Server Error";
    nb::object error = this_module.attr("HTTPError")(
        str(cat(std::to_string(status), " ", kind, ": ", plain_text(response.attr(names::status_text)),
                " for url: ", redact_url(plain_text(source)))));
    // The error is built from a text alone and carries no response object, so the code is put on
    // the error itself; `final_status_error` reads it there to decide about a retry.
    nb::setattr(error, "status_code", nb::int_(status));
    raise_instance(error);
}

nb::object navigate_and_get_content(nb::handle self, nb::handle source, nb::handle resources,
                                    nb::handle wait_for_selector, nb::handle wait_timeout) {
    nb::object page = get_item(resources, names::page, nb::none());
    // The type matters: `navigate_with_retry` passes a RuntimeError that is not a browser error
    // straight on, since another attempt would not bring the page back.
    if (page.is_none()) raise(PyExc_RuntimeError, "Page object not found in resources");
    nb::object logger = self.attr(names::logger);
    logger.attr(names::info)("Navigating to URL: %s", shown(source));
    nb::dict options;
    options["wait_until"] = self.attr(names::wait_until);
    options["timeout"] = self.attr(names::timeout);
    nb::object response = call_blocking(page.attr("goto"), nb::make_tuple(source), options);
    // Checked before the selector wait, so an error page fails at once and does not use up the
    // wait looking for an element it lacks.
    check_status(source, response);
    if (is_str(wait_for_selector) && truthy(wait_for_selector)) {
        // Only None falls back to the instance's timeout. An explicit 0 is kept, which Playwright
        // takes as no time limit.
        nb::object limit = wait_timeout.is_none() ? self.attr(names::timeout) : nb::borrow(wait_timeout);
        logger.attr(names::debug)("Waiting for selector: %s", wait_for_selector);
        nb::dict wait;
        wait["timeout"] = limit;
        call_blocking(page.attr("wait_for_selector"), nb::make_tuple(wait_for_selector), wait);
    }
    // This is the document as it stands after the waits, with the changes scripts have made, and
    // not the body the server sent.
    return page.attr("content")();
}

// Before a retry the page is replaced: a navigation the failed attempt left
// pending (a server that accepted and never answered) would otherwise be
// aborted by the next `goto` and end the retries with net::ERR_ABORTED.
void fresh_page(nb::handle self, nb::handle resources) {
    nb::object context = get_item(resources, names::context, nb::none());
    // Without a context no page can be opened, so the dict stays as it is and the next attempt
    // works with whatever page it holds.
    if (context.is_none()) return;
    nb::object old = get_item(resources, names::page, nb::none());
    if (!old.is_none()) {
        try {
            old.attr("close")();
        } catch (nb::python_error &e) {
            // A page that fails to close is only logged, because the retry needs the new page and
            // not a tidy end of the old one.
            if (!is_ordinary_error(e)) throw;
            self.attr(names::logger).attr(names::warning)("Failed to %s %s: %s", "close", "page", nb::str(e.value()));
        }
    }
    // Stored under the same key, so both the next attempt and the final cleanup see the new page.
    set_item(resources, names::page, context.attr("new_page")());
}

// 4xx answers other than 429 do not change on a retry.
bool final_status_error(nb::handle error) {
    if (!is_instance(error, this_module.attr("HTTPError"))) return false;
    nb::object status = attr_if_present(error, "status_code");
    // An `HTTPError` without a code, one not raised by `check_status` for instance, is not taken
    // as final and may be retried.
    if (!status.is_valid() || status.is_none()) return false;
    const long long code = as_long_long(status);
    // So 404 ends the attempts, while 429 and 503 are tried again.
    return code >= 400 && code < 500 && code != 429;
}

nb::object navigate_with_retry(nb::handle self, nb::handle source, nb::handle resources, nb::handle max_retries_obj,
                               nb::handle wait_for_selector, nb::handle wait_timeout) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr(names::logger);
    // Counts the retries after the first attempt: 2 allows attempts 0, 1 and 2, shown in the log
    // as 1/3 to 3/3. A negative value skips the loop altogether.
    const long long max_retries = as_long_long(max_retries_obj);
    const double factor = as_double(self.attr(names::backoff_factor));
    nb::object last_error = nb::none();
    nb::str where = shown(source);
    for (long long attempt = 0; attempt <= max_retries; ++attempt) {
        if (attempt > 0) {
            // The exponent starts at 0, so the first wait equals the factor: a factor of 1 waits 1
            // s, then 2 s, then 4 s.
            const double delay = factor * std::pow(2.0, static_cast<double>(attempt - 1));
            logger.attr(names::info)("Retrying navigation to %s (attempt %d/%d) after %.2f seconds", where, attempt + 1,
                                     max_retries + 1, delay);
            call_blocking(mod.attr("time").attr("sleep"), nb::make_tuple(delay));
            // The sleep and the page change stand outside the `try`, so an error in either leaves
            // the loop at once and is not counted as a failed attempt.
            fresh_page(self, resources);
        }
        try {
            return self.attr("_navigate_and_get_content")(source, resources, wait_for_selector, wait_timeout);
        } catch (nb::python_error &e) {
            // Exceptions that are not ordinary errors pass through untouched, without a log line
            // or a retry.
            if (!is_ordinary_error(e)) throw;
            // An own reference, because the error may have to outlive this handler as
            // `last_error`.
            nb::object error = nb::borrow(e.value());
            // The browser's message and call log quote the URL whole.
            redact_error(error);
            const bool browser_error = is_instance(error, mod.attr("PlaywrightError"));
            if (e.matches(PyExc_RuntimeError) && !browser_error) throw;
            // Two independent reasons to stop: a browser error whose text holds a listed code, or
            // a final HTTP status. A Playwright timeout is a `PlaywrightError` too, but is retried
            // as long as its text holds none of the codes.
            if ((browser_error && truthy(self.attr("_is_non_retryable_playwright_error")(error))) ||
                final_status_error(error)) {
                logger.attr(names::error)("Non-retryable Playwright error occurred for %s: %s. Skipping retries.",
                                          where, nb::str(error));
                throw;
            }
            // Kept so that the caller gets the last real failure, with its own type, once the
            // attempts are used up.
            last_error = error;
            logger.attr(names::warning)("Navigation attempt %d/%d failed for %s: %s", attempt + 1, max_retries + 1,
                                        where, nb::str(error));
            // Adds the closing log line only; the loop condition then ends the loop and the error
            // is raised below.
            if (attempt >= max_retries)
                logger.attr(names::error)("Failed to navigate to %s after %d attempts", where, max_retries + 1);
        }
    }
    // Reached with None only when the loop body never ran, as with `max_retries` at -1: every pass
    // through the loop either returns, throws or sets `last_error`.
    if (last_error.is_none()) raise(PyExc_RuntimeError, "No navigation attempt was made (max_retries < 0)");
    raise_instance(last_error);
}

nb::dict convert_to_dict(nb::handle, nb::handle url, nb::handle html_content) {
    nb::dict out;
    // `page_metadata` reads its names from the module passed in, hence this module's handle. The
    // content is already text from the browser and needs no `decode_page`.
    out["element_metadata"] = page_metadata(this_module.get(), url);
    out["content"] = html_content;
    return out;
}

nb::object save_content_to_json(nb::handle self, nb::handle source, nb::handle html_content, nb::handle output) {
    // Goes through `self`, so a subclass that overrides the mapping changes what is written.
    nb::object mapping = self.attr("_convert_to_dict")(source, html_content);
    return save_page_file(this_module.get(), mapping, output, source);
}

void cleanup_file_on_error(nb::handle self, nb::handle saved_path) {
    // `download` passes None while no save has completed, so there is nothing to delete.
    if (saved_path.is_none()) return;
    if (!truthy(import("os.path").attr("exists")(saved_path))) return;
    nb::object logger = self.attr(names::logger);
    try {
        import("os").attr("remove")(saved_path);
        logger.attr(names::debug)("Cleaned up file on error: %s", saved_path);
    } catch (nb::python_error &e) {
        // An ordinary failure to delete is logged and not raised, so that `download` can go on to
        // close the browser and rethrow the error that brought it here.
        if (!is_ordinary_error(e)) throw;
        logger.attr(names::warning)("Failed to clean up file %s: %s", saved_path, nb::str(e.value()));
    }
}

void cleanup_resources(nb::handle self, nb::handle resources) {
    struct Step {
        const Name &key;
        const char *operation;
    };
    // From the inside out: the driver comes last because the closing calls before it still go
    // through it. It is also the one object ended by `stop` and not `close`.
    const Step steps[] = {
        {names::page, "close"}, {names::context, "close"}, {names::browser, "close"}, {names::playwright, "stop"}};
    for (const Step &step : steps) {
        nb::object entry = get_item(resources, step.key, nb::none());
        if (entry.is_none()) continue;
        // Each step has its own `try`, so a page that fails to close does not keep the browser or
        // the driver running.
        try {
            entry.attr(step.operation)();
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            self.attr(names::logger)
                .attr(names::warning)("Failed to %s %s: %s", step.operation, step.key.handle(), nb::str(e.value()));
        }
    }
}

nb::list download(nb::handle self, nb::handle source, nb::handle output, nb::kwargs kwargs) {
    // Outside the `try`: a bad source raises before anything is started or saved, so there is
    // nothing to undo.
    self.attr("_validate_source_url")(source);
    // None marks a stage not reached; the handler below uses both values to tell what there is to
    // clean up.
    nb::object resources = nb::none(), saved_path = nb::none();
    nb::object logger = self.attr(names::logger);
    nb::list result;
    try {
        logger.attr(names::info)("Downloading HTML content from: %s", shown(source));
        resources = self.attr("_setup_playwright")();
        // These two options are the only ones read; other keyword arguments are ignored.
        nb::object selector = get_item(kwargs, "wait_for_selector", nb::none());
        nb::object wait_timeout = get_item(kwargs, "wait_timeout", nb::none());
        nb::object html = self.attr("_navigate_and_get_content_with_retry")(
            source, resources, self.attr(names::max_retries), selector, wait_timeout);
        saved_path = self.attr("_save_content_to_json")(source, html, output);
        logger.attr(names::info)("Successfully downloaded HTML content from: %s", shown(source));
        result.append(saved_path);
    } catch (nb::python_error &e) {
        // Errors of the navigation were reduced in the retry loop already; this covers those of
        // the setup and the save as well.
        if (is_ordinary_error(e)) redact_error(e.value());
        // The path is set only if the failure came after the save. An exception that is not an
        // ordinary error, such as a KeyboardInterrupt, leaves the file in place, but the browser
        // is still closed below.
        if (is_ordinary_error(e)) self.attr("_cleanup_file_on_error")(saved_path);
        if (!resources.is_none()) self.attr("_cleanup_playwright_resources")(resources);
        throw;
    }
    // Outside the `try`, so trouble while closing does not send a finished download into the
    // handler, which would delete its file.
    self.attr("_cleanup_playwright_resources")(resources);
    return result;
}

void init(nb::module_ &m) {
    m.doc() = "The Playwright page downloader: one page per call, rendered by Chromium.";
    // The retry loop reads `time.sleep` through this attribute, so replacing it on the module
    // changes the waits.
    m.attr("time") = import("time");
    bind_names(m, "playwright.sync_api", {"sync_playwright"});
    // Bound by hand because the library calls it plain `Error`; the retry loop looks it up under
    // this name.
    m.attr("PlaywrightError") = import_attr("playwright.sync_api", "Error");
    bind_names(m, "requests", {"HTTPError"});
    log::bind_logger_manager(m);
    bind_page_downloader_names(m);

    // The timeout is in milliseconds, as Playwright counts, while the back-off factor is in
    // seconds. The defaults must be set before the class is built, since its argument defaults are
    // read from the module.
    m.attr("DEFAULT_TIMEOUT") = 5000;
    m.attr("DEFAULT_WAIT_UNTIL") = "networkidle";
    m.attr("DEFAULT_MAX_RETRIES") = 2;
    m.attr("DEFAULT_BACKOFF_FACTOR") = 1;
    nb::list patterns;
    // Entries ending in an underscore cover a whole family of codes. A code not listed, such as
    // net::ERR_CONNECTION_RESET, is retried.
    for (const char *p : {"net::ERR_NAME_NOT_RESOLVED", "net::ERR_CONNECTION_REFUSED", "net::ERR_BLOCKED_BY_CLIENT",
                          "net::ERR_CERT_", "net::ERR_SSL_", "net::ERR_ABORTED", "net::ERR_INVALID_URL",
                          "net::ERR_UNSAFE_PORT", "net::ERR_UNSAFE_REDIRECT"})
        patterns.append(p);
    m.attr("NON_RETRYABLE_ERROR_PATTERNS") = patterns;

    // Needs `bind_page_downloader_names` to have run, as the base class is read from the module.
    // The underscore names bound below are the ones the C++ code looks up on `self`, so renaming
    // one means changing its callers too.
    ClassBuilder(m, "PlaywrightDownloader")
        .base(m.attr("BaseDownloader"))
        .doc(
            "Saves one web page per call, rendered by Chromium through Playwright, as a downloaded-HTML file. All "
            "settings are fixed at construction.")
        .def("__init__", &init_instance,
             nb::sig("def __init__(self, headless: bool = True, timeout: int = DEFAULT_TIMEOUT, "
                     "wait_until: str = DEFAULT_WAIT_UNTIL, user_agent: str | None = None, "
                     "max_retries: int = DEFAULT_MAX_RETRIES, backoff_factor: float = DEFAULT_BACKOFF_FACTOR) -> None"),
             nb::arg("headless").none() = true, nb::arg("timeout").none() = m.attr("DEFAULT_TIMEOUT"),
             nb::arg("wait_until").none() = m.attr("DEFAULT_WAIT_UNTIL"), nb::arg("user_agent").none() = nb::none(),
             nb::arg("max_retries").none() = m.attr("DEFAULT_MAX_RETRIES"),
             nb::arg("backoff_factor").none() = m.attr("DEFAULT_BACKOFF_FACTOR"),
             "Stores the settings; starts nothing.")
        .def("download", &download,
             nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str]"),
             nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
             "Renders the page and saves its HTML in the output folder; returns the saved file's path in a list.\n\n"
             "Options (keyword arguments): ``wait_for_selector`` (default None: no selector wait), "
             "``wait_timeout`` (default None: the constructor's timeout), in milliseconds.")
        .def("_validate_source_url", &validate_source_url,
             nb::sig("def _validate_source_url(self, source: str) -> None"), nb::arg("source").none(),
             "Raises ValueError for an empty source, one without scheme or host, or one that is not http or https.")
        .def("_setup_playwright", &setup_playwright, nb::sig("def _setup_playwright(self) -> dict[str, typing.Any]"),
             "Starts the driver, launches Chromium and opens a context and a page.")
        .def("_navigate_and_get_content_with_retry", &navigate_with_retry,
             nb::sig("def _navigate_and_get_content_with_retry(self, source: str, resources: dict[str, typing.Any], "
                     "max_retries: int, wait_for_selector: str | None = None, wait_timeout: int | None = None) -> "
                     "str"),
             nb::arg("source").none(), nb::arg("resources"), nb::arg("max_retries"),
             nb::arg("wait_for_selector").none() = nb::none(), nb::arg("wait_timeout").none() = nb::none(),
             "The page's HTML, navigating up to max_retries + 1 times with exponential back-off.")
        .def("_is_non_retryable_playwright_error", &is_non_retryable,
             nb::sig("def _is_non_retryable_playwright_error(self, error: PlaywrightError) -> bool"), nb::arg("error"),
             "Whether the error's text holds a network error code that a retry cannot cure.")
        .def("_navigate_and_get_content", &navigate_and_get_content,
             nb::sig("def _navigate_and_get_content(self, source: str, resources: dict[str, typing.Any], "
                     "wait_for_selector: str | None = None, wait_timeout: int | None = None) -> str"),
             nb::arg("source").none(), nb::arg("resources"), nb::arg("wait_for_selector").none() = nb::none(),
             nb::arg("wait_timeout").none() = nb::none(),
             "One navigation, the optional selector wait, and the page's HTML.")
        .def("_save_content_to_json", &save_content_to_json,
             nb::sig("def _save_content_to_json(self, source: str, html_content: str, output: str) -> str"),
             nb::arg("source").none(), nb::arg("html_content"), nb::arg("output").none(),
             "Writes the downloaded-HTML file and returns its path.")
        .def("_convert_to_dict", &convert_to_dict,
             nb::sig("def _convert_to_dict(self, url: str, html_content: str) -> dict[str, typing.Any]"),
             nb::arg("url").none(), nb::arg("html_content"), "The downloaded-HTML mapping of the page.")
        .def("_cleanup_file_on_error", &cleanup_file_on_error,
             nb::sig("def _cleanup_file_on_error(self, saved_path: str | None) -> None"), nb::arg("saved_path").none(),
             "Deletes the saved file when there is one; a failed deletion is logged.")
        .def("_cleanup_playwright_resources", &cleanup_resources,
             nb::sig("def _cleanup_playwright_resources(self, resources: dict[str, typing.Any]) -> None"),
             nb::arg("resources"), "Closes the page, context and browser and stops the driver; failures are logged.")
        .build();
}

}  // namespace
}  // namespace vt::downloader::html

// The same dotted name as `kModule`, through which the functions above reach their own module; the
// two must change together.
VT_MODULE("vorn_tavrine.downloader.html.playwright_downloader", vt::downloader::html::init);
