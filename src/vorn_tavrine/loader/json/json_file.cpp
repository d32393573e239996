#include "vorn_tavrine/loader/json/json_file.hpp"

#include <string>

#include "core/lazy.hpp"
#include "core/py.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"

namespace vt::loader::json {
namespace {

constexpr size_t kBlockSize = 1 << 20;

long long max_json_file_size() {
    nb::object setting = import_attr("vorn_tavrine.loader.loader_utils", "MAX_JSON_FILE_SIZE");
    return as_long_long(setting);
}

std::string read_bytes(nb::handle source) {
    RegularFile file(source);
    const long long limit = max_json_file_size();
    auto refuse_size = [&](unsigned long long bytes) {
        raise(PyExc_ValueError,
              cat("The JSON file ", quoted(source), " holds ", std::to_string(bytes), " bytes, more than the limit of ",
                  std::to_string(limit), " bytes (loader_utils.MAX_JSON_FILE_SIZE)."));
    };
    if (limit >= 0 && file.size() > limit) refuse_size(static_cast<unsigned long long>(file.size()));

    std::string bytes;
    bytes.reserve(static_cast<size_t>(file.size()));
    while (file.read(bytes, kBlockSize) > 0) {
        // The file may have grown since it was looked at.
        if (limit >= 0 && bytes.size() > static_cast<unsigned long long>(limit)) refuse_size(bytes.size());
    }
    return bytes;
}

// The class of the integers the reader could not convert: a str subclass
// holding the digits, so a reader that does not expect it still sees a
// plain JSON value. Made once, on first use.
nb::handle marker_class() {
    static constinit const LazyObject cls;
    return cls.get([] {
        nb::dict ns;
        ns["__module__"] = "vorn_tavrine.loader.json";
        ns["__doc__"] = "The digits of a JSON integer longer than the interpreter converts to an int.";
        ns["__slots__"] = nb::tuple();
        return builtin("type")("IntegerBeyondDigitLimit", nb::make_tuple(nb::handle((PyObject *)&PyUnicode_Type)), ns);
    });
}

// `parse_int` of the marked read: an int for what the interpreter converts,
// a marker for the rest.
nb::object parse_int(nb::handle digits) {
    try {
        return nb::int_(digits);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_ValueError)) throw;
    }
    return marker_class()(digits);
}

// The reader's error for an integer longer than the interpreter converts,
// told by its kind and the limit rather than by its wording: a plain
// ValueError (a decoding error is a subclass) while the limit is on
// (`sys.get_int_max_str_digits()`), for a text holding a run of more digits.
bool is_digit_limit_error(nb::python_error &e, nb::handle text) {
    if (!e.type().is(PyExc_ValueError)) return false;
    const long long limit = as_long_long(import_attr("sys", "get_int_max_str_digits")());
    if (limit <= 0) return false;
    const StrChars chars(text);
    long long run = 0;
    for (Py_ssize_t i = 0; i < chars.size(); ++i) {
        const Py_UCS4 c = chars[i];
        if (c < '0' || c > '9') {
            run = 0;
        } else if (++run > limit) {
            return true;
        }
    }
    return false;
}

}  // namespace

Parsed read_json_file(nb::handle source, LongIntegers long_integers) {
    std::string bytes = read_bytes(source);
    nb::object text = decode_utf8(bytes);
    std::string().swap(bytes);
    nb::object loads = import_attr("json", "loads");
    try {
        return {loads(text), false};
    } catch (nb::python_error &e) {
        if (long_integers != LongIntegers::mark || !is_digit_limit_error(e, text)) throw;
    }
    static constinit const LazyObject hook;
    return {
        loads(text, nb::arg("parse_int") = hook.get([] { return nb::cpp_function(&parse_int, nb::arg("digits")); })),
        true};
}

bool holds_marked_integer(nb::handle value) {
    if (value.type().is(marker_class())) return true;
    if (is_exact_list(value)) {
        RecursionGuard guard(" while reading a JSON value");
        for (nb::handle item : nb::borrow<nb::list>(value))
            if (holds_marked_integer(item)) return true;
    } else if (is_exact_dict(value)) {
        RecursionGuard guard(" while reading a JSON value");
        for (auto [key, item] : nb::borrow<nb::dict>(value))
            if (holds_marked_integer(item)) return true;
    }
    return false;
}

void refuse_marked_integer(nb::handle value, nb::handle field) {
    if (!holds_marked_integer(value)) return;
    nb::object limit = import_attr("sys", "get_int_max_str_digits")();
    raise(PyExc_ValueError, cat("The field ", quoted(field), " holds an integer of more than ", plain_text(limit),
                                " digits, the interpreter's limit for converting integers to text "
                                "(sys.get_int_max_str_digits()); it cannot be kept exactly."));
}

}  // namespace vt::loader::json
