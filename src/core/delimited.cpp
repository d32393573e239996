#include "core/delimited.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "core/text.hpp"

namespace vt::delimited {
namespace {

bool line_break(char c) { return c == '\r' || c == '\n'; }

// Past the line break at `at`: "\r\n" is one break, as the file's lines split.
size_t after_break(std::string_view text, size_t at) {
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

// The field's characters, each "" of a quoted field made one '"'.
std::string_view field_bytes(std::string_view text, const Field &f, std::string &storage) {
    std::string_view raw = text.substr(f.start, f.length);
    if (!f.doubled) return raw;
    storage.clear();
    storage.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        storage.push_back(raw[i]);
        if (raw[i] == '"') ++i;  // the second quote of the pair
    }
    return storage;
}

PyObject *new_str(std::string_view bytes, bool ascii) {
    if (bytes.empty()) return PyUnicode_New(0, 0);                         // the interpreter's own empty string
    if (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) < 0x80)  // and its own one-character strings
        return PyUnicode_FromOrdinal(static_cast<unsigned char>(bytes[0]));
    if (bytes.size() == 1)  // a lone byte past ASCII: the decoder's error
        return PyUnicode_DecodeUTF8(bytes.data(), 1, "strict");
    if (!ascii) {  // a text beyond ASCII: this field may still be ASCII
        unsigned char high = 0;
        for (char c : bytes) high |= static_cast<unsigned char>(c);
        if (high & 0x80) return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    }
    PyObject *s = PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127);
    if (s) std::memcpy(PyUnicode_DATA(s), bytes.data(), bytes.size());
    return s;
}

}  // namespace

Next Splitter::next(std::vector<Field> &fields, size_t max_fields, size_t max_field_bytes) {
    fields.clear();
    const std::string_view t = text_;
    const size_t n = t.size();
    const char sep = sep_;
    if (stopped_) return Next::Unsure;
    size_t at = pos_;
    if (at >= n) return Next::End;
    const auto unsure = [&] {
        stopped_ = true;
        return Next::Unsure;
    };
    if (line_break(t[at])) {  // a line of nothing but its break: a record of no fields
        pos_ = after_break(t, at);
        return Next::Record;
    }
    for (;;) {
        if (fields.size() == max_fields) return unsure();
        size_t start, end;
        bool doubled = false;
        if (at < n && t[at] == '"') {
            start = ++at;
            for (;;) {
                const void *quote = std::memchr(t.data() + at, '"', n - at);
                if (!quote) return unsure();  // the reader's "unexpected end of data"
                const size_t q = static_cast<size_t>(static_cast<const char *>(quote) - t.data());
                if (q + 1 < n && t[q + 1] == '"') {
                    doubled = true;
                    at = q + 2;
                    continue;
                }
                end = q;
                at = q + 1;
                break;
            }
        } else {
            start = at;
            while (at < n && t[at] != sep && !line_break(t[at])) ++at;
            end = at;
        }
        // Either field ends at the separator, a line break or the end of the text; a plain field can end
        // nowhere else, a quoted one may be followed by anything.
        if (end - start > max_field_bytes) return unsure();
        fields.push_back({start, end - start, doubled});
        if (at >= n) {
            pos_ = at;
            return Next::Record;
        }
        if (t[at] == sep) {
            ++at;
            continue;
        }
        if (!line_break(t[at])) return unsure();  // the reader's "',' expected after '\"'"
        pos_ = after_break(t, at);
        return Next::Record;
    }
}

bool blank_field(std::string_view text, Field field) {
    // A quote of the field is no whitespace, so its raw characters answer as well.
    const std::string_view raw = text.substr(field.start, field.length);
    for (size_t i = 0, length = 0; i < raw.size(); i += length) {
        const Py_UCS4 c = utf8_code_point(raw, i, length);  // the test is a macro that reads its argument twice
        if (!Py_UNICODE_ISSPACE(c)) return false;
    }
    return true;
}

Cells::~Cells() {
    for (const Slot &slot : slots_) Py_XDECREF(slot.str);
}

PyObject *Cells::made(std::string_view bytes) {
    const size_t n = bytes.size();
    if (n < 2 || n > 16) return new_str(bytes, ascii_);
    // A field of up to sixteen bytes is two words; its slot holds the str of the latest such field met there.
    uint64_t words[2] = {0, 0};
    if (bytes.data() + 16 <= text_.data() + text_.size()) {
        // Sixteen bytes of the text at once, those past the field cleared (a load of fixed size is no call).
        std::memcpy(words, bytes.data(), 16);
        const auto low = [](size_t k) { return k >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * k)) - 1; };
        words[0] &= low(n);
        words[1] &= n > 8 ? low(n - 8) : 0;
    } else {
        std::memcpy(words, bytes.data(), n);
    }
    if (slots_.empty()) slots_.resize(size_t(1) << kSlotBits);
    const uint64_t mixed = (words[0] ^ (words[1] * 0xc2b2ae3d27d4eb4fULL) ^ n) * 0x9e3779b97f4a7c15ULL;
    Slot &slot = slots_[mixed >> (64 - kSlotBits)];
    if (slot.str && slot.words[0] == words[0] && slot.words[1] == words[1] && slot.length == n) {
        Py_INCREF(slot.str);
        return slot.str;
    }
    PyObject *s = new_str(bytes, ascii_);
    if (!s) return nullptr;
    Py_INCREF(s);
    Py_XDECREF(slot.str);
    slot = {{words[0], words[1]}, static_cast<uint8_t>(n), s};
    return s;
}

PyObject *Cells::cell(const Field &field) {
    // A field with a doubled quote is read out of its own copy: only fields of the text itself are kept.
    if (field.doubled) return new_str(field_bytes(text_, field, storage_), ascii_);
    return made(text_.substr(field.start, field.length));
}

nb::list Cells::row(const std::vector<Field> &fields, size_t width, nb::handle fill) {
    PyObject *list = PyList_New(static_cast<Py_ssize_t>(width));
    if (!list) throw nb::python_error();
    nb::list result = nb::steal<nb::list>(list);
    const size_t given = fields.size() < width ? fields.size() : width;
    for (size_t i = 0; i < given; ++i) {
        PyObject *cell = this->cell(fields[i]);
        if (!cell) throw nb::python_error();
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), cell);
    }
    for (size_t i = given; i < width; ++i) {
        Py_INCREF(fill.ptr());
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), fill.ptr());
    }
    return result;
}

}  // namespace vt::delimited
