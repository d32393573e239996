// `DirectFileURLDownloader`: the file behind one direct link, streamed into a
// temporary file in the output directory, resumed with a range request when a
// transfer breaks, named with an extension from the call, the response headers
// or the file's content, and removed when the download fails.
//
// A resumed request asks for the unencoded body and is appended only when the
// answer continues the partial file: its Content-Range starts at the bytes on
// disk and its validator (ETag, else Last-Modified) is the first response's.
// Anything else starts the file again from zero; a resumed request answered
// 416 fails like any other client error.
//
// A download (all its attempts and the waits between them) ends within
// `max_download_time` seconds: a watchdog shuts the body's socket when the
// time is up, since the request time-out only bounds each wait for data and a
// peer that drips one byte at a time would never reach it. Every blocking call
// goes through core/blocking.hpp, so a download in a daemon thread does not
// bring the process down when the interpreter exits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/blocking.hpp"
#include "core/deadline.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/downloader_common.hpp"

namespace vt::downloader {
namespace {

// Fetches one URL into a uniquely named temporary file and renames that file once the transfer is
// complete. `download` records a deadline under the temporary path and hands `_execute_download`
// to the retry executor; an attempt looks at the size on disk, asks for the rest or the whole,
// streams the body and returns the path with the chosen extension. The attempts of one download
// share the partial file and its entry in `transfers()`, so the path has to stay the same from one
// attempt to the next.
constexpr const char *kModule = "vorn_tavrine.downloader.direct_file_url_downloader";
const ModuleHandle this_module{kModule};

// Time limit of a request when the retry configuration sets none: a stalled
// peer never holds an attempt for longer than this between two reads.
constexpr double kDefaultRequestTimeout = 60.0;
// Bound of a whole download when the constructor is given none.
constexpr double kDefaultMaxDownloadTime = 6 * 3600.0;

namespace names {
const Name stream_buffer_size{"stream_buffer_size"}, session{"session"}, logger{"logger"}, retry_config{"retry_config"},
    timeout{"timeout"}, retry_executor{"_retry_executor"}, execute_download{"_execute_download"},
    ca_certs_path{"ca_certs_path"}, extension{"extension"}, headers{"headers"}, status_code{"status_code"},
    raise_for_status{"raise_for_status"}, iter_content{"iter_content"}, chunk_size{"chunk_size"}, close{"close"},
    get{"get"}, stream{"stream"}, verify{"verify"}, response{"response"}, retry_on_exceptions{"retry_on_exceptions"},
    retryable_codes{"RETRYABLE_HTTP_STATUS_CODES"}, with_suffix{"with_suffix"}, suffix{"suffix"}, rename{"rename"},
    get_ext{"_get_file_extension_from_response"}, detect_ext{"_detect_and_update_file_extension"},
    cleanup{"_cleanup_file_on_error"}, info{"info"}, debug{"debug"}, max_download_time{"max_download_time"}, raw{"raw"},
    shutdown{"shutdown"}, exists{"exists"}, getsize{"getsize"}, fspath{"fspath"}, daemon{"daemon"}, start{"start"},
    cancel{"cancel"}, UNKNOWN_EXTENSION{"UNKNOWN_EXTENSION"}, Path{"Path"}, mkdir{"mkdir"},
    dunder_truediv{"__truediv__"}, lower{"lower"}, strip{"strip"},
    MIME_TYPE_TO_EXTENSION_MAP{"MIME_TYPE_TO_EXTENSION_MAP"}, mimetypes{"mimetypes"},
    guess_extension{"guess_extension"}, read{"read"}, magic{"magic"}, from_buffer{"from_buffer"},
    FALLBACK_EXTENSION{"FALLBACK_EXTENSION"};
}  // namespace names

// The steady clock keeps a change of the system time from shortening or stretching a download. Its
// values count from an arbitrary start, so they mean something only when compared with each other.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// What one running download keeps between its attempts, by the temporary
// file's path (the GIL guards the map): the validators of its first response
// and the time by which it must end (0: no bound).
struct Transfer {
    // Tells a download that has no response yet from one whose response carried neither header and
    // left two empty strings.
    bool has_validator = false;
    // The ETag and then Last-Modified, as `validator_of` gives them.
    std::pair<std::string, std::string> validator;
    double deadline = 0;
};

// Allocated once and not freed, so no destructor takes the map away at exit while a daemon thread
// may still be using it. `download` adds the entry of its temporary path and erases it when the
// executor returns or a Python error ends the download.
std::unordered_map<std::string, Transfer> &transfers() {
    static auto *map = new std::unordered_map<std::string, Transfer>();
    return *map;
}

// The instance's bound in seconds, or 0 for none.
double max_download_time(nb::handle self) {
    // An instance without the attribute counts as unbounded instead of failing with an
    // AttributeError.
    nb::object limit = nb::getattr(self, names::max_download_time, nb::none());
    return limit.is_none() ? 0.0 : as_double(limit);
}

// Called only where a deadline exists. A deadline comes from a positive bound, so the attribute
// holds a number for the message.
[[noreturn]] void raise_out_of_time(nb::handle self) {
    raise(PyExc_TimeoutError, cat("The download did not finish within ",
                                  plain_text(self.attr(names::max_download_time)), " seconds (max_download_time)"));
}

// Shuts the socket of a streamed response from the watchdog's thread, so
// that a read blocked on it returns.
void interrupt_body(nb::handle raw) {
    // An error raised on the timer's thread would have no caller to reach.
    try {
        raw.attr(names::shutdown)();
    } catch (nb::python_error &) {
        // the connection is already closed or released: nothing blocks on it
    }
}

// A missing header and a None value both become an empty string, so callers need only test for
// that. Header names are matched without regard to case by requests.
std::string header(nb::handle response, const char *name) {
    nb::object value = response.attr(names::headers).attr(names::get)(name, "");
    return value.is_none() ? std::string() : to_utf8(value);
}

void log_debug(nb::handle self, const std::string &message) { log::debug(self.attr(names::logger), message); }

// `ETag` unless it is weak (a weak one cannot vouch for byte ranges), and
// `Last-Modified`.
std::pair<std::string, std::string> validator_of(nb::handle response) {
    std::string etag = header(response, "ETag");
    // A starts-with test: `W/"abc"` is dropped, while `"abc"` stays, quotes included, which is the
    // form that If-Range takes.
    if (etag.rfind("W/", 0) == 0) etag.clear();
    return {etag, header(response, "Last-Modified")};
}

// Whether a 206 answer continues a partial file of `offset` bytes.
bool continues(nb::handle response, long long offset, const std::pair<std::string, std::string> *first) {
    // Accepts `bytes 500-999/1000` and also `*` as the total. A missing or malformed header does
    // not match, and the caller then starts again from zero.
    static const re::Pattern range(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)", re::IGNORECASE);
    std::string value = header(response, "Content-Range");
    auto m = range.search(value);
    // The length test comes before `stoll` because 18 digits fit in a 64-bit integer while 19 may
    // overflow and throw. With 500 bytes on disk only a start of 500 will do: 499 would repeat a
    // byte and 501 would leave a gap.
    if (!m || m->group(1).size() > 18 || std::stoll(std::string(m->group(1))) != offset) return false;
    // With no first response on record there is nothing to compare, and the matching offset
    // decides alone.
    if (!first) return true;
    auto now = validator_of(response);
    // When the first response had a strong ETag, it alone decides. An answer that lacks it or has
    // only a weak one gives an empty string here and does not match; Last-Modified counts only
    // when there was no strong ETag.
    if (!first->first.empty()) return now.first == first->first;
    if (!first->second.empty()) return now.second == first->second;
    return true;
}

// A file that does not exist yet counts as 0 bytes, which makes the first attempt a plain request
// for the whole file.
long long file_size(nb::handle path) {
    nb::object os_path = import("os.path");
    if (!truthy(os_path.attr(names::exists)(path))) return 0;
    return nb::cast<long long>(os_path.attr(names::getsize)(path));
}

// Covers the ways out of `write_body` that end in an error. It ignores the result of `fclose`,
// which is why the successful way out closes the file by hand.
struct FileCloser {
    void operator()(std::FILE *f) const {
        if (f) std::fclose(f);
    }
};

// Streams the body into `path` (appending or from the start).
void write_body(nb::handle self, nb::handle response, const std::string &path, bool append) {
    // `wb` empties the file at once, before the first chunk arrives, so `append` must be decided
    // from the response before this call.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), append ? "ab" : "wb"));
    if (!file) {
        raise_os_error(str(path));
    }
    nb::object chunk_size = self.attr(names::stream_buffer_size);
    nb::object chunks = nb::iter(response.attr(names::iter_content)(nb::arg("chunk_size") = chunk_size));
    // A null object marks the end of the body. A broken transfer raises instead, and what has been
    // written so far stays in the file for the next attempt to continue.
    while (nb::object chunk = next_blocking(chunks)) {
        const std::string_view data = bytes_view(chunk);
        if (data.empty()) continue;
        std::FILE *out = file.get();
        // The GIL is released during the write, so a slow disk does not stop other Python threads.
        // `data` only points into the bytes object, which `chunk` keeps alive meanwhile.
        size_t written = without_gil([&] { return std::fwrite(data.data(), 1, data.size(), out); });
        if (written != data.size()) {
            raise_os_error(str(path));
        }
    }
    // `fclose` writes out what is still buffered, so a full disk may show only now. Releasing the
    // pointer first keeps the deleter from closing the file a second time.
    std::FILE *f = file.release();
    if (std::fclose(f) != 0) {
        raise_os_error(str(path));
    }
}

// Runs `fn`; an error leaving it has its text cleared of query strings and
// credentials first.
template <class F>
auto redacting(F &&fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (nb::python_error &e) {
        // Works on the exception object itself and rethrows it, so the retry logic further out
        // still sees the same type.
        redact_error(e.value());
        throw;
    }
}

// Sends one or two requests, writes the body and works out the final path, but renames nothing.
// Whether to resume is decided by the size on disk alone, so a retry needs no flag: if 500 bytes
// were saved before the transfer broke, the next attempt asks for `bytes=500-`. An error leaves
// the partial file in place, because removing it is up to `download`.
nb::object execute_download_attempt(nb::handle self, nb::handle source, nb::handle saved_path, nb::handle kwargs,
                                    double deadline) {
    // The waits between attempts count too, so the time may be up before this attempt has sent
    // anything.
    if (deadline > 0 && now() >= deadline) raise_out_of_time(self);
    nb::dict options;
    // Without `stream`, requests would load the whole body into memory before returning the
    // response.
    options[names::stream.handle()] = true;
    nb::object timeout = self.attr(names::retry_config).attr(names::timeout);
    if (timeout.is_none()) timeout = nb::float_(kDefaultRequestTimeout);
    // With a time-out of 60 and 20 seconds left, the request gets 20. A value that is not a single
    // number is passed on unchanged.
    if (deadline > 0 && (is_float(timeout) || is_int(timeout)) && as_double(timeout) > deadline - now())
        timeout = nb::float_(deadline - now());  // a silent peer cannot outlast the download's bound either
    options[names::timeout.handle()] = timeout;
    nb::object ca = kwarg(kwargs, names::ca_certs_path, nb::none());
    // When no file is named, `verify` is left out and the session's own setting applies.
    if (!ca.is_none() && truthy(ca)) {
        options[names::verify.handle()] = ca;
        self.attr(names::logger).attr(names::info)("Using CA certificates file: %s", ca);
    }
    // The same `fspath` form that `download` uses as its key; another spelling of the path would
    // miss the entry.
    std::string path = to_utf8(import("os").attr(names::fspath)(saved_path));
    long long downloaded = file_size(saved_path);
    auto found = transfers().find(path);
    // Points into the map. An unordered_map keeps its elements in place when others are added, so
    // downloads on other threads do not move this entry while a request runs; the pointer holds
    // until this path's own entry is erased.
    const std::pair<std::string, std::string> *first =
        found == transfers().end() || !found->second.has_validator ? nullptr : &found->second.validator;

    nb::object get = self.attr(names::session).attr(names::get);
    nb::object response;
    // The second round serves the case of a partial answer that does not fit the file. By then
    // `downloaded` is 0, so no range is asked for, the `continue` cannot be reached again, and the
    // loop ends with `break` or an exception.
    for (int round = 0; round < 2; ++round) {
        nb::dict headers;
        bool resuming = downloaded > 0;
        if (resuming) {
            headers["Range"] = str(cat("bytes=", std::to_string(downloaded), "-"));
            // Range offsets count bytes as the server sends them, while the size on disk counts
            // bytes after requests has decoded the body. An unencoded answer makes the two the
            // same.
            headers["Accept-Encoding"] = "identity";
            // If-Range asks for the range only if the file is still the one seen first; otherwise
            // the server answers 200 with the whole file, which is then written from the start.
            if (first && !first->first.empty())
                headers["If-Range"] = str(first->first);
            else if (first && !first->second.empty())
                headers["If-Range"] = str(first->second);
            log::info(self.attr(names::logger),
                      cat("Attempting to resume from ", std::to_string(downloaded), " bytes"));
        }
        nb::dict call_options = nb::dict(options);
        call_options["headers"] = headers;
        response = call_blocking(get, nb::make_tuple(source), call_options);
        try {
            long status = nb::cast<long>(response.attr(names::status_code));
            // An error status raises here, before the file is opened for writing, so the body of
            // an error page does not end up in the partial file.
            response.attr(names::raise_for_status)();
            // Only a 206 needs this test: a 200 brings the whole file and replaces whatever is on
            // disk.
            if (resuming && status == 206 && !continues(response, downloaded, first)) {
                log::info(self.attr(names::logger),
                          "The resumed answer does not continue the partial file; starting again from zero");
                response.attr(names::close)();
                downloaded = 0;
                // Opening with `wb` empties the file, and the handle closes at the end of the
                // scope. Should the second round fail, the next attempt finds 0 bytes instead of a
                // part that did not fit.
                std::unique_ptr<std::FILE, FileCloser> truncate(std::fopen(path.c_str(), "wb"));
                continue;
            }
            bool append = status == 206 && resuming;
            if (!append) {
                // A body written from zero sets the reference for later resumed answers, while an
                // appended one leaves it alone, having just been compared with it. `operator[]`
                // finds the entry made by `download` and keeps its deadline.
                Transfer &transfer = transfers()[path];
                transfer.has_validator = true;
                transfer.validator = validator_of(response);
            }
            nb::object watchdog;
            nb::object raw = nb::getattr(response, names::raw, nb::none());
            if (deadline > 0 && nb::hasattr(raw, names::shutdown)) {
                nb::object interrupt = nb::cpp_function(&interrupt_body);
                // The deadline may have passed while the headers were awaited; the lower limit of
                // 0 then makes the timer fire at once instead of getting a negative delay.
                watchdog =
                    import_attr("threading", "Timer")(std::max(deadline - now(), 0.0), interrupt, nb::make_tuple(raw));
                // Must be set before `start`. A pending timer may have hours left, and a thread
                // that is not a daemon would keep the interpreter from exiting until then.
                watchdog.attr(names::daemon) = true;
                watchdog.attr(names::start)();
            }
            try {
                write_body(self, response, path, append);
            } catch (...) {
                // Cancelled after a failure as well as after success, so that no timer is left
                // waiting for a body that is no longer read.
                if (watchdog) watchdog.attr(names::cancel)();
                throw;
            }
            if (watchdog) watchdog.attr(names::cancel)();
            break;
        } catch (...) {
            // Gives up the connection before the error reaches the retry executor, which may open
            // another one.
            response.attr(names::close)();
            throw;
        }
    }

    try {
        nb::object ext = kwarg(kwargs, names::extension, nb::none());
        nb::object result;
        // The extension comes from the call, else from the headers, else from the content. Only a
        // string that is not empty counts as given, and a missing dot is added, so `pdf` and
        // `.pdf` both give `.pdf`.
        if (nb::isinstance<nb::str>(ext) && nb::len(ext) > 0) {
            std::string new_ext = to_utf8(ext);
            if (new_ext[0] != '.') new_ext = "." + new_ext;
            log_debug(self, cat("File extension provided from kwargs: ", new_ext));
            // `with_suffix` only computes a path, with `.pdf` in place of `.tmp` for example; the
            // file keeps its temporary name until `download` renames it.
            result = nb::borrow(saved_path).attr(names::with_suffix)(str(new_ext));
        } else {
            std::string from_headers = to_utf8(self.attr(names::get_ext)(response));
            // `UNKNOWN_EXTENSION` is a marker, not a suffix to use: it says that the headers gave
            // nothing and that the content has to be read.
            if (from_headers != to_utf8(this_module.attr(names::UNKNOWN_EXTENSION))) {
                log_debug(self, cat("File extension detected from response: ", from_headers));
                result = nb::borrow(saved_path).attr(names::with_suffix)(str(from_headers));
            } else {
                // Needs the complete file on disk, which holds here because `write_body` has
                // closed it.
                result = self.attr(names::detect_ext)(saved_path);
                log_debug(self, cat("File extension detected from content: ", to_utf8(result.attr(names::suffix))));
            }
        }
        response.attr(names::close)();
        return result;
    } catch (...) {
        response.attr(names::close)();
        throw;
    }
}

// The retry executor calls this for each attempt. The deadline is taken from the entry that
// `download` made, so a retry does not start the clock again.
nb::object execute_download(nb::handle self, nb::handle source, nb::handle saved_path, nb::kwargs kwargs) {
    std::string path = to_utf8(import("os").attr(names::fspath)(saved_path));
    auto found = transfers().find(path);
    double deadline = 0;
    // A deadline of 0 in the entry is kept as it is: `download` has already found that there is no
    // bound.
    if (found != transfers().end()) {
        deadline = found->second.deadline;
    } else if (double limit = max_download_time(self); limit > 0) {
        deadline = now() + limit;  // one attempt called on its own
    }
    return redacting([&] {
        try {
            return execute_download_attempt(self, source, saved_path, kwargs, deadline);
        } catch (nb::python_error &e) {
            // The watchdog's shut socket, or the last wait for data, ended the attempt.
            if (deadline > 0 && now() >= deadline && is_ordinary_error(e) && !e.matches(PyExc_TimeoutError))
                raise_out_of_time(self);
            throw;
        }
    });
}

// Prepares the directory and the temporary name, runs the attempts and gives the file its final
// name. After a Python error it passes the current path to the cleanup step and raises the error
// again with its text redacted.
nb::list download(nb::handle self, nb::handle source, nb::handle output, nb::kwargs kwargs) {
    nb::object Path = this_module.attr(names::Path);
    nb::object out_dir = Path(output);
    out_dir.attr(names::mkdir)(nb::arg("parents") = true, nb::arg("exist_ok") = true);
    // Two downloads started in the same second would share the time stamp; the random UUID keeps
    // their files, and so their keys in `transfers()`, apart.
    std::string name = cat("download_", std::to_string(static_cast<long long>(std::time(nullptr))), "_",
                           plain_text(import_attr("uuid", "uuid4")()), ".tmp");
    nb::object saved_path = out_dir.attr(names::dunder_truediv)(str(name));
    std::string key = to_utf8(import("os").attr(names::fspath)(saved_path));
    double limit = max_download_time(self);
    // Fixed before the first attempt, so one bound covers all attempts and waits. A limit of 21600
    // puts it six hours ahead; 0 stands for no bound.
    transfers()[key].deadline = limit > 0 ? now() + limit : 0;
    try {
        nb::tuple args = nb::make_tuple(self.attr(names::execute_download), source, saved_path);
        // The executor gets the method with its two arguments, and the call's options as keywords,
        // which is how `extension` and `ca_certs_path` reach an attempt.
        nb::object final_path = call_blocking(self.attr(names::retry_executor), args, kwargs);
        transfers().erase(key);
        saved_path.attr(names::rename)(final_path);
        // Follows the rename so that, if the rename fails, the cleanup still gets the temporary
        // path, where the file then is.
        saved_path = final_path;
        nb::list result;
        result.append(import("os").attr(names::fspath)(saved_path));
        return result;
    } catch (nb::python_error &e) {
        transfers().erase(key);
        redact_error(e.value());
        // Holds a reference of its own, since the cleanup runs other Python code before the error
        // is raised again.
        nb::object error = nb::borrow(e.value());
        // Comes only after the executor has given up; removing the file between attempts would
        // leave nothing to resume.
        self.attr(names::cleanup)(saved_path);
        raise_instance(error);
    }
}

// Looks at the file name in Content-Disposition first and turns to Content-Type only when that
// gives no extension. Extensions taken from the name or guessed from the type are put in lower
// case.
nb::str extension_from_response(nb::handle self, nb::handle response) {
    std::string disposition = header(response, "Content-Disposition");
    log_debug(self, cat("Response header Content-Disposition: ", disposition));
    std::string lower = to_utf8(str(disposition).attr(names::lower)());
    if (lower.find("attachment") != std::string::npos || lower.find("inline") != std::string::npos) {
        // Matches `filename="Report.PDF"`, the same in single quotes, a bare word, and
        // `filename*=UTF-8''report.pdf`. Each way of quoting fills a group of its own, so the loop
        // below takes the first group that is not empty.
        static const re::Pattern pattern(R"re(filename\*?=(?:UTF-8'')?(?:"([^"]*)"|'([^']*)'|([^;,\s]+)))re",
                                         re::IGNORECASE);
        if (auto m = pattern.search(disposition)) {
            std::string name;
            for (size_t g = 1; g <= 3; ++g)
                if (m->has(g) && !m->group(g).empty()) {
                    name = std::string(m->group(g));
                    break;
                }
            std::string stripped = to_utf8(str(name).attr(names::strip)());
            // Keeps what follows the last slash, so `a/b/report.pdf` becomes `report.pdf` and a
            // dot in a directory name is not taken for an extension.
            std::string last = stripped.substr(stripped.rfind('/') == std::string::npos ? 0 : stripped.rfind('/') + 1);
            size_t lead = last.find_first_not_of('.');
            size_t dot = last.rfind('.');
            // The dot must come after the first character that is not a dot. `report.PDF` has lead
            // 0 and dot 6 and gives `.pdf`; `.profile` has lead 1 and dot 0 and gives nothing.
            if (lead != std::string::npos && dot != std::string::npos && dot > lead)
                return nb::borrow<nb::str>(str(last.substr(dot)).attr(names::lower)());
        }
    }
    std::string content_type = header(response, "Content-Type");
    log_debug(self, cat("Response header Content-Type: ", content_type));
    if (!content_type.empty()) {
        // Drops parameters: `text/html; charset=utf-8` becomes `text/html`. Without a semicolon
        // `find` gives npos, and `substr` takes the whole value.
        nb::object main = str(content_type.substr(0, content_type.find(';'))).attr(names::strip)();
        std::string main_type = to_utf8(main);
        // This type says no more than that the body is bytes. Returning the marker lets the
        // content decide, before `guess_extension` can settle on a generic extension.
        if (main_type == "application/octet-stream")
            return nb::borrow<nb::str>(this_module.attr(names::UNKNOWN_EXTENSION));
        nb::object mapped = get_item(this_module.attr(names::MIME_TYPE_TO_EXTENSION_MAP), main.attr(names::lower)());
        if (!mapped.is_none()) return nb::borrow<nb::str>(mapped);
        nb::object guessed = this_module.attr(names::mimetypes).attr(names::guess_extension)(main);
        if (!guessed.is_none() && truthy(guessed)) return nb::borrow<nb::str>(guessed.attr(names::lower)());
    }
    return nb::borrow<nb::str>(this_module.attr(names::UNKNOWN_EXTENSION));
}

// Tries the module's own map, then `mimetypes`, then the last part of the MIME type, and finally
// `FALLBACK_EXTENSION`. It returns a new path and leaves the file under its old name.
nb::object detect_extension(nb::handle self, nb::handle file_path) {
    nb::object head;
    {
        nb::object f = builtin("open")(file_path, "rb");
        // Closed on both ways out, since an open handle would block the later rename on Windows.
        try {
            // The type is judged by the start of the file, so at most 8192 bytes are read however
            // large the download is.
            head = f.attr(names::read)(8192);
        } catch (...) {
            f.attr(names::close)();
            throw;
        }
        f.attr(names::close)();
    }
    nb::object mime = this_module.attr(names::magic).attr(names::from_buffer)(head, nb::arg("mime") = true);
    std::string mime_type = to_utf8(mime);
    log_debug(self, cat("Detected mime type: ", mime_type, " for ", plain_text(file_path)));
    nb::object path = nb::borrow(file_path);
    std::string current = to_utf8(path.attr(names::suffix));
    nb::object mapped = get_item(this_module.attr(names::MIME_TYPE_TO_EXTENSION_MAP), mime.attr(names::lower)());
    if (mapped.is_none()) {
        nb::object guessed = this_module.attr(names::mimetypes).attr(names::guess_extension)(mime);
        if (!guessed.is_none() && truthy(guessed)) mapped = guessed;
    }
    if (!mapped.is_none()) {
        log_debug(self, cat("Corrected extension from ", current, " to ", to_utf8(mapped)));
        return path.attr(names::with_suffix)(mapped);
    }
    log_debug(self, cat("Failed to detect file extension from content of ", plain_text(file_path)));
    size_t slash = mime_type.rfind('/');
    if (slash != std::string::npos) {
        // For example, `application/x-thing` becomes `.x-thing`.
        std::string fallback = "." + mime_type.substr(slash + 1);
        log_debug(self, cat("Fallback to last segment of the mime type as extension: ", fallback));
        return path.attr(names::with_suffix)(str(fallback));
    }
    nb::object bin = this_module.attr(names::FALLBACK_EXTENSION);
    log_debug(self, cat("Fallback to ", to_utf8(bin), " as extension"));
    return path.attr(names::with_suffix)(bin);
}

// Checks the time bound before the session is opened, so a bad value fails while there is nothing
// to close yet.
void init_direct(nb::handle self, nb::handle stream_buffer_size, nb::handle retry_config,
                 nb::handle max_download_time) {
    check_time_bound(max_download_time, "max_download_time");
    nb::setattr(self, names::stream_buffer_size, stream_buffer_size);
    open_session_and_init_retry(self, this_module, retry_config);
    nb::setattr(self, names::max_download_time, max_download_time);
}

// Binds the names that the functions above look up on the module at run time, such as `Path`,
// `magic` and the extension map. The network errors must be bound before the class is built, which
// takes them as an attribute.
void init(nb::module_ &m) {
    nb::object base = retryable_downloader_class();
    m.attr("RetryableDownloader") = base;
    m.attr("Path") = import_attr("pathlib", "Path");
    m.attr("mimetypes") = import("mimetypes");
    m.attr("magic") = import("magic");
    nb::tuple network_errors = bind_requests_names(m);
    m.attr("UNKNOWN_EXTENSION") = ".unknown";
    m.attr("FALLBACK_EXTENSION") = ".bin";
    m.attr("TMP_EXTENSION") = ".tmp";
    m.attr("DEFAULT_MAX_DOWNLOAD_TIME") = kDefaultMaxDownloadTime;
    // Consulted before `mimetypes`, whose tables depend on the system and may lack these types.
    // The keys are in lower case because lookups lower the MIME type first.
    nb::dict map;
    map["application/vnd.openxmlformats-officedocument.wordprocessingml.document"] = ".docx";
    map["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"] = ".xlsx";
    map["application/vnd.openxmlformats-officedocument.presentationml.presentation"] = ".pptx";
    m.attr("MIME_TYPE_TO_EXTENSION_MAP") = map;

    ClassBuilder(m, "DirectFileURLDownloader")
        .base(base)
        .doc(
            "Downloads the file behind a direct link: streamed, resumed after a broken transfer, retried on\n"
            "transient failures, named with the extension the call, the headers or the content give.")
        .attr("NETWORK_RETRY_EXCEPTIONS", network_errors)
        .def("__init__", &init_direct,
             nb::sig("def __init__(self, stream_buffer_size: int = 65536, retry_config: "
                     "vorn_core.utils.retry.RetryConfig | collections.abc.Mapping[str, typing.Any] | None = None, "
                     "max_download_time: float | None = 21600.0) -> None"),
             nb::arg("stream_buffer_size") = 65536, nb::arg("retry_config").none() = nb::none(),
             nb::arg("max_download_time").none() = kDefaultMaxDownloadTime,
             "Keeps the chunk size, opens one HTTP session and sets up the retry policy.\n\n"
             "``max_download_time`` (seconds, default ``DEFAULT_MAX_DOWNLOAD_TIME``, six hours; None: no\n"
             "bound) bounds a whole download, its retries and waits included: past it the download fails\n"
             "with ``TimeoutError``.")
        .def("download", &download,
             nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str]"),
             nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
             "Saves the file behind the URL ``source`` into the directory ``output``; returns its one path.\n\n"
             "Options (keyword arguments): ``ca_certs_path`` (default None): CA certificates file for TLS\n"
             "verification; ``extension`` (default None): the extension to give the file.")
        .def("_execute_download", &execute_download,
             nb::sig("def _execute_download(self, source: str, saved_path: pathlib.Path, **kwargs: typing.Any) "
                     "-> pathlib.Path"),
             nb::arg("source").none(), nb::arg("saved_path").none(), nb::arg("kwargs"),
             "One attempt: downloads into (or resumes) ``saved_path``; returns it with the chosen extension.")
        .def("_get_file_extension_from_response", &extension_from_response,
             nb::sig("def _get_file_extension_from_response(self, response: requests.Response) -> str"),
             nb::arg("response").none(),
             "The extension Content-Disposition or Content-Type give, or ``UNKNOWN_EXTENSION``.")
        .def("_detect_and_update_file_extension", &detect_extension,
             nb::sig("def _detect_and_update_file_extension(self, file_path: pathlib.Path) -> pathlib.Path"),
             nb::arg("file_path").none(), "``file_path`` with the extension libmagic's MIME type of its head gives.")
        .method("_should_retry", requests_should_retry_method(this_module))
        .build();
}

}  // namespace
}  // namespace vt::downloader

VT_MODULE(vt::downloader::kModule, vt::downloader::init);
