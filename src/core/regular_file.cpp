#include "core/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/py.hpp"

namespace vt {
namespace {

[[noreturn]] void fail(nb::handle source, int err) {
    errno = err;
    raise_os_error(source);
}

[[noreturn]] void refuse_kind(nb::handle source, mode_t kind) {
    const char *what = S_ISFIFO(kind)   ? "a FIFO"
                       : S_ISCHR(kind)  ? "a character device"
                       : S_ISBLK(kind)  ? "a block device"
                       : S_ISSOCK(kind) ? "a socket"
                                        : "not a regular file";
    raise(PyExc_OSError, cat("Not a regular file: ", quoted(source), " is ", what, "."));
}

// Without the interpreter lock: 0 and an open descriptor with the file's
// size, an errno value, or 0 with `kind` set to the type of a name that is
// not a regular file (which is not opened, or is opened and was swapped).
int open_regular(const char *name, int &fd, mode_t &kind, long long &size) {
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
    size = static_cast<long long>(st.st_size);
    return 0;
}

// Without the interpreter lock: the type of a name that exists and is
// neither a regular file nor a folder, 0 otherwise (a name that cannot be
// looked at is left to the opening to report).
mode_t odd_kind(const char *name) {
    struct stat st;
    if (::stat(name, &st) != 0) return 0;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return 0;
    return st.st_mode & S_IFMT;
}

// Without the interpreter lock: `open(name, flags)` that never waits for a
// FIFO's writer; 0 and the descriptor, an errno value, or 0 with `kind` set
// (and nothing left open) for a name that is not a regular file or a folder.
int open_checked(const char *name, int flags, int &fd, mode_t &kind) {
    fd = ::open(name, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        kind = st.st_mode & S_IFMT;
    } else {
        const int status = ::fcntl(fd, F_GETFL);
        if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        return 0;
    }
    ::close(fd);
    fd = -1;
    return err;
}

}  // namespace

nb::object open_regular_binary(nb::handle source) {
    const std::string path = fs_path(source);
    mode_t kind;
    {
        nb::gil_scoped_release unlocked;
        kind = odd_kind(path.c_str());
    }
    if (kind) refuse_kind(source, kind);
    nb::object name = nb::borrow(source);
    nb::object opener = nb::cpp_function(
        [path, name](nb::handle, int flags) {
            int fd = -1, err;
            mode_t odd = 0;
            do {
                {
                    nb::gil_scoped_release unlocked;
                    err = open_checked(path.c_str(), flags, fd, odd);
                }
                if (err == EINTR) check_signals();
            } while (err == EINTR);
            if (err) fail(name, err);
            if (odd) refuse_kind(name, odd);
            return fd;
        },
        nb::arg("path"), nb::arg("flags"));
    return builtin("open")(source, "rb", nb::arg("opener") = opener);
}

RegularFile::RegularFile(nb::handle source) : source_(source) {
    const std::string path = fs_path(source);
    mode_t kind = 0;
    int err;
    do {
        {
            nb::gil_scoped_release unlocked;
            err = open_regular(path.c_str(), file_.fd, kind, size_);
        }
        if (err == EINTR) check_signals();
    } while (err == EINTR);
    if (err) fail(source_, err);
    if (kind) refuse_kind(source_, kind);
}

RegularFile::Descriptor::~Descriptor() {
    if (fd >= 0) ::close(fd);
}

size_t RegularFile::read(std::string &out, size_t count) {
    const size_t old = out.size();
    out.resize(old + count);
    ssize_t n;
    for (;;) {
        {
            nb::gil_scoped_release unlocked;
            n = ::read(file_.fd, out.data() + old, count);
        }
        if (n >= 0) break;
        const int err = errno;
        if (err != EINTR) {
            out.resize(old);
            fail(source_, err);
        }
        try {
            check_signals();
        } catch (...) {
            out.resize(old);
            throw;
        }
    }
    out.resize(old + static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

}  // namespace vt
