#include "vorn_tavrine/data_generator/llm_support.hpp"

#include <algorithm>
#include <vector>

#include "core/json.hpp"
#include "core/py.hpp"

namespace vt::data_generator {

nb::object setting(nb::handle self, nb::handle kwargs, const char *name, const char *prefix) {
    PyObject *value = PyDict_GetItemString(kwargs.ptr(), name);  // borrowed
    if (value) return nb::borrow(value);
    if (PyErr_Occurred()) throw nb::python_error();
    return self.attr(cat(prefix, name).c_str());
}

std::string compact_json(nb::handle value) {
    return json::dumps(value, {.indent = -1, .ensure_ascii = true, .sort_keys = false, .compact = true});
}

std::string canonical_json(nb::handle value) {
    return json::dumps(value, {.indent = -1, .ensure_ascii = true, .sort_keys = true, .compact = true});
}

nb::str sha256_hex(std::string_view text) {
    nb::object data = nb::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!data) throw nb::python_error();
    return nb::str(import("hashlib").attr("sha256")(data).attr("hexdigest")());
}

namespace {

void collect_secrets(nb::handle value, std::vector<std::string> &out, int depth) {
    if (depth > 32) return;
    PyObject *v = value.ptr();
    if (PyUnicode_Check(v)) {
        std::string text = to_utf8(value);
        if (text.size() >= 4) out.push_back(std::move(text));
    } else if (PyDict_Check(v)) {
        PyObject *key, *item;
        Py_ssize_t pos = 0;
        while (PyDict_Next(v, &pos, &key, &item)) collect_secrets(item, out, depth + 1);
    } else if (PyList_Check(v) || PyTuple_Check(v)) {
        for (nb::handle item : value) collect_secrets(item, out, depth + 1);
    }
}

}  // namespace

std::string redact(std::string text, nb::handle credentials) {
    std::vector<std::string> secrets;
    collect_secrets(credentials, secrets, 0);
    std::sort(secrets.begin(), secrets.end(), [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    static constexpr std::string_view kMark = "[REDACTED]";
    for (const std::string &secret : secrets) {
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMark.size()))
            text.replace(at, secret.size(), kMark);
    }
    return text;
}

void raise_from(PyObject *exc_type, const std::string &message, nb::python_error &cause) {
    nb::object error = nb::handle(exc_type)(str(message));
    nb::object cause_value = nb::borrow(cause.value());
    PyException_SetCause(error.ptr(), cause_value.inc_ref().ptr());  // steals the reference
    PyException_SetContext(error.ptr(), cause_value.inc_ref().ptr());
    raise_instance(error);
}

}  // namespace vt::data_generator
