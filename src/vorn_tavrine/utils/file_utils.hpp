// File helpers: folders, paths, and JSON, CSV and text files. A file is
// written to a temporary file in the destination folder and renamed over the
// destination in one step, so a failed write leaves the old content in place
// (files that a replacement would change otherwise are written in place).
#pragma once
#include <string>
#include <string_view>
#include <sys/stat.h>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::utils {

// The joined path `dir_path/filename.file_extension` (posixpath.join rule).
nb::object create_full_path(nb::handle dir_path, nb::handle filename, nb::handle file_extension);

// A file written in full or not at all, keeping what a plain write keeps.
// The constructor creates a fresh temporary file beside `path`; `commit`
// syncs it and renames it over `path`, and a failed write leaves the old
// file as it was. The replacement gets the old file's owner, group and mode
// (a new file gets mode 0666 less the umask). The file is written in place
// instead where replacing it would lose something: a device or FIFO, a file
// with other hard links, a file in a folder where no new file can be made,
// a file whose owner or group the process cannot give to a new one; its old
// content goes only when the new content comes. Symbolic links are
// followed to the file they name, which is created when it does not exist;
// a file the process may not write is refused, as opening it would be.
// Errors are the platform's OSErrors, naming `path`.
class AtomicFile {
  public:
    explicit AtomicFile(nb::handle path);
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile();

    // Writes all of `data` (the GIL is released while writing).
    void write(std::string_view data);
    // A Python text file over the file being written, with a descriptor of
    // its own; close it before `commit`.
    nb::object open_text(const char *encoding, const char *newline);
    // The name of the file being written, for a writer that opens it by name
    // (a library that prints to a path): the temporary file (the hidden name
    // ".{name}.{random}.tmp" beside the destination), or the destination
    // itself where it is written in place (the writer's own open then
    // replaces its content). `commit` then syncs what the writer wrote and
    // moves it over the destination.
    nb::str name_for_writer();
    // Syncs the file to disk and moves it over the destination.
    void commit();

  private:
    int open_file();
    int create_temp(const struct stat *like);
    int discard_temp(int err);
    void truncate_in_place();
    [[noreturn]] void raise_errno(int err) const;

    nb::object path_;     // the destination as the caller gave it (for error messages)
    std::string target_;  // destination, filesystem bytes (symbolic links resolved)
    std::string temp_;    // temporary file, filesystem bytes (empty: writing in place)
    int fd_ = -1;
    bool special_ = false;    // a device, FIFO or socket
    bool in_place_ = false;   // an existing regular file written in place
    bool truncated_ = false;  // its old content is gone
    bool committed_ = false;
};

}  // namespace vt::utils
