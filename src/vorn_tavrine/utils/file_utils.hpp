// File helpers: folders, paths, and JSON, CSV and text files. Every file is
// written to a temporary file in the destination folder and renamed over the
// destination in one step, so a failed write leaves the old content in place.
#pragma once
#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

namespace nb = nanobind;

namespace vt::utils {

// The joined path `dir_path/filename.file_extension` (posixpath.join rule).
nb::object create_full_path(nb::handle dir_path, nb::handle filename, nb::handle file_extension);

// A file written in full or not at all. The constructor creates a fresh
// temporary file beside `path` (mode 0666 less the umask); `commit` renames it
// over `path`. Destroying an uncommitted file removes the temporary file.
// An existing special file (device, FIFO) is written in place instead.
// Errors are the platform's OSErrors, naming `path`.
class AtomicFile {
  public:
    explicit AtomicFile(nb::handle path);
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile();

    // Writes all of `data` (the GIL is released while writing).
    void write(std::string_view data);
    // A Python text file over the temporary file (the file object owns the
    // descriptor from then on; close it before `commit`).
    nb::object open_text(const char *encoding, const char *newline);
    // Closes the file and moves it over the destination.
    void commit();

  private:
    void close();
    [[noreturn]] void raise_errno(int err) const;

    nb::object path_;     // the destination as the caller gave it (for error messages)
    std::string target_;  // destination, filesystem bytes (symbolic links resolved)
    std::string temp_;    // temporary file, filesystem bytes (empty: writing in place)
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace vt::utils
