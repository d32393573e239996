// File helpers: create folders, build file paths, write JSON, CSV and text
// files and read JSON files. No helper catches an error: the caller gets the
// platform's, the encoder's or the JSON layer's own.
#include "vorn_tavrine/utils/file_utils.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "core/close_after.hpp"
#include "core/extras.hpp"
#include "core/json.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::utils {
namespace {

constexpr const char *kModule = "vorn_tavrine.utils.file_utils";

const ModuleHandle this_module{kModule};

// str / bytes / os.PathLike -> filesystem bytes, as `open` converts a path.
std::string fs_bytes(nb::handle path) {
    PyObject *converted = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &converted)) throw nb::python_error();
    nb::object owned = nb::steal(converted);
    return std::string(PyBytes_AS_STRING(converted), static_cast<size_t>(PyBytes_GET_SIZE(converted)));
}

std::string random_suffix() {
    thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<uint64_t>(getpid()) << 32)};
    constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(10, '0');
    for (char &c : s) c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    return s;
}

// The folder part (with its trailing "/") and the name part of a path.
std::pair<std::string, std::string> split_path(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

// ------------------------------------------------------------ AtomicFile --

namespace {

// Follows the symbolic links of the last component of `path`, as opening it
// would: the result names the file to write (which may not exist yet, when
// the last link dangles). Too many links (a loop) fail with ELOOP.
int resolve_links(std::string &path) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        if (hops == 40) return ELOOP;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n;
        while ((n = ::readlink(path.c_str(), link.data(), link.size())) >= static_cast<ssize_t>(link.size()))
            link.resize(link.size() * 2);
        if (n < 0) return errno;
        link.resize(static_cast<size_t>(n));
        if (!link.empty() && link[0] == '/')
            path = link;
        else
            path = split_path(path).first + link;
    }
}

int open_retrying(const char *path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A folder that does not let this process add a file.
bool cannot_add_files(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

AtomicFile::AtomicFile(nb::handle path) : path_(nb::borrow(path)), target_(fs_bytes(path)) {
    int err;
    {
        nb::gil_scoped_release unlocked;
        err = open_file();
    }
    if (err) raise_errno(err);
}

int AtomicFile::open_file() {
    if (int err = resolve_links(target_)) return err;
    struct stat st;
    if (::stat(target_.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        return create_temp(nullptr);
    }
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) {
        // A device, FIFO or socket is written in place: replacing it would
        // swap the special file for a regular one.
        fd_ = open_retrying(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) return errno;
        special_ = true;
        return 0;
    }
    // The process must be allowed to write the file, as opening it for
    // writing would check (a read-only file is refused, also when the folder
    // would let the file be replaced).
    int existing = open_retrying(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (existing < 0) return errno;
    auto in_place = [&] {
        fd_ = existing;
        in_place_ = true;
        return 0;
    };
    // Other names of the same file keep seeing it: written in place.
    if (st.st_nlink > 1) return in_place();
    int err = create_temp(&st);
    if (err == 0) {
        ::close(existing);
        return 0;
    }
    // A folder where no new file can be made, or a file whose owner the
    // replacement could not keep: written in place.
    if (cannot_add_files(err) || err == -1) return in_place();
    ::close(existing);
    return err;
}

// Creates the temporary file beside the target; with `like`, it gets that
// file's owner, group and mode. Returns 0, an errno value, or -1 when the
// owner or group cannot be given to it.
int AtomicFile::create_temp(const struct stat *like) {
    auto [folder, name] = split_path(target_);
    // A path ending in "/" names a folder; opening it for writing fails so.
    if (name.empty()) return EISDIR;
    // Keep the temporary name within the file-name length limit.
    if (name.size() > 100) name.resize(100);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = cat(folder, ".", name, ".", random_suffix(), ".tmp");
        int fd = open_retrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        fd_ = fd;
        temp_ = std::move(candidate);
        if (!like) return 0;
        struct stat made;
        if (::fstat(fd, &made) != 0) return discard_temp(errno);
        // Owner and group first: changing them may clear the set-id bits.
        if ((made.st_uid != like->st_uid || made.st_gid != like->st_gid) &&
            ::fchown(fd, like->st_uid, like->st_gid) != 0)
            return discard_temp(-1);
        if (::fchmod(fd, like->st_mode & 07777) != 0) return discard_temp(errno);
        return 0;
    }
    return EEXIST;
}

int AtomicFile::discard_temp(int err) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    temp_.clear();
    return err;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::raise_errno(int err) const {
    errno = err;
    raise_os_error(path_);
}

// A file written in place loses its old content only once the new one comes.
void AtomicFile::truncate_in_place() {
    if (!in_place_ || truncated_) return;
    truncated_ = true;
    if (::ftruncate(fd_, 0) != 0) raise_errno(errno);
}

void AtomicFile::write(std::string_view data) {
    truncate_in_place();
    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        int err = 0;
        {
            nb::gil_scoped_release unlocked;
            while (left > 0) {
                ssize_t n = ::write(fd_, p, left);
                if (n < 0) {
                    err = errno;
                    break;
                }
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        if (err == EINTR) {
            if (PyErr_CheckSignals() < 0) throw nb::python_error();
            continue;
        }
        if (err) raise_errno(err);
    }
}

nb::object AtomicFile::open_text(const char *encoding, const char *newline) {
    truncate_in_place();
    // The text file gets a descriptor of its own; this one stays for the
    // sync at `commit`.
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) raise_errno(errno);
    try {
        return builtin("open")(fd, "w", nb::arg("encoding") = encoding, nb::arg("newline") = newline);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

nb::str AtomicFile::name_for_writer() {
    truncated_ = true;  // the writer's open replaces the content of a file written in place
    return str(temp_.empty() ? target_ : temp_);
}

void AtomicFile::commit() {
    truncate_in_place();
    int err = 0;
    {
        nb::gil_scoped_release unlocked;
        // The content reaches the disk before the name points to it, so a
        // crash leaves the old file or the new one, never an empty one.
        if (!special_ && ::fsync(fd_) != 0) err = errno;
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR && !err) err = errno;
        if (!err && !temp_.empty()) {
            if (::rename(temp_.c_str(), target_.c_str()) != 0) {
                err = errno;
            } else {
                committed_ = true;
                std::string folder = split_path(target_).first;
                int dir = open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir >= 0) {
                    ::fsync(dir);
                    ::close(dir);
                }
            }
        }
    }
    if (err) raise_errno(err);
    committed_ = true;
}

// -------------------------------------------------------------- helpers --

nb::object create_full_path(nb::handle dir_path, nb::handle filename, nb::handle file_extension) {
    // `f"{filename}.{file_extension}"`
    auto piece = [](nb::handle value) {
        if (is_str(value)) return nb::borrow(value);
        nb::object empty = nb::str("");
        PyObject *r = PyObject_Format(value.ptr(), empty.ptr());
        if (!r) throw nb::python_error();
        return nb::steal(r);
    };
    auto concat = [](nb::handle a, nb::handle b) {
        PyObject *r = PyUnicode_Concat(a.ptr(), b.ptr());
        if (!r) throw nb::python_error();
        return nb::steal(r);
    };
    nb::str sep("/");
    nb::object name = concat(concat(piece(filename), nb::str(".")), piece(file_extension));

    PyObject *dir = dir_path.ptr();
    if (!PyUnicode_Check(dir)) return this_module.get().attr("os").attr("path").attr("join")(dir_path, name);
    // posixpath.join(dir_path, name)
    if (PyUnicode_Tailmatch(name.ptr(), sep.ptr(), 0, 1, -1) == 1) return name;
    if (PyUnicode_GET_LENGTH(dir) == 0) return name;
    if (PyUnicode_Tailmatch(dir, sep.ptr(), 0, PY_SSIZE_T_MAX, 1) == 1) return concat(dir_path, name);
    return concat(concat(dir_path, sep), name);
}

namespace {

void create_folder(nb::handle folder_path) {
    nb::object os = this_module.get().attr("os");
    nb::object exists = os.attr("path").attr("exists")(folder_path);
    if (vt::truthy(exists)) return;
    os.attr("makedirs")(folder_path);
}

// The steps below call the module's own functions by name, as module code
// looks up its globals, so that a patched helper is the one used.
nb::object save_to_json(nb::handle elements, nb::handle folder_path, nb::handle file_name) {
    nb::handle mod = this_module.get();
    mod.attr("create_folder")(folder_path);
    const std::string text = json::dumps(elements, {.indent = 4, .ensure_ascii = true});
    nb::object path = mod.attr("create_full_path")(folder_path, file_name, "json");
    AtomicFile file(path);
    file.write(text);
    file.commit();
    return path;
}

void save_to_csv(nb::handle elements, nb::handle folder_path, nb::handle file_name) {
    nb::handle mod = this_module.get();
    mod.attr("create_folder")(folder_path);
    nb::object frame = mod.attr("pd").attr("DataFrame")(elements);
    nb::object path = mod.attr("create_full_path")(folder_path, file_name, "csv");
    // The writer gets an open text file, set up as it sets up the files it
    // opens itself (UTF-8, no newline translation).
    AtomicFile file(path);
    nb::object handle = file.open_text("utf-8", "");
    close_after(handle, [&] {
        frame.attr("to_csv")(handle, nb::arg("index") = false, nb::arg("sep") = ",", nb::arg("escapechar") = "\\");
    });
    file.commit();
}

void save_file(nb::handle content, nb::handle filename) {
    // The file is opened before the text is encoded, as a text-mode write
    // would; a failure of either leaves any existing file untouched.
    AtomicFile file(filename);
    PyObject *text = content.ptr();
    if (!PyUnicode_Check(text))
        raise(PyExc_TypeError,
              cat("write() argument must be str, not ", std::string_view(Py_TYPE(text)->tp_name).substr(0, 100)));
    if (PyUnicode_IS_ASCII(text)) {
        file.write(std::string_view(static_cast<const char *>(PyUnicode_DATA(text)),
                                    static_cast<size_t>(PyUnicode_GET_LENGTH(text))));
    } else {
        nb::object encoded = nb::steal(PyUnicode_AsUTF8String(text));
        if (!encoded) throw nb::python_error();
        file.write(
            std::string_view(PyBytes_AS_STRING(encoded.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr()))));
    }
    file.commit();
}

nb::object read_json_file(nb::handle file_path) {
    nb::handle mod = this_module.get();
    nb::object file = builtin("open")(file_path, "r", nb::arg("encoding") = "utf-8");
    return close_after(file, [&] { return mod.attr("json").attr("load")(file); });
}

void init(nb::module_ &m) {
    m.attr("json") = import("json");
    m.attr("os") = import("os");
    bind_module_lazily(m, "pd", "pandas");

    m.def("create_folder", &create_folder, nb::sig("def create_folder(folder_path: str) -> None"),
          nb::arg("folder_path").none(),
          "Creates the folder with its missing parents unless something exists at the path.");
    m.def("create_full_path", &vt::utils::create_full_path,
          nb::sig("def create_full_path(dir_path: str, filename: str, file_extension: str) -> str"),
          nb::arg("dir_path").none(), nb::arg("filename").none(), nb::arg("file_extension").none(),
          "Joins the folder with `filename.file_extension`.");
    m.def("save_to_json", &save_to_json,
          nb::sig("def save_to_json(elements: typing.Any, folder_path: str, file_name: str) -> str"),
          nb::arg("elements").none(), nb::arg("folder_path").none(), nb::arg("file_name").none(),
          "Writes the value as JSON (indent 4, ASCII) to `folder_path/file_name.json` and returns the path.");
    m.def("save_to_csv", &save_to_csv,
          nb::sig("def save_to_csv(elements: list[dict[str, typing.Any]], folder_path: str, file_name: str) -> None"),
          nb::arg("elements").none(), nb::arg("folder_path").none(), nb::arg("file_name").none(),
          "Writes the mappings as a CSV table to `folder_path/file_name.csv`.");
    m.def("save_file", &save_file, nb::sig("def save_file(content: str, filename: str) -> None"),
          nb::arg("content").none(), nb::arg("filename").none(), "Writes the text to the file as UTF-8, unchanged.");
    m.def("read_json_file", &read_json_file, nb::sig("def read_json_file(file_path: str) -> typing.Any"),
          nb::arg("file_path").none(), "Reads one JSON value from a UTF-8 file.");
}

}  // namespace
}  // namespace vt::utils

VT_MODULE("vorn_tavrine.utils.file_utils", vt::utils::init);
