// `GoogleDriveDownloader`: one Google Drive file, named by a share link or a
// bare file ID, fetched through the Tamo Connectors service as a user with a
// Google Drive integration, and saved under a random prefix in the output
// directory. A failure deletes every file the call saved before it, and the
// file whose writing failed as well.
#include <cstdio>
#include <string>
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"

namespace vt::downloader {
namespace {

// Turns a Drive link or bare ID into files on disk, with `download` driving the whole sequence:
// settle the credentials, log in, find the file ID, run the connector's action, then unpack and
// write each returned item. It calls the other bound steps through `self` by their Python names,
// so a subclass's override takes effect. The instance holds only the default credentials and the
// logger, which the constructor must have set before a step runs. The SDK classes, `Path` and the
// error class are read from the module when needed, so `init` has to bind them first.
constexpr const char *kModule = "vorn_tavrine.downloader.google_drive_downloader";
const ModuleHandle this_module{kModule};

namespace names {
// These serve as instance attributes, keyword options, dictionary keys and logger methods alike.
// The four with a leading underscore must equal the method names bound in `init`, since `download`
// finds its steps through them.
const Name default_api_base_url{"default_api_base_url"}, default_api_key{"default_api_key"},
    default_identifier{"default_identifier"}, default_secret{"default_secret"}, logger{"logger"},
    api_base_url{"api_base_url"}, api_key{"api_key"}, identifier{"identifier"}, secret{"secret"},
    export_format{"export_format"}, info{"info"}, debug{"debug"}, warning{"warning"}, token{"token"}, data{"data"},
    error{"error"}, type{"type"}, message{"message"}, filename{"filename"}, file{"file"},
    resolve{"_resolve_credentials"}, authenticate{"_authenticate"}, extract_id{"_extract_file_id_from_source"},
    extract_file{"_extract_connector_file"}, cleanup{"_cleanup_files_on_error"};
}  // namespace names

// `level` is the name of the logger's method, so `names::info` calls `self.logger.info(text)`.
void log(nb::handle self, const Name &level, const std::string &text) {
    self.attr(names::logger).attr(level)(str(text));
}

// Tells a mixed set from a complete or an absent one. Only None counts as missing: (url, None,
// None, None) gives any = true, all = false, hence true; four Nones give false, and so do four
// empty strings.
bool partial_set(std::initializer_list<nb::handle> values) {
    bool any = false, all = true;
    for (nb::handle v : values) {
        any = any || !v.is_none();
        all = all && !v.is_none();
    }
    return any && !all;
}

// The check comes before the first assignment, so a refused set leaves no attribute behind on the
// instance.
void init_drive(nb::handle self, nb::handle api_base_url, nb::handle api_key, nb::handle identifier,
                nb::handle secret) {
    if (partial_set({api_base_url, api_key, identifier, secret}))
        raise(PyExc_ValueError,
              "api_base_url, api_key, identifier, and secret must all be provided or all be omitted at init.");
    nb::setattr(self, names::default_api_base_url, api_base_url);
    nb::setattr(self, names::default_api_key, api_key);
    nb::setattr(self, names::default_identifier, identifier);
    nb::setattr(self, names::default_secret, secret);
    nb::setattr(self, names::logger, this_module.attr("LoggerManager")().attr("get_logger")(kModule));
}

// Past the check the four values are all given or all None, so choosing one by one cannot mix the
// call's credentials with the constructor's. When neither side has a set, four Nones are returned
// and this step raises nothing.
nb::tuple resolve_credentials(nb::handle self, nb::handle base_url, nb::handle key, nb::handle identifier,
                              nb::handle secret) {
    if (partial_set({base_url, key, identifier, secret}))
        raise(PyExc_ValueError,
              "api_base_url, api_key, identifier, and secret must all be provided or all be omitted.");
    auto pick = [&](nb::handle runtime, const Name &fallback) {
        return runtime.is_none() ? self.attr(fallback) : nb::borrow(runtime);
    };
    return nb::make_tuple(pick(base_url, names::default_api_base_url), pick(key, names::default_api_key),
                          pick(identifier, names::default_identifier), pick(secret, names::default_secret));
}

// Builds a new client on each call. The integration is checked with the user's token before the
// connector is opened, and the result's order (token, connector) matters because `download`
// unpacks it by index.
nb::tuple authenticate(nb::handle, nb::handle api_base_url, nb::handle api_key, nb::handle identifier,
                       nb::handle secret) {
    nb::object client =
        this_module.attr("TamoConnectors")(nb::arg("api_key") = api_key, nb::arg("api_base_url") = api_base_url);
    nb::object user = client.attr("authenticate")(identifier, secret);
    nb::object token = user.attr(names::token);
    if (!truthy(client.attr("user_has_integration")("google_drive", token)))
        raise(PyExc_ValueError,
              cat("Tamo Connectors user ", plain_text(identifier), " does not have Google Drive integration."));
    return nb::make_tuple(token, client.attr("connect")("google_drive"));
}

nb::object extract_file_id(nb::handle self, nb::handle source) {
    // Compiled once, on the first call. The link patterns are not anchored, so text may surround
    // the link; the bare-ID pattern must cover the whole text and needs at least 20 characters, so
    // a short word is not taken for an ID.
    static const re::Pattern patterns[] = {
        re::Pattern(R"(https?://drive\.google\.com/file/d/([a-zA-Z0-9_-]+))"),
        re::Pattern(R"(https?://drive\.google\.com/open\?id=([a-zA-Z0-9_-]+))"),
        re::Pattern(R"(https?://drive\.google\.com/uc\?id=([a-zA-Z0-9_-]+))"),
        re::Pattern(R"(https?://docs\.google\.com/(?:document|spreadsheets|presentation|drawings)/d/([a-zA-Z0-9_-]+))"),
        re::Pattern(R"(^([a-zA-Z0-9_-]{20,})$)"),
    };
    std::string text = to_utf8(nb::str(source));
    for (const auto &pattern : patterns) {
        if (auto m = pattern.search(text)) {
            std::string id(m->group(1));
            log(self, names::debug, cat("Extracted file ID: ", id, " from source: ", text));
            return str(id);
        }
    }
    log(self, names::debug, cat("Could not extract Google Drive file ID from source: ", text));
    return nb::none();
}

// Returns the item's `data` unchanged when it is a connector file. Anything else ends in
// GoogleDriveDownloadError, with a cause put together from whatever error details the item holds.
nb::object extract_connector_file(nb::handle self, nb::handle item, nb::handle file_id) {
    nb::object data = get_item(item, names::data.handle(), nb::none());
    if (is_instance(data, this_module.attr("ConnectorFile"))) return data;
    nb::object mapping = import_attr("collections.abc", "Mapping");
    nb::object error = is_instance(data, mapping) ? get_item(data, names::error.handle(), nb::none()) : nb::none();
    // An empty dict stands in for a missing or malformed error, so the loop below can look up its
    // keys without a special case.
    if (!is_instance(error, mapping)) error = nb::dict();
    std::vector<std::string> parts;
    for (const Name *key : {&names::type, &names::message}) {
        nb::object value = get_item(error, key->handle(), nb::none());
        // Absent and empty values add no part, which keeps a stray ": " out of the cause.
        if (value.is_none() || !truthy(value)) continue;
        parts.push_back(is_str(value) ? to_utf8(value) : quoted(value));
    }
    std::string cause;
    // The separator goes before every part but the first: type "not_found" and message "No such
    // file" give "not_found: No such file", while a message alone stands without a colon.
    for (size_t i = 0; i < parts.size(); ++i) cause += (i ? ": " : "") + parts[i];
    log(self, names::warning, cat("Failed to extract connector file from item: ", quoted(item)));
    // With no usable detail, the cause shows what arrived in place of a file.
    if (cause.empty()) cause = cat("the connector returned ", quoted(data));
    raise_instance(this_module.attr("GoogleDriveDownloadError")(file_id, str(cause)));
}

// Each path has its own try block, so one failed deletion is logged and the remaining files are
// still handled. Errors that `is_ordinary_error` does not accept end the loop and propagate.
void cleanup_files_on_error(nb::handle self, nb::handle saved_paths) {
    nb::object os_path = import("os.path");
    nb::object remove = import_attr("os", "remove");
    for (nb::handle path : saved_paths) {
        try {
            // `download` also lists the path it was writing, which may not exist if opening it
            // failed; such a path is skipped silently.
            if (!truthy(os_path.attr("exists")(path))) continue;
            remove(path);
            log(self, names::debug, cat("Cleaned up file: ", plain_text(path)));
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            log(self, names::warning, cat("Failed to clean up file ", plain_text(path), ": ", plain_text(e.value())));
        }
    }
}

// The last "/"-separated component of the reported name, or the file ID.
std::string saved_name(nb::handle filename, const std::string &file_id) {
    if (filename.is_none() || !truthy(filename)) return file_id;
    std::string name = to_utf8(nb::str(filename)), last;
    size_t start = 0;
    // The bound includes `name.size()` so that the text after a final "/" gets its own pass. For
    // "a/b/" the parts are "a", "b" and "", and as empty and "." parts are ignored, the result is
    // "b".
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    return last;
}

// Replaces any existing file at `path`. Empty content passes the size check and leaves an empty
// file. A failure can leave a partial file here; removing it is up to the caller.
void write_whole(const std::string &path, nb::handle content) {
    nb::object bytes = nb::borrow(content);
    if (!nb::isinstance<nb::bytes>(bytes)) bytes = builtin("bytes")(content);
    // The view points into `bytes`, which must stay alive until the write is done.
    const std::string_view data = bytes_view(bytes);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        raise_os_error(str(path));
    }
    size_t written = std::fwrite(data.data(), 1, data.size(), file);
    // Closing flushes the buffered data, so a full disk may show up only here. The file is closed
    // before either result is tested, so a short write does not leak the handle.
    int closed = std::fclose(file);
    if (written != data.size() || closed != 0) {
        raise_os_error(str(path));
    }
}

// Nothing touches the disk until credentials, login and file ID have all succeeded. The result
// lists the saved paths in the order of the returned items.
nb::list download(nb::handle self, nb::handle source, nb::handle output, nb::kwargs kwargs) {
    // An omitted option and an explicit None look the same to the code below.
    auto option = [&](const Name &name) { return kwarg(kwargs, name, nb::none()); };
    nb::tuple creds = nb::borrow<nb::tuple>(self.attr(names::resolve)(
        option(names::api_base_url), option(names::api_key), option(names::identifier), option(names::secret)));
    nb::object export_format = option(names::export_format);
    nb::tuple auth = nb::borrow<nb::tuple>(self.attr(names::authenticate)(creds[0], creds[1], creds[2], creds[3]));
    nb::object token = auth[0], connector = auth[1];
    nb::object file_id = self.attr(names::extract_id)(source);
    if (file_id.is_none() || !truthy(file_id))
        raise(PyExc_ValueError, cat("Could not extract Google Drive file ID from source: ", plain_text(source)));
    std::string id = to_utf8(file_id);
    log(self, names::info,
        cat("Downloading file from Google Drive with ID: ", id, " with export format: ", plain_text(export_format)));
    nb::object out_dir = this_module.attr("Path")(output);
    out_dir.attr("mkdir")(nb::arg("parents") = true, nb::arg("exist_ok") = true);
    log(self, names::debug, cat("Calling Tamo Connectors to download file from Google Drive with ID: ", id));
    nb::dict params;
    params["id"] = file_id;
    // An empty export format is left out of the request, just like None.
    if (!export_format.is_none() && truthy(export_format)) params["export_format"] = export_format;
    nb::object response =
        connector.attr("action")("download_file").attr("params")(params).attr("token")(token).attr("run")();
    nb::list items = as_list(response.attr("get_all_items")());
    log(self, names::debug, cat("Received ", std::to_string(nb::len(items)), " item(s) from Google Drive"));
    if (nb::len(items) == 0) raise(PyExc_ValueError, cat("No files returned from Google Drive for file ID: ", id));
    nb::list result, saved_paths;
    // Holds the path of the file in progress and is empty between files, which tells the handler
    // below whether there is an unfinished file to delete.
    std::string writing;
    try {
        for (nb::handle item : items) {
            nb::object file = self.attr(names::extract_file)(item, file_id);
            // Eight random hex digits go before the name, as in "3f2a9c1b_report.pdf", so that
            // items reporting the same name get separate files.
            std::string prefix = to_utf8(import_attr("uuid", "uuid4")().attr("hex")).substr(0, 8);
            nb::object path =
                out_dir.attr("__truediv__")(str(cat(prefix, "_", saved_name(file.attr(names::filename), id))));
            // Set before the write starts, so a failure inside `write_whole` already finds the
            // path recorded.
            writing = to_utf8(nb::str(path));
            write_whole(writing, file.attr(names::file));
            log(self, names::info, cat("Successfully downloaded file: ", writing));
            result.append(str(writing));
            saved_paths.append(str(writing));
            // Cleared once the path is in `saved_paths`; otherwise an error on the next item would
            // list this file twice for deletion.
            writing.clear();
        }
    } catch (nb::python_error &e) {
        // Errors outside the ordinary kind pass straight through, without the clean-up.
        if (!is_ordinary_error(e)) throw;
        // Keeps a reference to the original exception while the clean-up runs more Python code, so
        // that the same instance can be raised afterwards.
        nb::object error = nb::borrow(e.value());
        // the file being written when the failure came goes too: nothing half-written stays
        if (!writing.empty()) saved_paths.append(str(writing));
        self.attr(names::cleanup)(saved_paths);
        raise_instance(error);
    }
    return result;
}

// The attributes set here are the ones the functions above read through `this_module` at call
// time, so replacing one on the module affects later calls.
void init(nb::module_ &m) {
    nb::object base = import_attr("vorn_tavrine.downloader.base_downloader", "BaseDownloader");
    m.attr("BaseDownloader") = base;
    m.attr("Path") = import_attr("pathlib", "Path");
    m.attr("TamoConnectors") = import_attr("tamo_connectors_sdk.connector", "TamoConnectors");
    m.attr("ConnectorFile") = import_attr("tamo_connectors_sdk.models.file", "ConnectorFile");
    m.attr("GoogleDriveDownloadError") = import_attr("vorn_tavrine.downloader.exception", "GoogleDriveDownloadError");
    m.attr("LoggerManager") = import_attr("vorn_core.utils.logger_manager", "LoggerManager");

    // `.none()` lets None reach the functions; without it nanobind would reject the call with its
    // own TypeError before their checks run.
    ClassBuilder(m, "GoogleDriveDownloader")
        .base(base)
        .doc(
            "Downloads a Google Drive file, named by a share link or a file ID, through the Tamo Connectors\n"
            "service, with the credential set given at construction or per call.")
        .def("__init__", &init_drive,
             nb::sig("def __init__(self, api_base_url: str | None = None, api_key: str | None = None, "
                     "identifier: str | None = None, secret: str | None = None) -> None"),
             nb::arg("api_base_url").none() = nb::none(), nb::arg("api_key").none() = nb::none(),
             nb::arg("identifier").none() = nb::none(), nb::arg("secret").none() = nb::none(),
             "Keeps the default credential set: all four values, or none.")
        .def("download", &download,
             nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str]"),
             nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
             "Saves the Drive file of ``source`` into ``output``; returns the saved files' paths.\n\n"
             "Options (keyword arguments, default None): ``api_base_url``, ``api_key``, ``identifier``,\n"
             "``secret`` (a complete set replaces the constructor's for this call), ``export_format``.")
        .def("_extract_connector_file", &extract_connector_file,
             nb::sig("def _extract_connector_file(self, item: dict[str, typing.Any], file_id: str) "
                     "-> tamo_connectors_sdk.models.file.ConnectorFile"),
             nb::arg("item").none(), nb::arg("file_id").none(),
             "The item's file, or GoogleDriveDownloadError with the service's error as the cause.")
        .def("_resolve_credentials", &resolve_credentials,
             nb::sig("def _resolve_credentials(self, runtime_api_base_url: str | None, runtime_api_key: str | None, "
                     "runtime_identifier: str | None, runtime_secret: str | None) "
                     "-> tuple[str | None, str | None, str | None, str | None]"),
             nb::arg("runtime_api_base_url").none(), nb::arg("runtime_api_key").none(),
             nb::arg("runtime_identifier").none(), nb::arg("runtime_secret").none(),
             "The call's complete set, else the constructor's.")
        .def("_authenticate", &authenticate,
             nb::sig("def _authenticate(self, api_base_url: str | None, api_key: str | None, identifier: str | None, "
                     "secret: str | None) -> tuple[str, typing.Any]"),
             nb::arg("api_base_url").none(), nb::arg("api_key").none(), nb::arg("identifier").none(),
             nb::arg("secret").none(), "A new client's user token and Google Drive connector.")
        .def("_extract_file_id_from_source", &extract_file_id,
             nb::sig("def _extract_file_id_from_source(self, source: str) -> str | None"), nb::arg("source").none(),
             "The file ID of a Drive or Docs link, or of a bare ID; None when there is none.")
        .def("_cleanup_files_on_error", &cleanup_files_on_error,
             nb::sig("def _cleanup_files_on_error(self, saved_paths: list[str]) -> None"),
             nb::arg("saved_paths").none(), "Deletes the given files; a failed deletion is logged, never raised.")
        .build();
}

}  // namespace
}  // namespace vt::downloader

// Registers under the same constant that `this_module` looks up and the logger is named after, so
// the three cannot drift apart.
VT_MODULE(vt::downloader::kModule, vt::downloader::init);
