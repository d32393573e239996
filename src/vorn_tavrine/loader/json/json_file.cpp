#include "vorn_tavrine/loader/json/json_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/py.hpp"
#include "core/text.hpp"

namespace vt::loader::json {
namespace {

constexpr size_t kBlockSize = 1 << 20;

long long max_json_file_size() {
    nb::object setting = import_attr("vorn_tavrine.loader.loader_utils", "MAX_JSON_FILE_SIZE");
    return as_long_long(setting);
}

[[noreturn]] void refuse_kind(nb::handle source, mode_t kind) {
    const char *what = S_ISFIFO(kind)   ? "a FIFO"
                       : S_ISCHR(kind)  ? "a character device"
                       : S_ISBLK(kind)  ? "a block device"
                       : S_ISSOCK(kind) ? "a socket"
                                        : "not a regular file";
    raise(PyExc_OSError, cat("Not a regular file: ", quoted(source), " is ", what, "."));
}

[[noreturn]] void fail(nb::handle source, int err) {
    errno = err;
    raise_os_error(source);
}

// Without the interpreter lock: the open descriptor and 0, or an errno value;
// `kind` is set for a name that is not a regular file, which is not opened.
int open_regular(const char *name, int &fd, mode_t &kind, off_t &size) {
    struct stat st;
    if (::stat(name, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) {
        kind = st.st_mode & S_IFMT;
        return 0;
    }
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // The name may stand for something else by now.
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) kind = st.st_mode & S_IFMT;
    size = st.st_size;
    return 0;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string read_bytes(nb::handle source) {
    const std::string path = fs_path(source);
    const char *name = path.c_str();
    Descriptor file;
    mode_t kind = 0;
    off_t size = 0;
    int err;
    do {
        {
            nb::gil_scoped_release unlocked;
            err = open_regular(name, file.fd, kind, size);
        }
        if (err == EINTR) check_signals();
    } while (err == EINTR);
    if (err) fail(source, err);
    if (kind) refuse_kind(source, kind);

    const long long limit = max_json_file_size();
    auto refuse_size = [&](unsigned long long bytes) {
        raise(PyExc_ValueError,
              cat("The JSON file ", quoted(source), " holds ", std::to_string(bytes), " bytes, more than the limit of ",
                  std::to_string(limit), " bytes (loader_utils.MAX_JSON_FILE_SIZE)."));
    };
    if (limit >= 0 && size > limit) refuse_size(static_cast<unsigned long long>(size));

    std::string bytes;
    bytes.reserve(static_cast<size_t>(size));
    for (;;) {
        size_t old = bytes.size();
        bytes.resize(old + kBlockSize);
        ssize_t n;
        {
            nb::gil_scoped_release unlocked;
            n = ::read(file.fd, bytes.data() + old, kBlockSize);
        }
        if (n < 0) {
            int e = errno;
            bytes.resize(old);
            if (e == EINTR) {
                check_signals();
                continue;
            }
            fail(source, e);
        }
        bytes.resize(old + static_cast<size_t>(n));
        if (n == 0) break;
        // The file may have grown since it was looked at.
        if (limit >= 0 && bytes.size() > static_cast<unsigned long long>(limit)) refuse_size(bytes.size());
    }
    return bytes;
}

// The class of the integers the reader could not convert: a str subclass
// holding the digits, so a reader that does not expect it still sees a
// plain JSON value. Made once, on first use.
nb::handle marker_class() {
    static PyObject *cls = nullptr;
    if (!cls) {
        nb::dict ns;
        ns["__module__"] = "vorn_tavrine.loader.json";
        ns["__doc__"] = "The digits of a JSON integer longer than the interpreter converts to an int.";
        ns["__slots__"] = nb::tuple();
        nb::object made =
            builtin("type")("IntegerBeyondDigitLimit", nb::make_tuple(nb::handle((PyObject *)&PyUnicode_Type)), ns);
        cls = made.release().ptr();
    }
    return cls;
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

bool is_digit_limit_error(nb::python_error &e) {
    if (!e.matches(PyExc_ValueError)) return false;
    std::string text = plain_text(e.value());
    return text.find("integer string conversion") != std::string::npos;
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
        if (long_integers != LongIntegers::mark || !is_digit_limit_error(e)) throw;
    }
    static PyObject *hook = nullptr;
    if (!hook) hook = nb::cpp_function(&parse_int, nb::arg("digits")).release().ptr();
    return {loads(text, nb::arg("parse_int") = nb::handle(hook)), true};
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
