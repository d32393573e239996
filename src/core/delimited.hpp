// Delimited text split into records as the standard library's csv reader
// splits the lines of a text file opened with newline="" (a line ends at
// "\n", "\r" or "\r\n") under the dialect delimiter=<sep>, quotechar='"',
// doublequote=True, escapechar=None, skipinitialspace=False,
// quoting=QUOTE_MINIMAL and strict=True:
//
// - outside quotes, "\r" and "\n" end the record; a line of nothing but its
//   break is a record of no fields;
// - a field that opens with '"' runs to the next '"' that is not doubled
//   (separators and line breaks inside stay in the field, "" is one '"');
//   after the closing quote only the separator, a line break or the end of
//   the text may follow;
// - a '"' anywhere else is an ordinary character.
//
// What the reader would refuse (a quote left open at the end of the text,
// another character right after a closing quote) stops the split as
// `Unsure`, and so does a field longer than the caller's bound or a record
// of more fields than the caller's bound: the caller then leaves the text to
// the library, which gives its own answer or error.
//
//     vt::delimited::Splitter split(text, ',');
//     std::vector<vt::delimited::Field> fields;
//     while (split.next(fields, max_fields, max_field_bytes) == vt::delimited::Next::Record) ...
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::delimited {

// A field as a span of the text: its characters, without the quotes around
// it; `doubled` when a quoted field holds "" (one '"' each).
struct Field {
    size_t start, length;
    bool doubled;
};

enum class Next { Record, End, Unsure };

class Splitter {
  public:
    // `sep` is one ASCII character other than '"', "\r" and "\n".
    Splitter(std::string_view text, char sep) : text_(text), sep_(sep) {}

    // The next record's fields into `fields` (cleared first). `End` after the
    // last record; `Unsure` (and the split stops) where the reader would
    // refuse the text, a record holds more than `max_fields` fields or a
    // field more than `max_field_bytes` bytes.
    Next next(std::vector<Field> &fields, size_t max_fields, size_t max_field_bytes);

  private:
    std::string_view text_;
    char sep_;
    size_t pos_ = 0;
    bool stopped_ = false;
};

// The field's text as `str.strip()` sees it: true when nothing but
// whitespace (Python's str.isspace characters) is left, also for "".
bool blank_field(std::string_view text, Field field);

// The cells of the records of one valid UTF-8 `text` (`ascii` when all of
// it is 7-bit) as strs. A field of a few bytes met again is often the str
// made for it before (strs cannot change, so equal cells may be one object).
class Cells {
  public:
    Cells(std::string_view text, bool ascii) : text_(text), ascii_(ascii) {}
    ~Cells();
    Cells(const Cells &) = delete;
    Cells &operator=(const Cells &) = delete;

    // A new list of `width` strs: the fields' texts, then `fill` for the missing ones.
    nb::list row(const std::vector<Field> &fields, size_t width, nb::handle fill);

  private:
    PyObject *cell(const Field &field);  // a new reference, or null with the error set
    PyObject *made(std::string_view bytes);

    static constexpr int kSlotBits = 12;
    struct Slot {
        uint64_t words[2] = {0, 0};  // the field's bytes, zero-padded
        uint8_t length = 0;
        PyObject *str = nullptr;  // held
    };
    std::string_view text_;
    bool ascii_;
    std::string storage_;
    std::vector<Slot> slots_;
};

}  // namespace vt::delimited
