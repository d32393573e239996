// `CharacterCountValidator`: fails a delimited-text or plain-text file holding
// more characters (UTF-8 code points) than a limit. The content is read in
// chunks of `CHUNK_SIZE_BYTES` through a strict incremental UTF-8 decoder,
// and reading stops at the chunk that passes the limit.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/validator/base_validator.hpp"

namespace vt::validator {
namespace {

// Counts the code points in a file's bytes without building decoded text and fails the file when
// the count passes the limit. The validate function rewinds the shared handle, checks the file
// type, has the instance count, and rewinds again. Counting feeds each chunk to a single
// Utf8Counter, which carries a sequence cut by a chunk's end over to the next chunk. Its finish
// call has to follow the last chunk, or a cut sequence at the end of the file would go unreported.
constexpr const char *kMessage =
    "Maximum character limit exceeded. Maximum allowed character length is "
    "{character_count_max_character_length} characters.";
// 131072 bytes. It becomes a class attribute that the counting loop reads through self, so a
// subclass or an instance can set another size.
constexpr long long kChunkSizeBytes = 128 * 1024;

// One UTF-8 sequence at the start of a byte range, judged as Python's strict
// decoder judges it: overlong forms, surrogates and code points past U+10FFFF
// are malformed.
struct Sequence {
    // An incomplete sequence is valid as far as it goes and becomes an error only if the input
    // ends there; the two invalid kinds are errors at once.
    enum Kind { complete, incomplete, invalid_start, invalid_continuation } kind;
    size_t length;  // complete: the sequence; invalid_continuation: the valid prefix
};

// Needs at least one available byte, because the lead byte is read without a check. The lead byte
// fixes the sequence's length and, for some leads, a narrower range for the second byte.
Sequence judge_sequence(const unsigned char *p, size_t available) {
    unsigned char lead = p[0];
    if (lead < 0x80) return {Sequence::complete, 1};
    size_t need;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // 0x80 to 0xBF can only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms
    // of ASCII characters.
    if (lead < 0xC2) return {Sequence::invalid_start, 1};
    if (lead < 0xE0) {
        need = 2;
    } else if (lead < 0xF0) {
        need = 3;
        // After E0, a second byte below A0 would encode a value under U+0800, which fits in two
        // bytes; after ED, one above 9F would encode a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead < 0xF5) {
        need = 4;
        // After F0, a second byte below 90 would be an overlong form of a value under U+10000;
        // after F4, one above 8F would pass U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {Sequence::invalid_start, 1};
    }
    for (size_t i = 1; i < need; ++i) {
        // The bound is tested before the byte is read. E2 82 with two bytes available gives
        // incomplete with length 2, while E2 41 gives invalid_continuation with length 1.
        if (i >= available) return {Sequence::incomplete, i};
        unsigned char c = p[i];
        bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) return {Sequence::invalid_continuation, i};
    }
    return {Sequence::complete, need};
}

// An incremental strict UTF-8 decoder that only counts: it holds back the
// bytes of a sequence that a chunk cuts and completes it with the next chunk,
// so such a character counts once, in the chunk that completes it. Errors are
// the UnicodeDecodeError that Python's incremental decoder raises, positions
// counted in the held-back bytes followed by the chunk.
class Utf8Counter {
  public:
    // Returns how many characters this chunk completes, not a running total; the caller adds them
    // up.
    long long feed(const unsigned char *data, size_t size) {
        // Taken before held_ changes, because fail needs the bytes that preceded this chunk to
        // build the error's object and positions.
        held_at_start_.assign(reinterpret_cast<const char *>(held_), held_size_);
        long long count = 0;
        size_t pos = 0;
        if (held_size_ > 0) {
            // Four bytes are enough: a sequence is at most four long and at most three of them are
            // ever held back.
            unsigned char joined[4];
            std::memcpy(joined, held_, held_size_);
            size_t taken = std::min<size_t>(4 - held_size_, size);
            std::memcpy(joined + held_size_, data, taken);
            Sequence s = judge_sequence(joined, held_size_ + taken);
            if (s.kind == Sequence::incomplete) {
                // Still incomplete means fewer than four bytes were joined, so the whole chunk was
                // taken and held_ has room for it. This happens with very short reads.
                std::memcpy(held_ + held_size_, data, size);
                held_size_ += size;
                return 0;
            }
            if (s.kind != Sequence::complete) fail(data, size, 0, s);
            // Skips only the bytes this chunk contributed. With E2 82 held and AC arriving, the
            // length is 3 and pos becomes 1. The held bytes alone were incomplete, so the
            // subtraction cannot go below zero.
            pos = s.length - held_size_;
            held_size_ = 0;
            count = 1;
        }
        while (pos < size) {
            const unsigned char lead = data[pos];
            if (lead < 0x80) {
                ++pos;
                ++count;
                // Eight ASCII bytes at a time, and thirty-two once a long run shows.
                while (pos + 8 <= size) {
                    // Copying into a word avoids an unaligned read. The mask tests the top bit of
                    // each byte, which is clear in ASCII, so the result does not depend on byte
                    // order.
                    uint64_t word;
                    std::memcpy(&word, data + pos, 8);
                    if (word & 0x8080808080808080ULL) break;
                    pos += 8;
                    count += 8;
                    // A block of 32 with a non-ASCII byte ends only this inner loop; the steps of
                    // eight and then the single-byte path approach that byte.
                    while (pos + 32 <= size) {
                        uint64_t words[4];
                        std::memcpy(words, data + pos, 32);
                        if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
                        pos += 32;
                        count += 32;
                    }
                }
                continue;
            }
            // The well-formed sequences inline; anything else is judged in full below.
            const size_t left = size - pos;
            // Failing an inline test is not yet an error: control falls through to judge_sequence,
            // which tells a sequence cut by the chunk's end from a malformed one.
            if (lead >= 0xC2 && lead <= 0xDF) {
                if (utf8_sequence_at<2>(data, pos, size, 0x80, 0xBF)) {
                    pos += 2;
                    ++count;
                    continue;
                }
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                if (utf8_sequence_at<3>(data, pos, size, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF)) {
                    pos += 3;
                    ++count;
                    continue;
                }
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                if (utf8_sequence_at<4>(data, pos, size, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF)) {
                    pos += 4;
                    ++count;
                    continue;
                }
            }
            Sequence s = judge_sequence(data + pos, left);
            if (s.kind == Sequence::complete) {
                pos += s.length;
                ++count;
            } else if (s.kind == Sequence::incomplete) {
                // An incomplete sequence reaches the end of the chunk and is at most three bytes
                // long, so it fits in held_ and nothing after it is left to scan.
                std::memcpy(held_, data + pos, left);
                held_size_ = left;
                break;
            } else {
                fail(data, size, pos, s);
            }
        }
        return count;
    }

    // The end of the input: held-back bytes are a cut sequence.
    long long finish() {
        // Returns zero or raises, so it never changes the total; it exists to reject input that
        // ends inside a sequence.
        if (held_size_ == 0) return 0;
        held_at_start_.clear();
        std::string held(reinterpret_cast<const char *>(held_), held_size_);
        raise_error(held, 0, held_size_, "unexpected end of data");
    }

  private:
    // Positions refer to the held bytes followed by the chunk: with one byte held, an error at
    // chunk position 5 starts at 6.
    [[noreturn]] void fail(const unsigned char *data, size_t size, size_t pos, const Sequence &s) {
        std::string object = held_at_start_;
        object.append(reinterpret_cast<const char *>(data), size);
        size_t start = pos + held_at_start_.size();
        // With bytes held, position 0 can only come from judging the joined sequence, whose first
        // byte is the first held byte, so the error starts at 0.
        if (pos == 0 && !held_at_start_.empty()) start = 0;
        const char *reason = s.kind == Sequence::invalid_start ? "invalid start byte" : "invalid continuation byte";
        raise_error(object, start, start + s.length, reason);
    }

    [[noreturn]] static void raise_error(const std::string &object, size_t start, size_t end, const char *reason) {
        PyObject *error =
            PyUnicodeDecodeError_Create("utf-8", object.data(), static_cast<Py_ssize_t>(object.size()),
                                        static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(end), reason);
        // A null result means that creating the exception failed with a Python error already set,
        // and that error is passed on instead.
        if (!error) throw nb::python_error();
        raise_instance(nb::steal(error));
    }

    unsigned char held_[4] = {};
    // Zero means that no sequence is pending; otherwise the first held_size_ bytes of held_ are a
    // valid but unfinished prefix.
    size_t held_size_ = 0;
    std::string held_at_start_;
};

nb::tuple count_characters(nb::handle self, nb::handle input) {
    nb::object file = input.attr("file");
    nb::object read = file.attr("read");
    nb::object chunk_size = self.attr("CHUNK_SIZE_BYTES");
    nb::object limit = self.attr("max_character_length");
    long long limit_value = as_long_long(limit);
    // Created for each count, so held bytes never carry over from one file to another.
    Utf8Counter counter;
    long long total = 0;
    for (;;) {
        nb::object chunk = read(chunk_size);
        Py_buffer view;
        if (PyObject_GetBuffer(chunk.ptr(), &view, PyBUF_SIMPLE) != 0) throw nb::python_error();
        size_t size = static_cast<size_t>(view.len);
        long long added = 0;
        try {
            if (size > 0) added = counter.feed(static_cast<const unsigned char *>(view.buf), size);
        } catch (...) {
            PyBuffer_Release(&view);
            throw;
        }
        PyBuffer_Release(&view);
        // An empty read marks the end of the file; the test comes after the release so that the
        // empty buffer is given back as well.
        if (size == 0) break;
        total += added;
        // Stops without calling finish, so the total covers only the chunks read so far. With a
        // limit of 10 and a first chunk of 131072 ASCII bytes, the result is (131072, True). The
        // whole chunk is decoded before this test, so a malformed byte anywhere in it raises
        // first.
        if (total > limit_value) return nb::make_tuple(total, true);
    }
    total += counter.finish();
    // The comparison is strict: a file with exactly the allowed number of characters passes.
    return nb::make_tuple(total, total > limit_value);
}

nb::object validate(nb::handle self, nb::handle input) {
    nb::object file = input.attr("file");
    // Validators share the handle and an earlier one may have moved it, while counting starts at
    // the current position.
    file.attr("seek")(0);
    nb::object extension = input.attr("extension");
    nb::object variants = import_attr("vorn_tavrine.loader.csv.pandas_loader", "CSV_VARIANTS");
    if (!contains(variants, extension) && !str_equals(extension, "txt"))
        raise(PyExc_NotImplementedError,
              cat("Character length validation is not supported for file type: ", plain_text(extension)));
    // Called through the instance, so an override of the counting step takes effect; the result is
    // read as a pair of total and flag.
    nb::object counted = self.attr("_count_characters")(input);
    nb::object total = item(counted, 0);
    bool exceeded = truthy(item(counted, 1));
    file.attr("seek")(0);
    // For a failed file the reported count is where reading stopped, which may be less than the
    // file's full count.
    return limit_result(self, !exceeded, kMessage, "character_count_input_character_count", total,
                        "character_count_max_character_length", self.attr("max_character_length"));
}

// BaseValidator has to be bound before the builder reads it as the base. The class must also offer
// _validate_input, because init_limited calls it by name on the instance.
void init(nb::module_ &m) {
    bind_names(m, "vorn_tavrine.validator.base_validator", {"BaseValidator"});
    bind_names(m, "vorn_tavrine.validator.model.validator_input", {"ValidatorInput"});
    bind_names(m, "vorn_tavrine.validator.model.validator_result", {"ValidatorResult"});
    ClassBuilder(m, "CharacterCountValidator")
        .base(m.attr("BaseValidator"))
        .doc(
            "Fails a delimited-text (`CSV_VARIANTS`) or \"txt\" file holding more than `max_character_length`\n"
            "characters (UTF-8 code points, strictly decoded); other file types raise NotImplementedError unless\n"
            "`applicable_extensions` skips them. Reading stops at the chunk that passes the limit.")
        .attr("CHUNK_SIZE_BYTES", nb::int_(kChunkSizeBytes))
        .def(
            "__init__",
            [](nb::handle self, nb::handle limit, nb::handle stop_on_failure, nb::handle applicable_extensions) {
                init_limited(self, "max_character_length", limit, stop_on_failure, applicable_extensions);
            },
            nb::arg("max_character_length") = 500000, nb::arg("stop_on_failure") = false,
            nb::arg("applicable_extensions").none() = nb::none(),
            nb::sig("def __init__(self, max_character_length: int = 500000, stop_on_failure: bool = False, "
                    "applicable_extensions: list[str] | None = None) -> None"),
            "Raises ValueError when `max_character_length` is not greater than 0.")
        .def("_validate", &validate, nb::arg("file_validation_input"),
             nb::sig("def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult"),
             "Counts the characters of the input from offset 0 and leaves the handle at offset 0.")
        .def("_count_characters", &count_characters, nb::arg("file_validation_input"),
             nb::sig("def _count_characters(self, file_validation_input: ValidatorInput) -> tuple[int, bool]"),
             "(characters counted, whether the limit was passed), reading from the handle's position in chunks of\n"
             "`CHUNK_SIZE_BYTES`; malformed or cut UTF-8 before the limit raises UnicodeDecodeError.")
        .def(
            "_validate_input",
            [](nb::handle, nb::handle limit) { check_positive_limit(limit, "max_character_length"); },
            nb::arg("max_character_length").none(),
            nb::sig("def _validate_input(self, max_character_length: int) -> None"),
            "Raises ValueError \"max_character_length must be greater than 0\" for a limit of 0 or less.")
        .build();
}

}  // namespace
}  // namespace vt::validator

VT_MODULE("vorn_tavrine.validator.character_count_validator", vt::validator::init);
