// Code-point access to a str, for module code that scans text character by
// character (extensions, sentence ends, identifiers), and the strict UTF-8
// check and decoding of raw bytes. Every function on a str takes a str (the
// caller has checked it); indexes are code-point indexes, as Python's own.
//
//     vt::StrChars chars(text);
//     for (Py_ssize_t i = 0; i < chars.size(); ++i) if (chars[i] == '.') ...
//     Py_ssize_t slash = vt::str_rfind(text, '/');
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// The code points of a str, read in place (valid while the str lives).
class StrChars {
  public:
    explicit StrChars(nb::handle text)
        : kind_(PyUnicode_KIND(text.ptr())),
          data_(PyUnicode_DATA(text.ptr())),
          size_(PyUnicode_GET_LENGTH(text.ptr())) {}
    Py_ssize_t size() const { return size_; }
    // `ord(text[i])` for 0 <= i < size().
    Py_UCS4 operator[](Py_ssize_t i) const { return PyUnicode_READ(kind_, data_, i); }

  private:
    int kind_;
    const void *data_;
    Py_ssize_t size_;
};

// `text.find(ch, start, end)` and `text.rfind(ch, start, end)` for one code
// point: its first (last) index in text[start:end], or -1.
inline Py_ssize_t str_find(nb::handle text, Py_UCS4 ch, Py_ssize_t start = 0, Py_ssize_t end = PY_SSIZE_T_MAX) {
    Py_ssize_t at = PyUnicode_FindChar(text.ptr(), ch, start, end, 1);
    if (at == -2) throw nb::python_error();
    return at;
}
inline Py_ssize_t str_rfind(nb::handle text, Py_UCS4 ch, Py_ssize_t start = 0, Py_ssize_t end = PY_SSIZE_T_MAX) {
    Py_ssize_t at = PyUnicode_FindChar(text.ptr(), ch, start, end, -1);
    if (at == -2) throw nb::python_error();
    return at;
}

// `text[start:end]` of a str, for 0 <= start <= end <= len(text).
inline nb::str substring(nb::handle text, Py_ssize_t start, Py_ssize_t end) {
    PyObject *r = PyUnicode_Substring(text.ptr(), start, end);
    if (!r) throw nb::python_error();
    return nb::steal<nb::str>(r);
}

// A new str of `size` code points, none past `widest`, written by
// `fill(data)` with `data` the str's characters in its storage kind
// (Py_UCS1, Py_UCS2 or Py_UCS4 pointer); every character must be written.
template <typename Fill>
nb::str new_text(size_t size, Py_UCS4 widest, Fill &&fill) {
    PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(size), widest);
    if (!text) throw nb::python_error();
    nb::str result = nb::steal<nb::str>(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: fill(PyUnicode_1BYTE_DATA(text)); break;
        case PyUnicode_2BYTE_KIND: fill(PyUnicode_2BYTE_DATA(text)); break;
        default: fill(PyUnicode_4BYTE_DATA(text)); break;
    }
    return result;
}

// Copies `n` characters from `start` of `from`, a str's data of storage kind
// `kind`, to `to`, whose kind holds every one of them; returns the end of
// what it wrote.
template <typename To>
To *copy_chars(To *to, const void *from, int kind, size_t start, size_t n) {
    switch (kind) {
        case PyUnicode_1BYTE_KIND: return std::copy_n(static_cast<const Py_UCS1 *>(from) + start, n, to);
        case PyUnicode_2BYTE_KIND: return std::copy_n(static_cast<const Py_UCS2 *>(from) + start, n, to);
        default: return std::copy_n(static_cast<const Py_UCS4 *>(from) + start, n, to);
    }
}

// `head + text[start:end] + tail` for str head, text and tail, made at once
// (0 <= start <= end <= len(text)).
nb::str framed_substring(nb::handle head, nb::handle text, Py_ssize_t start, Py_ssize_t end, nb::handle tail);

// `text.find(needle, start, end)` for a str needle: its first index in
// text[start:end], or -1.
inline Py_ssize_t str_find(nb::handle text, nb::handle needle, Py_ssize_t start = 0, Py_ssize_t end = PY_SSIZE_T_MAX) {
    Py_ssize_t at = PyUnicode_Find(text.ptr(), needle.ptr(), start, end, 1);
    if (at == -2) throw nb::python_error();
    return at;
}

// `text.count(needle)`.
inline Py_ssize_t str_count(nb::handle text, nb::handle needle) {
    Py_ssize_t n = PyUnicode_Count(text.ptr(), needle.ptr(), 0, PY_SSIZE_T_MAX);
    if (n < 0) throw nb::python_error();
    return n;
}

// `text.startswith(part)` (`at_start`) or `text.endswith(part)`.
inline bool str_tailmatch(nb::handle text, nb::handle part, bool at_start) {
    Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), part.ptr(), 0, PY_SSIZE_T_MAX, at_start ? -1 : 1);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// `text.split(sep)` and `sep.join(parts)` over str (no UTF-8 round trip).
inline nb::list str_split(nb::handle text, nb::handle sep) {
    PyObject *r = PyUnicode_Split(text.ptr(), sep.ptr(), -1);
    if (!r) throw nb::python_error();
    return nb::steal<nb::list>(r);
}
inline nb::str str_join(nb::handle sep, nb::handle parts) {
    PyObject *r = PyUnicode_Join(sep.ptr(), parts.ptr());
    if (!r) throw nb::python_error();
    return nb::steal<nb::str>(r);
}

// A str from strict UTF-8 bytes: Python's UnicodeDecodeError for bytes that
// are not (`bytes.decode("utf-8")`).
inline nb::str decode_utf8(std::string_view bytes) {
    PyObject *r = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (!r) throw nb::python_error();
    return nb::steal<nb::str>(r);
}

// Appends the code points of a str to `out`.
inline void append_code_points(std::u32string &out, nb::handle text) {
    const StrChars chars(text);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(chars.size()));
    for (Py_ssize_t i = 0; i < chars.size(); ++i) out[at + static_cast<size_t>(i)] = chars[i];
}
// The code points of a str as UTF-32 (for matching that works on whole
// characters), and the str they make.
inline std::u32string code_points(nb::handle text) {
    std::u32string out;
    append_code_points(out, text);
    return out;
}
// Whether a code point is white space as `str.isspace` and `str.strip` take it.
inline bool is_space(char32_t c) { return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c)); }
// Whether a byte of UTF-8 is an ASCII character `is_space` takes: the blank,
// \t to \r and the separators \x1c to \x1f. A byte past ASCII is part of a
// longer character and is not.
constexpr bool is_ascii_space(unsigned char b) {
    return b == ' ' || (b >= '\t' && b <= '\r') || (b >= 0x1c && b <= 0x1f);
}
// The bounds of `chars[begin:end].strip()`: `begin` and `end` moved past the
// white space at both ends (`chars` is a `StrChars` or a UTF-32 string).
template <class Chars, class Index>
inline void strip_bounds(const Chars &chars, Index &begin, Index &end) {
    while (begin < end && is_space(chars[begin])) ++begin;
    while (end > begin && is_space(chars[end - 1])) --end;
}
// `text.strip()` in place: the white space at both ends removed.
inline void strip_code_points(std::u32string &text) {
    size_t start = 0, end = text.size();
    strip_bounds(text, start, end);
    text.erase(end);
    text.erase(0, start);
}
inline nb::str from_code_points(std::u32string_view text) {
    PyObject *r = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), Py_ssize_t(text.size()));
    if (!r) throw nb::python_error();
    return nb::steal<nb::str>(r);
}

// The code point of the valid UTF-8 sequence at byte `i` of `text`, and in
// `length` its length in bytes.
inline uint32_t utf8_code_point(std::string_view text, size_t i, size_t &length) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
    const uint32_t c = b(0);
    if (c < 0x80) return length = 1, c;
    if (c < 0xE0) return length = 2, ((c & 0x1F) << 6) | (b(1) & 0x3F);
    if (c < 0xF0) return length = 3, ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return length = 4, ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// Writes the UTF-8 sequence of code point `c` (no surrogate) at `p`; returns
// the end of what it wrote (one to four bytes).
inline unsigned char *put_utf8(unsigned char *p, uint32_t c) {
    if (c < 0x80) {
        *p++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    return p;
}

// Whether a byte of UTF-8 continues a character (is not its first byte).
constexpr bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
constexpr bool is_utf8_continuation(char c) { return is_utf8_continuation(static_cast<unsigned char>(c)); }

// Whether the `length`-byte UTF-8 sequence at byte `i` of `s` ends by byte
// `n`, its second byte in [low, high] and any further bytes continuation
// bytes.
template <size_t length>
inline bool utf8_sequence_at(const unsigned char *s, size_t i, size_t n, unsigned char low, unsigned char high) {
    if (i + length > n || static_cast<unsigned char>(s[i + 1] - low) > high - low) return false;
    for (size_t k = 2; k < length; ++k)
        if (!is_utf8_continuation(s[i + k])) return false;
    return true;
}

// Whether `text` is strict UTF-8 as Python's decoder takes it (no overlong
// forms, no surrogates, nothing past U+10FFFF); when `ascii` is given, it
// tells whether the text is all 7-bit. Plain ASCII is taken eight bytes at a
// time.
inline bool valid_utf8(std::string_view text, bool *ascii = nullptr) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    bool all_ascii = true;
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (!(word & 0x8080808080808080ULL)) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        all_ascii = false;
        // The second byte's range rules out the overlong forms (after 0xE0
        // and 0xF0), the surrogates (after 0xED) and what lies past U+10FFFF
        // (after 0xF4).
        if (c < 0xC2) return false;
        if (c < 0xE0) {
            if (!utf8_sequence_at<2>(s, i, n, 0x80, 0xBF)) return false;
            i += 2;
        } else if (c < 0xF0) {
            if (!utf8_sequence_at<3>(s, i, n, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF)) return false;
            i += 3;
        } else if (c < 0xF5) {
            if (!utf8_sequence_at<4>(s, i, n, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    if (ascii) *ascii = all_ascii;
    return true;
}

}  // namespace vt
