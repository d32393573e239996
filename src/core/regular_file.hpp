// A regular file opened for reading by name, for readers that take the bytes
// of a document themselves. Opening converts the name as the built-in `open`
// does (str, bytes or path-like; TypeError or ValueError otherwise) and fails
// with the OSError `open` raises (a folder is EISDIR); a name that stands for
// a FIFO, a socket or a device is refused with an OSError ("Not a regular
// file: 'name' is a FIFO.") before it is opened, since reading one may wait
// for ever or never end. The interpreter lock is released while the file is
// opened and read, as the built-in file calls release it; a call a signal
// interrupted is retried once the signal handlers ran (a KeyboardInterrupt
// raises).
//
//     vt::RegularFile file(source);
//     std::string bytes;
//     while (file.read(bytes, 1 << 16) > 0) {}
#pragma once
#include <string>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

class RegularFile {
  public:
    explicit RegularFile(nb::handle source);
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    // The size of the file when it was opened, in bytes.
    long long size() const { return size_; }

    // Appends up to `count` bytes to `out`; returns the number read (0 at the
    // end of the file). A failed read is the OSError naming the source, and
    // leaves `out` as it was.
    size_t read(std::string &out, size_t count);

  private:
    // Closes the descriptor, also when the constructor fails after opening it.
    struct Descriptor {
        int fd = -1;
        ~Descriptor();
    };

    nb::handle source_;
    Descriptor file_;
    long long size_ = 0;
};

// `open(source, "rb")` for a reader that takes a file object: the built-in
// binary file, its `name` the given `source`, with the names RegularFile
// refuses refused the same way, before they are opened (a name swapped for
// one of them while it is opened is refused too, and nothing waits on it).
// Every other failure is the built-in's own (FileNotFoundError,
// IsADirectoryError, PermissionError, TypeError, ...).
nb::object open_regular_binary(nb::handle source);

}  // namespace vt
