#include "core/digest.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/step.hpp"
#include "core/text.hpp"

namespace vt::digest {
namespace {

const Name update_name{"update"}, hexdigest_name{"hexdigest"}, encode_name{"encode"};

// hashlib's own SHA-256 constructor: its hash objects read the buffer they
// are given during `update` and keep no reference to it.
bool own_sha256(nb::handle sha256) {
    static const LibraryFunction own{"_hashlib", "openssl_sha256"};
    return own.is_own(sha256);
}

// `hash.update(view)` over bytes that live through the call.
void feed(nb::handle update, const void *data, size_t size) {
    PyObject *view = PyMemoryView_FromMemory(static_cast<char *>(const_cast<void *>(data)),
                                             static_cast<Py_ssize_t>(size), PyBUF_READ);
    if (!view) throw nb::python_error();
    nb::object held = nb::steal(view);
    update(held);
}

// Whether the eight code points at `s` are ASCII.
template <typename Char>
inline bool ascii_run(const Char *s) {
    constexpr uint64_t high = sizeof(Char) == 1   ? 0x8080808080808080ull
                              : sizeof(Char) == 2 ? 0xFF80FF80FF80FF80ull
                                                  : 0xFFFFFF80FFFFFF80ull;
    uint64_t words[sizeof(Char)];
    std::memcpy(words, s, sizeof words);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return (any & high) == 0;
}

// Writes `n` ASCII code points as bytes.
template <typename Char>
inline unsigned char *narrow(unsigned char *__restrict to, const Char *__restrict from, size_t n) {
    if constexpr (sizeof(Char) == 1) {
        std::memcpy(to, from, n);
    } else {
        for (size_t k = 0; k < n; ++k) to[k] = static_cast<unsigned char>(from[k]);
    }
    return to + n;
}

// Encodes the code points to UTF-8 into `block`, passing each full block on;
// false at a lone surrogate (the hash is then left unfinished).
template <typename Char>
bool encode(const Char *s, size_t n, std::vector<unsigned char> &block, nb::handle update) {
    unsigned char *const begin = block.data();
    size_t i = 0;
    while (i < n) {
        // Code points that surely fit in the block, four bytes at most each.
        const size_t stop = std::min(n, i + block.size() / 4);
        unsigned char *p = begin;
        while (i < stop) {
            // A run of ASCII, found eight code points at a time, written at once.
            const size_t run = i;
            while (i + 8 <= stop && ascii_run(s + i)) i += 8;
            if (i != run) {
                p = narrow(p, s + run, i - run);
                continue;
            }
            const Py_UCS4 c = s[i++];
            if (c >= 0xD800 && c <= 0xDFFF) return false;
            p = put_utf8(p, c);
        }
        feed(update, begin, static_cast<size_t>(p - begin));
    }
    return true;
}

}  // namespace

nb::object sha256_hexdigest(nb::handle sha256, nb::handle text) {
    PyObject *s = text.ptr();
    if (own_sha256(sha256) && PyUnicode_CheckExact(s)) {
        const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(s));
        nb::object hash = sha256();
        nb::object update = hash.attr(update_name);
        bool done = true;
        if (PyUnicode_IS_ASCII(s)) {
            feed(update, PyUnicode_DATA(s), n);
        } else {
            // Four bytes at most per code point, a block of up to 256 KiB at a time.
            std::vector<unsigned char> block(std::min<size_t>(size_t(1) << 18, 4 * std::max<size_t>(n, 1)));
            switch (PyUnicode_KIND(s)) {
                case PyUnicode_1BYTE_KIND: done = encode(PyUnicode_1BYTE_DATA(s), n, block, update); break;
                case PyUnicode_2BYTE_KIND: done = encode(PyUnicode_2BYTE_DATA(s), n, block, update); break;
                default: done = encode(PyUnicode_4BYTE_DATA(s), n, block, update); break;
            }
        }
        if (done) return hash.attr(hexdigest_name)();
    }
    return sha256(text.attr(encode_name)()).attr(hexdigest_name)();
}

}  // namespace vt::digest
