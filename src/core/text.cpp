#include "core/text.hpp"

#include <algorithm>

namespace vt {
namespace {

// A bound of the code points of s[0:n] that needs the storage kind the
// largest of them needs: their bits together (the kinds part at powers of two,
// 0x80, 0x100 and 0x10000), within the largest code point. The scan stops
// once the text's own kind is reached.
template <typename Char>
Py_UCS4 widest(const Char *s, size_t n) {
    constexpr Py_UCS4 top = sizeof(Char) == 1 ? 0x80 : sizeof(Char) == 2 ? 0x100 : 0x10000;
    Py_UCS4 bits = 0;
    for (size_t i = 0; i < n;) {
        const size_t stop = std::min(n, i + 4096);
        Char any = 0;
        for (; i < stop; ++i) any |= s[i];
        bits |= any;
        if (bits >= top) break;
    }
    return std::min<Py_UCS4>(bits, 0x10FFFF);
}

Py_UCS4 widest_of(PyObject *text, Py_ssize_t start, Py_ssize_t end) {
    if (PyUnicode_IS_ASCII(text)) return 0x7F;
    const size_t n = static_cast<size_t>(end - start);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return widest(PyUnicode_1BYTE_DATA(text) + start, n);
        case PyUnicode_2BYTE_KIND: return widest(PyUnicode_2BYTE_DATA(text) + start, n);
        default: return widest(PyUnicode_4BYTE_DATA(text) + start, n);
    }
}

}  // namespace

nb::str framed_substring(nb::handle head, nb::handle text, Py_ssize_t start, Py_ssize_t end, nb::handle tail) {
    PyObject *h = head.ptr(), *t = text.ptr(), *z = tail.ptr();
    const Py_ssize_t head_size = PyUnicode_GET_LENGTH(h), tail_size = PyUnicode_GET_LENGTH(z);
    // A str of another kind holds a code point that needs that kind.
    const Py_UCS4 most = std::max({PyUnicode_MAX_CHAR_VALUE(h), PyUnicode_MAX_CHAR_VALUE(z), widest_of(t, start, end)});
    return new_text(static_cast<size_t>(head_size + (end - start) + tail_size), most, [&](auto *to) {
        to = copy_chars(to, PyUnicode_DATA(h), PyUnicode_KIND(h), 0, static_cast<size_t>(head_size));
        to = copy_chars(to, PyUnicode_DATA(t), PyUnicode_KIND(t), static_cast<size_t>(start),
                        static_cast<size_t>(end - start));
        copy_chars(to, PyUnicode_DATA(z), PyUnicode_KIND(z), 0, static_cast<size_t>(tail_size));
    });
}

}  // namespace vt
