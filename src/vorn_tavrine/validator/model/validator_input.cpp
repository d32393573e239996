// `ValidatorInput`: the file under validation: its base name, lower-case
// extension, size, an open binary handle that the validators share and a MIME
// type guessed from the name. The record owns the handle: `close` (or leaving
// its `with` scope) closes it. Only a regular file is opened: a FIFO, a socket
// or a device is refused with an OSError before it is opened, since reading
// one may wait for ever or never end (and its size says nothing).
#include <string>
#include <string_view>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/regular_file.hpp"

namespace vt::validator::model {
namespace {

constexpr const char *kModule = "vorn_tavrine.validator.model.validator_input";
const ModuleHandle this_module{kModule};

// The last component of a path, trailing separators ignored.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The suffix without its dot, lower-cased: from the last dot to the end, a dot
// that starts the name or ends it beginning none.
std::string lower_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return {};
    std::string extension(name.substr(dot + 1));
    nb::str lowered = nb::borrow<nb::str>(str(extension).attr("lower")());
    return to_utf8(lowered);
}

nb::object from_path(nb::handle path) {
    nb::object os = import("os");
    nb::object fs_path = os.attr("fspath")(path);
    std::string text = to_utf8(fs_path);
    std::string_view name = last_component(text);
    nb::object size = os.attr("stat")(fs_path).attr("st_size");
    std::string extension = lower_extension(name);
    nb::object content_type = item(this_module.attr("mimetypes").attr("guess_type")(fs_path), 0);
    nb::object file = open_regular_binary(fs_path);
    nb::dict fields;
    fields["name"] = str(name);
    fields["extension"] = str(extension);
    fields["size"] = size;
    fields["file"] = file;
    fields["content_type"] = content_type;
    return call(this_module.attr("ValidatorInput").attr("model_construct"), nb::tuple(), fields);
}

void close(nb::handle self) {
    try {
        nb::object file = self.attr("file");
        if (!truthy(file.attr("closed"))) file.attr("close")();
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
    }
}

void init(nb::module_ &m) {
    bind_names(m, "pydantic", {"BaseModel", "ConfigDict"});
    m.attr("mimetypes") = import("mimetypes");
    nb::handle str_t(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::handle int_t(reinterpret_cast<PyObject *>(&PyLong_Type));
    nb::object optional_str = import("typing").attr("Optional")[str_t];
    ClassBuilder(m, "ValidatorInput")
        .base(m.attr("BaseModel"))
        .doc(
            "The file under validation: base name, lower-case extension without the dot, size in bytes, an open\n"
            "binary handle shared by the validators, and the MIME type guessed from the name (None when unknown).\n"
            "The record owns the handle: `close()`, or leaving a `with` block, closes it.")
        .attr("model_config", m.attr("ConfigDict")(nb::arg("arbitrary_types_allowed") = true))
        .field("name", str_t)
        .field("extension", str_t)
        .field("size", int_t)
        .field("file", import("io").attr("IOBase"))
        .field("content_type", optional_str, nb::none())
        .methods_after_creation()
        .def_static("from_path", &from_path, nb::arg("path"),
                    nb::sig("def from_path(path: str | os.PathLike[str]) -> ValidatorInput"),
                    "Builds the record for the file at `path` and opens it for binary reading (the handle is opened\n"
                    "last, so a missing or unreadable path leaves nothing open). A path that is not a regular file\n"
                    "(a FIFO, a socket, a device) is refused with OSError before it is opened.")
        .def("close", &close, nb::sig("def close(self) -> None"),
             "Closes the handle unless it is already closed; never fails and may be called any number of times.")
        .def(
            "__enter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __enter__(self) -> typing.Self"), "Returns the record itself.")
        .def(
            "__exit__",
            [](nb::handle self, nb::handle, nb::handle, nb::handle) {
                close(self);
                return false;
            },
            nb::arg("exc_type").none(), nb::arg("exc").none(), nb::arg("traceback").none(),
            nb::sig("def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None, "
                    "traceback: types.TracebackType | None) -> bool"),
            "Closes the handle; an error that ends the block goes on unchanged.")
        .build();
}

}  // namespace
}  // namespace vt::validator::model

VT_MODULE(vt::validator::model::kModule, vt::validator::model::init);
