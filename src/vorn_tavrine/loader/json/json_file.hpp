// Reading the JSON files that the JSON loaders and the stage routers take: a
// regular file, read whole as strict UTF-8 (a byte-order mark is not skipped,
// so it makes the text invalid JSON) and parsed by the standard library's
// reader, which keeps object members in the file's order.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::json {

// How integers longer than the interpreter's digit limit
// (`sys.get_int_max_str_digits()`) are read.
enum class LongIntegers {
    refuse,  // the reader's own ValueError ends the parse
    mark,    // each comes back as an `IntegerBeyondDigitLimit` holding its digits
};

struct Parsed {
    nb::object value;
    bool marked = false;  // some integer came back marked
};

// Parses the file at `source`. A missing file, a folder or a file that cannot
// be read is the OSError the built-in `open` raises; a FIFO, socket or device
// is refused with an OSError before it is opened (reading it could wait for
// ever); a file larger than `loader_utils.MAX_JSON_FILE_SIZE` bytes is refused
// with a ValueError before it is read; bytes that are not UTF-8 are a
// UnicodeDecodeError; text that is not JSON the reader's JSONDecodeError.
Parsed read_json_file(nb::handle source, LongIntegers long_integers = LongIntegers::refuse);

// Whether `value` is, or holds at any depth of its lists and dictionaries, a
// marked integer.
bool holds_marked_integer(nb::handle value);

// Raises a ValueError naming `field` when `value` is or holds a marked integer.
void refuse_marked_integer(nb::handle value, nb::handle field);

}  // namespace vt::loader::json
