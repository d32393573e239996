// `ClamAVVirusScanner`: asks a ClamAV daemon through the clamd client, by
// streaming the file (INSTREAM) or by sending its path (SCAN). It fails
// closed: a source is let through only when the daemon's answer holds
// nothing but OK entries; a FOUND entry anywhere in the answer, an ERROR or
// empty answer, an answer it cannot read and every failure to scan raise
// `MaliciousSourceError`, after the log line that tells them apart. In SCAN
// mode the daemon is given the path with its links resolved, and only when
// that is a regular file.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "core/extras.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/regular_file.hpp"

namespace vt::virus_scanner {
namespace {

constexpr const char *kModule = "vorn_tavrine.virus_scanner.clamav_virus_scanner";
const ModuleHandle this_module{kModule};

namespace names {
const Name clamd_client{"clamd_client"}, scan_mode{"scan_mode"}, logger{"logger"}, scan_source{"_scan_source"},
    instream{"instream"}, scan{"scan"}, info{"info"}, debug{"debug"}, warning{"warning"}, error{"error"},
    exc_info{"exc_info"};
}  // namespace names

void construct(nb::handle self, nb::handle host, nb::handle port, nb::handle timeout, nb::handle scan_mode) {
    nb::object clamd = import_for_extra(
        "clamd", "ClamAV virus scanning requires clamd. Install the extra vorn-tavrine[clamav].", "clamav");
    nb::dict settings;
    settings["host"] = host;
    settings["port"] = port;
    settings["timeout"] = timeout;
    nb::setattr(self, names::clamd_client, call_kw(clamd.attr("ClamdNetworkSocket"), settings));
    nb::setattr(self, names::scan_mode, this_module.attr("ClamAVMode")(scan_mode));
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
}

nb::object malicious_source_error();

// SCAN mode: the path with its links resolved, which must name a regular
// file. The daemon opens the path itself and answers OK for what it does
// not read (a link it does not follow, a FIFO, a device), so nothing else is
// sent; a path that cannot be resolved is the OSError naming it.
nb::object resolved_regular_file(nb::handle source) {
    const std::string path = fs_path(source);
    std::string resolved;
    mode_t kind = 0;
    int err = 0;
    {
        nb::gil_scoped_release unlocked;
        if (char *real = ::realpath(path.c_str(), nullptr)) {
            resolved = real;
            std::free(real);
            struct stat st;
            if (::stat(resolved.c_str(), &st) == 0)
                kind = st.st_mode & S_IFMT;
            else
                err = errno;
        } else {
            err = errno;
        }
    }
    if (err) {
        errno = err;
        raise_os_error(source);
    }
    if (kind != S_IFREG) {
        const char *what = kind == S_IFDIR    ? "a directory"
                           : kind == S_IFIFO  ? "a FIFO"
                           : kind == S_IFCHR  ? "a character device"
                           : kind == S_IFBLK  ? "a block device"
                           : kind == S_IFSOCK ? "a socket"
                                              : "not a regular file";
        raise(malicious_source_error(), cat("Virus scan refused for ", plain_text(source), ": ", quoted(str(resolved)),
                                            " is ", what, ", not a regular file."));
    }
    return str(resolved);
}

nb::object scan_source(nb::handle self, nb::handle source) {
    nb::object client = self.attr(names::clamd_client);
    if (!equal(self.attr(names::scan_mode), this_module.attr("ClamAVMode").attr("INSTREAM")))
        return client.attr(names::scan)(resolved_regular_file(source));
    nb::object file = open_regular_binary(source);  // a FIFO or a device would never end the stream
    nb::object result;
    try {
        result = client.attr(names::instream)(file);
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return result;
}

nb::object malicious_source_error() {
    return import_attr("vorn_tavrine.virus_scanner.exceptions", "MaliciousSourceError");
}

[[noreturn]] void raise_not_scanned(nb::handle source, const std::string &why) {
    raise(malicious_source_error(), cat("Virus scan could not be completed for ", plain_text(source), ": ", why));
}

struct Entry {
    nb::object status, reason;
};

// The (status, reason) pair of one answer entry; anything else is an answer
// the scanner cannot read.
Entry split_entry(nb::handle value) {
    nb::list parts = to_list(value);
    if (length(parts) != 2)
        raise(PyExc_ValueError, cat("expected a (status, reason) pair in the ClamAV answer, got ", quoted(value)));
    return {item(parts, 0), item(parts, 1)};
}

void judge_answer(nb::handle self, nb::handle source, nb::handle result) {
    std::vector<Entry> entries;
    if (!truthy(result)) {
        nb::object empty = this_module.attr("_CLAMAV_EMPTY_RESULT");
        entries.push_back(split_entry(empty));
    } else {
        for (nb::handle value : to_list(result.attr("values")())) entries.push_back(split_entry(value));
    }
    nb::object found = this_module.attr("_CLAMAV_STATUS_FOUND");
    nb::object error = this_module.attr("_CLAMAV_STATUS_ERROR");
    for (const Entry &entry : entries)
        if (equal(entry.status, found))
            raise(malicious_source_error(), cat("Malicious source detected: ", plain_text(entry.reason)));
    for (const Entry &entry : entries) {
        if (str_equals(entry.status, "OK")) continue;
        if (equal(entry.status, error)) {
            self.attr(names::logger)
                .attr(names::warning)("ClamAV scan returned ERROR for %s. Reason: %s", source, entry.reason);
            raise_not_scanned(source, plain_text(entry.reason));
        }
        raise(PyExc_ValueError, cat("unexpected status in the ClamAV answer: ", quoted(entry.status)));
    }
}

void scan(nb::handle self, nb::handle source, nb::kwargs) {
    nb::object logger = self.attr(names::logger);
    logger.attr(names::info)("Scanning source for viruses with ClamAV: %s", source);
    try {
        nb::object result = self.attr(names::scan_source)(source);
        logger.attr(names::debug)("ClamAV scan result: %s", result);
        judge_answer(self, source, result);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e) || e.matches(malicious_source_error())) throw;
        nb::object caught = nb::borrow(e.value());
        std::string text = error_text(e);
        logger.attr(names::error)("Failed to scan %s due to unexpected error: %s", source, caught,
                                  nb::arg("exc_info") = caught);
        nb::object raised =
            chained_error(malicious_source_error(),
                          cat("Virus scan could not be completed for ", plain_text(source), ": ", text), caught);
        raise_instance(raised);
    }
}

void init(nb::module_ &m) {
    bind_names(m, "vorn_tavrine.virus_scanner.base_virus_scanner", {"BaseVirusScanner"});
    bind_names(m, "vorn_tavrine.virus_scanner.exceptions", {"MaliciousSourceError"});
    log::bind_logger_manager(m);
    make_str_enum(m, "ClamAVMode", {{"INSTREAM", "instream"}, {"SCAN", "scan"}});
    m.attr("_CLAMAV_STATUS_FOUND") = "FOUND";
    m.attr("_CLAMAV_STATUS_ERROR") = "ERROR";
    m.attr("_CLAMAV_EMPTY_RESULT") = nb::make_tuple("ERROR", "No result");
    ClassBuilder(m, "ClamAVVirusScanner")
        .base(m.attr("BaseVirusScanner"))
        .doc(
            "Scans files with a ClamAV daemon through the clamd client. A file goes on only when the daemon\n"
            "answered OK for it; an infection, an ERROR or empty answer and any failure to scan raise\n"
            "`MaliciousSourceError`.")
        .def("__init__", &construct, nb::arg("host"), nb::arg("port"), nb::arg("timeout").none() = nb::none(),
             nb::arg("scan_mode") = m.attr("ClamAVMode").attr("INSTREAM"),
             nb::sig("def __init__(self, host: str, port: int, timeout: int | None = None, scan_mode: ClamAVMode | "
                     "str = ClamAVMode.INSTREAM) -> None"),
             "Builds the clamd client (nothing is sent yet). Raises ModuleNotFoundError (`extra` \"clamav\") without\n"
             "clamd and ValueError for a `scan_mode` that is not a `ClamAVMode` value.")
        .def("scan", &scan, nb::arg("source"), nb::arg("kwargs"),
             nb::sig("def scan(self, source: str, **kwargs: typing.Any) -> None"),
             "Returns when the daemon answered OK for the file; raises `MaliciousSourceError` \"Malicious source\n"
             "detected: <signature>\" for an infection and \"Virus scan could not be completed for <source>:\n"
             "<reason>\" when the scan did not complete. Named options are ignored.")
        .def("_scan_source", &scan_source, nb::arg("source"),
             nb::sig("def _scan_source(self, source: str) -> dict[str, tuple[str, str | None]] | None"),
             "One request in the configured mode; the client's answer as it gave it. SCAN mode sends the path\n"
             "with its links resolved and refuses one that is not a regular file with `MaliciousSourceError`.")
        .build();
}

}  // namespace
}  // namespace vt::virus_scanner

VT_MODULE(vt::virus_scanner::kModule, vt::virus_scanner::init);
