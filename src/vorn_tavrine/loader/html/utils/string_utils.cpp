// `StringUtils`: white-space clean-up of page text, and two small string
// helpers offered to hosts.
#include "vorn_tavrine/loader/html/utils/string_utils.hpp"

#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::html::utils {
namespace {

namespace names {
const Name endswith{"endswith"};
}  // namespace names

// Python scans the code points and picks the narrowest storage that holds them, so the four-byte
// buffer does not make the resulting str wide.
nb::str from_ucs4(const std::vector<Py_UCS4> &out) {
    PyObject *s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(), static_cast<Py_ssize_t>(out.size()));
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

// Must run before the `PyUnicode_` macros in `clean_text`, which read the object's memory without
// checking its type. The message follows the wording of Python's `re` functions.
void require_str(nb::handle text) {
    if (!is_str(text))
        raise(PyExc_TypeError, cat("expected string or bytes-like object, got '", to_utf8(class_name(text)), "'"));
}

}  // namespace

// A first pass looks for anything to change, and only if it finds something does a second pass
// build a new text. For example "  a \t b " becomes "a b".
nb::str clean_text(nb::handle text) {
    if (text.is_none()) return nb::str("");
    require_str(text);
    PyObject *s = text.ptr();
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    // Fast path: nothing to collapse or trim.
    bool clean = true;
    for (Py_ssize_t i = 0; i < n && clean; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (Py_UNICODE_ISSPACE(c)) {
            // The one white space left alone is a single blank between two other characters: "a b"
            // passes, while "a\tb", " ab", "ab " and "a  b" do not. The end test stands before the
            // look at the next character, so the read stays inside the text.
            if (c != ' ' || i == 0 || i + 1 == n || Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i + 1)))
                clean = false;
        }
    }
    // A clean exact str comes back as the same object, and a subclass instance is first turned
    // into its `str()`. That temporary lives to the end of the statement, long enough for `borrow`
    // to take its own reference.
    if (clean) return nb::borrow<nb::str>(PyUnicode_CheckExact(s) ? s : nb::str(text).ptr());
    std::vector<Py_UCS4> out;
    // The result is never longer than the input, so this one reservation is enough.
    out.reserve(static_cast<size_t>(n));
    bool pending_space = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (Py_UNICODE_ISSPACE(c)) {
            // White space is only remembered here and written when another character follows,
            // which trims the end. It is not remembered while `out` is empty, which trims the
            // start.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(c);
    }
    return from_ucs4(out);
}

nb::str strip(nb::handle text) {
    static const Name strip_name{"strip"};
    return nb::str(text.attr(strip_name)());
}

namespace {

// "a.tar.gz" gives "a.tar", and ".profile" gives an empty text because its only full stop comes
// first. None gets past the binding but fails in `require_str` with a TypeError.
nb::str remove_extension(nb::handle file_name) {
    require_str(file_name);
    static const Name rfind_name{"rfind"};
    const Py_ssize_t dot = nb::cast<Py_ssize_t>(file_name.attr(rfind_name)("."));
    // Without a full stop the same object is returned.
    if (dot < 0) return nb::borrow<nb::str>(file_name);
    return nb::str(slice(file_name, 0, dot));
}

// "a\n" with "b" gives "a b\n", and "a" gives "a b". Only the last line feed is moved: "a\n\n"
// gives "a\n b\n". The work is done with Python's own operators, so unsuitable arguments fail with
// Python's errors.
nb::object append_character(nb::handle text, nb::handle new_char) {
    nb::object ends = text.attr(names::endswith)("\n");
    if (truthy(ends)) {
        nb::object head = text[nb::slice(nb::none(), nb::int_(-1), nb::none())];
        return head + nb::str(" ") + new_char + nb::str("\n");
    }
    return text + nb::str(" ") + new_char;
}

void init(nb::module_ &m) {
    vt::ClassBuilder(m, "StringUtils")
        .doc("Text helpers of the HTML loaders.")
        .def_static(
            "clean_text", [](nb::handle text) { return vt::loader::html::utils::clean_text(text); },
            nb::arg("text").none(), nb::sig("def clean_text(text: str | None) -> str"),
            "Collapses every run of white space to one blank and trims both ends; None gives \"\".")
        .def_static("remove_extension", &vt::loader::html::utils::remove_extension, nb::arg("file_name").none(),
                    nb::sig("def remove_extension(file_name: str) -> str"),
                    "The name without its last extension (everything from the last full stop on).")
        .def_static("append_character", &vt::loader::html::utils::append_character, nb::arg("text").none(),
                    nb::arg("new_char").none(), nb::sig("def append_character(text: str, new_char: str) -> str"),
                    "Appends a blank and `new_char`, keeping a final line feed last.")
        .build();
}

}  // namespace
}  // namespace vt::loader::html::utils

VT_MODULE("vorn_tavrine.loader.html.utils.string_utils", vt::loader::html::utils::init);
