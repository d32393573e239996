// `RetryableDownloader`: the base of the downloaders that talk to a network
// peer. It resolves a retry configuration (the concrete class always decides
// which errors are transient), builds one tenacity executor from it, logs a
// warning before every retry and removes a partly written file on request.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/blocking.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/travel.hpp"
#include "vorn_tavrine/downloader/downloader_common.hpp"

namespace vt::downloader {

namespace {

namespace common_names {
// Gives network downloaders a shared way to retry, to fetch JSON and to save it. Building a
// downloader settles the retry configuration first and then makes the tenacity executor from it;
// when an attempt run by that executor fails, it asks _should_retry whether to go on and calls
// log_retry before it sleeps. The free functions ahead of the class serve the modules of concrete
// downloaders: they bind names, make methods for their classes, and do one fetch or one save. They
// do not retry by themselves, but raise the errors that the executor's check judges.
const Name requests{"requests"}, session{"session"}, session_class{"Session"}, init{"__init__"}, api_key{"api_key"},
    retry_config{"retry_config"}, timeout{"timeout"}, build_headers{"_build_request_headers"},
    raise_for_status{"raise_for_status"}, json{"json"}, mkdir{"mkdir"}, truediv{"__truediv__"}, info{"info"},
    http_error{"HTTPError"};
}  // namespace common_names

}  // namespace

// A response decides by its status alone: with the default codes a 503 gives true and a 404 gives
// false, even if HTTPError itself is among the configured classes. An HTTPError without a
// response, like other errors, is judged by its class against retry_on_exceptions.
bool should_retry_http(nb::handle self, nb::handle exc, nb::handle http_error) {
    if (is_instance(exc, http_error)) {
        nb::object response = nb::getattr(exc, "response", nb::none());
        // The test is for None rather than truth because a requests Response counts as false for a
        // 4xx or 5xx status, and those are the ones to look up.
        if (!response.is_none())
            return contains(self.attr("RETRYABLE_HTTP_STATUS_CODES"), response.attr("status_code"));
    }
    nb::tuple kinds = nb::tuple(self.attr("retry_config").attr("retry_on_exceptions"));
    return nb::len(kinds) > 0 && is_instance(exc, kinds);
}

// On an ordinary error, removes whatever stands at path and raises the error again. This includes
// a payload that fails to serialize before the file is opened, so path should be a fresh name, as
// the random one from save_json_download is.
void write_json_file(nb::handle self, nb::handle payload, nb::handle path) {
    try {
        json::DumpOptions options;
        options.indent = 2;
        std::string text = json::dumps(payload, options);
        std::string target = to_utf8(import("os").attr("fspath")(path));
        std::FILE *file = std::fopen(target.c_str(), "wb");
        if (!file) {
            raise_os_error(str(target));
        }
        size_t written = std::fwrite(text.data(), 1, text.size(), file);
        // fwrite may only fill the buffer, so a full disk can show up first in fclose; both
        // results count. Closing before either is tested frees the handle on failure too.
        int closed = std::fclose(file);
        if (written != text.size() || closed != 0) {
            raise_os_error(str(target));
        }
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object error = nb::borrow(e.value());
        self.attr("_cleanup_file_on_error")(path);
        raise_instance(error);
    }
}

nb::object retryable_downloader_class() {
    return import_attr("vorn_tavrine.downloader.retryable_downloader", "RetryableDownloader");
}

// HTTPError is bound but left out of the returned tuple, because its status has to decide whether
// a retry helps. The ConnectionError here is the one from requests, not Python's builtin.
nb::tuple bind_requests_names(nb::module_ &m) {
    m.attr("requests") = import("requests");
    m.attr("HTTPError") = import_attr("requests.exceptions", "HTTPError");
    m.attr("ChunkedEncodingError") = import_attr("requests.exceptions", "ChunkedEncodingError");
    m.attr("ConnectionError") = import_attr("requests.exceptions", "ConnectionError");
    m.attr("ProtocolError") = import_attr("urllib3.exceptions", "ProtocolError");
    return nb::make_tuple(m.attr("ChunkedEncodingError"), m.attr("ConnectionError"), m.attr("ProtocolError"));
}

nb::object requests_should_retry_method(const ModuleHandle &module) {
    // The lambda keeps a pointer, not a copy, so the ModuleHandle must live as long as the method,
    // as a namespace-level constant does. HTTPError is read through it at each call, so the module
    // must have bound that name, as bind_requests_names does.
    const ModuleHandle *source = &module;
    return nb::cpp_function(
        [source](nb::handle self, nb::handle exc) {
            return should_retry_http(self, exc, source->attr(common_names::http_error));
        },
        nb::is_method(), nb::name("_should_retry"), nb::sig("def _should_retry(self, exc: BaseException) -> bool"),
        nb::arg("exc").none(), "True for an HTTP error with a retryable status, else for the class's network errors.");
}

void open_session_and_init_retry(nb::handle self, const ModuleHandle &module, nb::handle retry_config) {
    nb::setattr(self, common_names::session, module.attr(common_names::requests).attr(common_names::session_class)());
    // Called on the class with self passed in, since self.__init__ would enter a subclass's own
    // constructor again.
    retryable_downloader_class().attr(common_names::init)(self, retry_config);
}

nb::object api_key_headers_method() {
    return nb::cpp_function(
        [](nb::handle self) {
            nb::dict headers;
            nb::object key = self.attr(common_names::api_key);
            // A key of None or an empty one leaves the header out instead of sending it blank. The
            // key is read at each call, so a changed one applies from the next request.
            if (nb::isinstance<nb::str>(key) && nb::len(key) > 0) headers["x-api-key"] = key;
            return headers;
        },
        nb::is_method(), nb::name("_build_request_headers"),
        nb::sig("def _build_request_headers(self) -> dict[str, str]"),
        "{\"x-api-key\": api_key} when the key is a non-empty string, else {}.");
}

std::pair<nb::object, nb::tuple> bind_json_api_names(nb::module_ &m) {
    nb::object base = retryable_downloader_class();
    m.attr("RetryableDownloader") = base;
    m.attr("Path") = import_attr("pathlib", "Path");
    return {base, bind_requests_names(m)};
}

// Sends one request through the session and returns the decoded JSON. method is the name of a
// session method, such as get or post, and body_key the requests keyword that carries body, such
// as params or json. For retries the caller has to run this through the executor.
nb::object fetch_json(nb::handle self, const char *method, nb::handle url, const char *body_key, nb::handle body) {
    constexpr double kDefaultRequestTimeout = 60.0;
    try {
        nb::object timeout = self.attr(common_names::retry_config).attr(common_names::timeout);
        nb::dict options;
        options[body_key] = body;
        options["headers"] = self.attr(common_names::build_headers)();
        // The default configuration has a timeout of None, which would let requests wait without
        // end, so 60 seconds stand in. requests applies the figure to connecting and to each wait
        // for data, not to the whole transfer.
        options["timeout"] = timeout.is_none() ? nb::float_(kDefaultRequestTimeout) : timeout;
        nb::object response =
            call_blocking(self.attr(common_names::session).attr(method), nb::make_tuple(url), options);
        // Comes before the body is parsed, so a 503 with an HTML page surfaces as an HTTPError
        // with its status and not as a JSON decoding error.
        response.attr(common_names::raise_for_status)();
        return response.attr(common_names::json)();
    } catch (nb::python_error &e) {
        redact_error(e.value());
        throw;
    }
}

nb::list save_json_download(nb::handle self, nb::handle logger, nb::handle path_class, nb::handle output,
                            std::string_view prefix, nb::handle payload) {
    nb::object out_dir = path_class(output);
    out_dir.attr(common_names::mkdir)(nb::arg("parents") = true, nb::arg("exist_ok") = true);
    nb::object output_file =
        out_dir.attr(common_names::truediv)(str(cat(prefix, plain_text(import_attr("uuid", "uuid4")()), ".json")));
    write_json_file(self, payload, output_file);
    logger.attr(common_names::info)(str(cat("Successfully downloaded data to ", plain_text(output_file))));
    nb::list result;
    result.append(nb::str(output_file));
    return result;
}

namespace {

constexpr const char *kModule = "vorn_tavrine.downloader.retryable_downloader";
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, retry_config{"retry_config"}, retry_executor{"_retry_executor"},
    network_retry_exceptions{"NETWORK_RETRY_EXCEPTIONS"}, retry_on_exceptions{"retry_on_exceptions"},
    max_retries{"max_retries"}, base_delay{"base_delay"}, max_delay{"max_delay"}, jitter{"jitter"}, timeout{"timeout"},
    should_retry{"_should_retry"}, resolve{"_resolve_retry_config"}, build_executor{"_build_retry_executor"},
    warning{"warning"}, next_action{"next_action"}, sleep{"sleep"}, outcome{"outcome"}, exception{"exception"},
    attempt_number{"attempt_number"}, exists{"exists"}, unlink{"unlink"};
}  // namespace names

// Without a logger set beforehand, one is named after the module of the concrete class, taken from
// self's type. The configuration has to be stored before the executor is built, because
// _build_retry_executor reads it from self.
void init_downloader(nb::handle self, nb::handle retry_config) {
    nb::object current = nb::getattr(self, names::logger, nb::none());
    if (current.is_none() || !truthy(current)) {
        nb::handle cls(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr())));
        nb::setattr(self, names::logger,
                    this_module.attr("LoggerManager")().attr("get_logger")(cls.attr("__module__")));
    }
    nb::setattr(self, names::retry_config, self.attr(names::resolve)(retry_config));
    nb::setattr(self, names::retry_executor, self.attr(names::build_executor)());
}

// Accepts None, a mapping or a configuration object. In each case the class's
// NETWORK_RETRY_EXCEPTIONS replaces the retry_on_exceptions the caller gave, while the caller's
// other values stay. The change is made on a copy, so the caller's own object is left as it was.
nb::object resolve_retry_config(nb::handle self, nb::handle retry_config) {
    nb::object network = self.attr(names::network_retry_exceptions);
    nb::object config_cls = this_module.attr("RetryConfig");
    if (retry_config.is_none()) {
        nb::dict defaults;
        defaults[names::max_retries.handle()] = this_module.attr("DEFAULT_MAX_RETRIES");
        defaults[names::base_delay.handle()] = 1.0;
        defaults[names::max_delay.handle()] = 10.0;
        defaults[names::jitter.handle()] = true;
        defaults[names::timeout.handle()] = this_module.attr("DEFAULT_TIMEOUT");
        defaults[names::retry_on_exceptions.handle()] = network;
        return config_cls.attr("model_validate")(defaults);
    }
    if (is_subscriptable(retry_config) && !nb::hasattr(retry_config, "model_copy")) {
        nb::object copy = builtin("dict")(retry_config);
        set_item(copy, names::retry_on_exceptions, network);
        return config_cls.attr("model_validate")(copy);
    }
    nb::dict update;
    update[names::retry_on_exceptions.handle()] = network;
    return retry_config.attr("model_copy")(nb::arg("update") = update);
}

// The before-sleep hook, bound to the downloader and the configuration the
// executor was built with.
void log_retry(nb::handle downloader, nb::handle config, nb::handle retry_state) {
    nb::object action = retry_state.attr(names::next_action);
    nb::object wait = nb::float_(0.0);
    if (!action.is_none()) {
        nb::object planned = action.attr(names::sleep);
        if (!planned.is_none() && truthy(planned)) wait = planned;
    }
    nb::object error = retry_state.attr(names::outcome).attr(names::exception)();
    // The first try counts as an attempt: max_retries 3 gives a total of 4, and the first failure
    // is logged as attempt 1/4.
    nb::int_ total(nb::cast<long long>(config.attr(names::max_retries)) + 1);
    downloader.attr(names::logger)
        .attr(names::warning)("Request failed on attempt %s/%s. Retrying in %.2fs. Error: %s",
                              retry_state.attr(names::attempt_number), total, wait,
                              str(redact_urls(plain_text(error))));
}

// With max_retries 3, base_delay 1.0, max_delay 10.0 and jitter off, there are 4 attempts with
// waits of 1, 2 and 4 seconds between them; a fifth wait would be 16 and is cut to 10. These
// limits are fixed here: a retry_config set on self later changes them only once the executor is
// built again, though should_retry reads the new one at once.
nb::object build_retry_executor(nb::handle self) {
    nb::object config = self.attr(names::retry_config);
    long long attempts = nb::cast<long long>(config.attr(names::max_retries)) + 1;
    nb::object stop = this_module.attr("stop_after_attempt")(attempts);
    nb::object wait;
    if (truthy(config.attr(names::jitter)))
        wait = this_module.attr("wait_exponential_jitter")(nb::arg("multiplier") = config.attr(names::base_delay),
                                                           nb::arg("max") = config.attr(names::max_delay));
    else
        wait = this_module.attr("wait_exponential")(nb::arg("multiplier") = config.attr(names::base_delay),
                                                    nb::arg("max") = config.attr(names::max_delay));
    nb::object hook_fn = nb::cpp_function(&log_retry, nb::name("before_sleep"));
    // partial fills the first two arguments and leaves the retry state for tenacity to pass.
    // Binding config keeps the logged total equal to the executor's own limit.
    nb::object hook = import_attr("functools", "partial")(hook_fn, self, config);
    nb::object retry = this_module.attr("retry_if_exception")(self.attr(names::should_retry));
    // With reraise the caller gets the last error itself and not tenacity's RetryError.
    return this_module.attr("Retrying")(nb::arg("stop") = stop, nb::arg("wait") = wait, nb::arg("retry") = retry,
                                        nb::arg("before_sleep") = hook, nb::arg("reraise") = true);
}

bool should_retry(nb::handle self, nb::handle exc) {
    nb::object classes = self.attr(names::retry_config).attr(names::retry_on_exceptions);
    // isinstance accepts a tuple of classes but not a list, hence the conversion. An empty one,
    // which is what this base class declares, retries nothing.
    nb::tuple kinds = nb::tuple(classes);
    if (nb::len(kinds) == 0) return false;
    return is_instance(exc, kinds);
}

void cleanup_file_on_error(nb::handle self, nb::handle output_file) {
    nb::object path = this_module.attr("Path")(output_file);
    if (!truthy(path.attr(names::exists)())) return;
    try {
        path.attr(names::unlink)();
    } catch (nb::python_error &e) {
        // An ordinary failure ends in the log because a caller such as write_json_file is about to
        // raise the error that led here, and that one must not be replaced.
        if (!is_ordinary_error(e)) throw;
        nb::object error = nb::borrow(e.value());
        self.attr(names::logger).attr(names::warning)("Failed to clean up file %s: %s", output_file, error);
    }
}

void init(nb::module_ &m) {
    nb::object base = import_attr("vorn_tavrine.downloader.base_downloader", "BaseDownloader");
    m.attr("BaseDownloader") = base;
    m.attr("Path") = import_attr("pathlib", "Path");
    m.attr("RetryConfig") = import_attr("vorn_core.utils.retry", "RetryConfig");
    bind_names(m, "tenacity",
               {"Retrying", "retry_if_exception", "stop_after_attempt", "wait_exponential", "wait_exponential_jitter"});
    log::bind_logger_manager(m);
    m.attr("DEFAULT_MAX_RETRIES") = 3;
    m.attr("DEFAULT_TIMEOUT") = nb::none();

    // A status not listed, such as 404 or 501, ends the attempts at once. Only should_retry_http
    // consults these codes; the base _should_retry looks at the error's class alone.
    nb::tuple codes = nb::make_tuple(429, 500, 502, 503, 504);
    nb::object cls =
        ClassBuilder(m, "RetryableDownloader")
            .base(base)
            .doc(
                "Base of the downloaders that talk to a network peer: a resolved retry configuration, one\n"
                "tenacity executor built from it, a warning before every retry and the removal of a partly\n"
                "written file. Subclasses declare ``NETWORK_RETRY_EXCEPTIONS`` and refine ``_should_retry``.")
            .attr("NETWORK_RETRY_EXCEPTIONS", nb::tuple())
            .attr("RETRYABLE_HTTP_STATUS_CODES", codes)
            .def("__init__", &init_downloader,
                 nb::sig("def __init__(self, retry_config: vorn_core.utils.retry.RetryConfig | "
                         "collections.abc.Mapping[str, typing.Any] | None = None) -> None"),
                 nb::arg("retry_config").none() = nb::none(),
                 "Keeps a logger set before this runs, then resolves ``retry_config`` and builds the executor.")
            .def("_resolve_retry_config", &resolve_retry_config,
                 nb::sig(
                     "def _resolve_retry_config(self, retry_config: typing.Any) -> vorn_core.utils.retry.RetryConfig"),
                 nb::arg("retry_config").none(),
                 "The configuration for ``retry_config`` (None: the defaults), always with the class's network errors.")
            .def("_build_retry_executor", &build_retry_executor,
                 nb::sig("def _build_retry_executor(self) -> tenacity.Retrying"),
                 "A tenacity executor: ``max_retries`` + 1 attempts, exponential waits, a warning before each retry.")
            .def("_should_retry", &should_retry, nb::sig("def _should_retry(self, exc: BaseException) -> bool"),
                 nb::arg("exc").none(), "Whether ``exc`` is one of the configuration's transient errors.")
            .def("_cleanup_file_on_error", &cleanup_file_on_error,
                 nb::sig("def _cleanup_file_on_error(self, output_file: os.PathLike[str] | str) -> None"),
                 nb::arg("output_file").none(),
                 "Removes ``output_file`` when it exists; a failed removal is logged, never raised.")
            .build();
    // The executor holds the retry callbacks: it travels as the retry configuration it is built from.
    travel_as_settings(cls, {{"_retry_executor", nullptr, [](nb::handle self, nb::handle) -> nb::object {
                                  // Goes through self, so a subclass's own builder is used. The
                                  // retry configuration must already be back on the object at this
                                  // point, since the builder reads it.
                                  return self.attr(names::build_executor)();
                              }}});
}

}  // namespace
}  // namespace vt::downloader

VT_MODULE(vt::downloader::kModule, vt::downloader::init);
