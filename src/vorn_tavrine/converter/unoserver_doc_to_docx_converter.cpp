// `UnoserverDocToDocxConverter`: turns a DOC file into a DOCX file through a
// unoserver server (LibreOffice behind XML-RPC). The server writes into a
// hidden temporary file beside the result, which is accepted only when it
// exists and is not empty and then renamed onto the final name in one step;
// every failure removes it. The request runs on a worker thread so that a
// server that never answers ends the call after `conversion_timeout`
// seconds; a request abandoned that way removes its own late output.
#include <memory>
#include <string>

#include "core/blocking.hpp"
#include "core/extras.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::converter {
namespace {

// Converts one document per call by handing its path to a unoserver client and publishing the
// result with a rename. `construct` checks the settings and stores the client; `convert` picks the
// final and temporary paths, `request_with_time_limit` runs the client call on a thread and waits,
// and `convert` then tests the output and renames it. The two threads share a `Request`, whose
// `abandoned` flag tells the worker to delete the output itself once nobody waits. Client errors
// travel back through `Request::error` and leave `convert` as a chained `ConversionError`.
constexpr const char *kModule = "vorn_tavrine.converter.unoserver_doc_to_docx_converter";
const ModuleHandle this_module{kModule};
constexpr double kDefaultConversionTimeout = 600.0;

namespace names {
const Name host{"host"}, port{"port"}, uno_client{"_uno_client"}, logger{"logger"},
    conversion_timeout{"conversion_timeout"}, cleanup{"_cleanup_temporary_output"}, convert{"convert"},
    inpath{"inpath"}, outpath{"outpath"}, convert_to{"convert_to"}, client_class{"UnoClient"};
}  // namespace names

nb::object conversion_error() { return import_attr("vorn_tavrine.converter.exceptions", "ConversionError"); }

void construct(nb::handle self, nb::handle host, nb::handle port, nb::handle conversion_timeout) {
    // Comes before the timeout check, so a missing extra is reported even when the timeout is
    // invalid too.
    nb::object client_class =
        import_for_extra("unoserver.client",
                         "DOC conversion requires unoserver. Install the extra vorn-tavrine[unoserver].", "unoserver")
            .attr(names::client_class);
    if (compare(conversion_timeout, nb::int_(0), Py_LE))
        raise(PyExc_ValueError, "conversion_timeout must be greater than 0");
    nb::setattr(self, names::host, host);
    nb::setattr(self, names::port, port);
    nb::dict settings;
    settings["server"] = host;
    // The client gets the port as text, 2003 as "2003", while `self.port` keeps the value given.
    settings["port"] = builtin("str")(port);
    nb::setattr(self, names::uno_client, call_kw(client_class, settings));
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
    nb::setattr(self, names::conversion_timeout, conversion_timeout);
}

void cleanup_temporary_output(nb::handle self, nb::handle temporary) {
    nb::object os = import("os");
    try {
        // `lexists` also sees a dangling symbolic link, for which `exists` would answer false.
        if (!truthy(os.attr("path").attr("lexists")(temporary))) return;
        os.attr("remove")(temporary);
        self.attr(names::logger).attr("debug")("Deleted temporary conversion output: %s", temporary);
    } catch (nb::python_error &e) {
        // Runs while another error is being handled, so a file system failure is only logged:
        // raising it would hide the conversion error. A file that vanishes between the check and
        // the removal ends here too.
        if (!e.matches(PyExc_OSError)) throw;
        self.attr(names::logger)
            .attr("warning")("Failed to delete temporary conversion output %s: %s", temporary, nb::borrow(e.value()));
    }
}

// One request on its worker thread. Both threads touch it only while they
// hold the GIL.
struct Request {
    nb::object error;  // what the client raised, if it did
    // Set by the waiting thread when it gives up, read by the worker once its call has returned.
    bool abandoned = false;
    nb::object temporary;
};

// Sends the request on a daemon thread and waits at most `timeout` seconds;
// raises what the client raised, or TimeoutError.
void request_with_time_limit(nb::handle client, nb::handle source, nb::handle temporary, nb::handle timeout) {
    // Shared ownership, since an abandoned worker outlives this call and still reads the request.
    auto request = std::make_shared<Request>();
    request->temporary = nb::borrow(temporary);
    nb::object threading = import("threading");
    nb::object done = threading.attr("Event")();
    nb::object convert = client.attr(names::convert);
    nb::dict arguments;
    arguments[names::inpath] = builtin("str")(source);
    arguments[names::outpath] = temporary;
    arguments[names::convert_to] = this_module.attr("_CONVERT_TO");
    nb::object work = nb::cpp_function([request, convert, arguments, done]() {
        try {
            call_blocking(convert, nb::tuple(), arguments);
        } catch (nb::python_error &e) {
            // Kept for the waiter, since an exception raised in this thread would not reach it. It
            // must be stored before `done` is set.
            request->error = nb::borrow(e.value());
        }
        // If the worker passes this test just before the waiter times out, the waiter's
        // TimeoutError makes `convert` delete the file, so either order leads to a removal
        // attempt.
        if (request->abandoned) {
            try {
                nb::object os = import("os");
                if (truthy(os.attr("path").attr("lexists")(request->temporary))) os.attr("remove")(request->temporary);
            } catch (nb::python_error &) {}
        }
        done.attr("set")();
    });
    nb::dict thread_settings;
    thread_settings["target"] = work;
    // A daemon thread does not keep the interpreter from exiting while the server stays silent.
    thread_settings["daemon"] = true;
    thread_settings["name"] = "unoserver-conversion";
    call_kw(threading.attr("Thread"), thread_settings).attr("start")();
    bool finished = false;
    try {
        finished = truthy(done.attr("wait")(timeout));
    } catch (...) {
        // An interrupt during the wait ends the call as well, so the worker has to be told to
        // delete its late output.
        request->abandoned = true;
        throw;
    }
    if (!finished) {
        request->abandoned = true;
        raise(PyExc_TimeoutError, cat("the unoserver server did not answer within ", plain_text(timeout), " seconds"));
    }
    if (request->error.is_valid()) raise_instance(request->error);
}

nb::str convert(nb::handle self, nb::handle source, nb::handle output, nb::kwargs) {
    nb::object os = import("os");
    nb::object path = os.attr("path");
    if (!truthy(path.attr("isfile")(source)))
        raise(conversion_error(), cat("Source file does not exist or is not readable: ", plain_text(source)));
    nb::object directory = os.attr("fspath")(output);
    nb::dict makedirs_settings;
    makedirs_settings["exist_ok"] = true;
    // This and the source check run outside the try below: no temporary file exists yet, and an
    // OSError from here reaches the caller as it is.
    call(os.attr("makedirs"), nb::make_tuple(directory), makedirs_settings);
    nb::object extension = this_module.attr("_CONVERT_TO");
    // `splitext` cuts off just the last suffix: "/in/a.b.doc" has the stem "a.b" and gives
    // "a.b.docx".
    nb::object stem = item(path.attr("splitext")(path.attr("basename")(os.attr("fspath")(source))), 0);
    std::string stem_text = to_utf8(stem), extension_text = to_utf8(extension);
    nb::object final_path = path.attr("join")(directory, str(cat(stem_text, ".", extension_text)));
    // A fresh id per call keeps two conversions of the same stem from writing to one temporary
    // file.
    std::string uuid_hex = to_utf8(import("uuid").attr("uuid4")().attr("hex"));
    // Lies in the target directory so that the rename stays on one file system, which an atomic
    // `os.replace` needs. For the stem "a" the name is ".tmp.a.", the hex id and ".docx".
    nb::object temporary = path.attr("join")(directory, str(cat(to_utf8(this_module.attr("_TEMPORARY_OUTPUT_PREFIX")),
                                                                ".", stem_text, ".", uuid_hex, ".", extension_text)));
    self.attr(names::logger).attr("info")("Converting %s to %s via unoserver", source, final_path);
    try {
        request_with_time_limit(self.attr(names::uno_client), source, temporary, self.attr(names::conversion_timeout));
        // The `isfile` test comes first because `getsize` raises for a missing path.
        if (!truthy(path.attr("isfile")(temporary)) || as_long_long(path.attr("getsize")(temporary)) <= 0)
            raise(conversion_error(),
                  cat("Conversion produced no output for ", plain_text(source), ": ", plain_text(temporary)));
        // Replaces an earlier result of the same name, which this call has not touched until now.
        os.attr("replace")(temporary, final_path);
        return nb::borrow<nb::str>(builtin("str")(final_path));
    } catch (nb::python_error &e) {
        // Errors that `is_ordinary_error` rejects go on unchanged, with no cleanup or wrapping
        // here.
        if (!is_ordinary_error(e)) throw;
        self.attr(names::cleanup)(temporary);
        // The no-output error raised above is already a `ConversionError` and is not wrapped a
        // second time.
        if (e.matches(conversion_error())) throw;
        nb::object cause = nb::borrow(e.value());
        raise_instance(chained_error(conversion_error(),
                                     cat("Failed to convert ", plain_text(source), ": ", error_text(e)), cause));
    }
}

void init(nb::module_ &m) {
    bind_names(m, "vorn_tavrine.converter.base_converter", {"BaseConverter"});
    bind_names(m, "vorn_tavrine.converter.exceptions", {"ConversionError"});
    log::bind_logger_manager(m);
    // Serves both as the format asked of the server and as the extension of the result, so the two
    // cannot drift apart.
    m.attr("_CONVERT_TO") = "docx";
    m.attr("_TEMPORARY_OUTPUT_PREFIX") = ".tmp";
    ClassBuilder(m, "UnoserverDocToDocxConverter")
        .base(m.attr("BaseConverter"))
        .doc(
            "Converts DOC files into DOCX files through a unoserver server, writing the result in one atomic\n"
            "step.")
        .def("__init__", &construct, nb::arg("host"), nb::arg("port"),
             nb::arg("conversion_timeout") = kDefaultConversionTimeout,
             nb::sig("def __init__(self, host: str, port: int, conversion_timeout: float = 600.0) -> None"),
             "Builds the unoserver client for the server at `host`:`port` (nothing is sent yet).\n"
             "`conversion_timeout`: the most seconds one conversion may wait for the server. Raises\n"
             "ModuleNotFoundError (`extra` \"unoserver\") without unoserver and ValueError for a\n"
             "`conversion_timeout` that is not greater than 0.")
        .def("convert", &convert, nb::arg("source"), nb::arg("output"), nb::arg("kwargs"),
             nb::sig("def convert(self, source: str, output: str, **kwargs: typing.Any) -> str"),
             "Converts the DOC file `source` into \"<stem>.docx\" in the directory `output` (created with its\n"
             "parents) and returns that path. Raises `ConversionError` when the source is not a regular file, the\n"
             "server fails or does not answer in time, or no output was written; a failure leaves no temporary\n"
             "file and an earlier result untouched. Named options are ignored.")
        .def("_cleanup_temporary_output", &cleanup_temporary_output, nb::arg("temporary_output_path"),
             nb::sig("def _cleanup_temporary_output(self, temporary_output_path: str) -> None"),
             "Deletes the temporary output when it exists; a failure to delete is logged, not raised.")
        .build();
}

}  // namespace
}  // namespace vt::converter

VT_MODULE(vt::converter::kModule, vt::converter::init);
