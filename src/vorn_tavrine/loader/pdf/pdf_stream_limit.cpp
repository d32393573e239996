/*
 * Walks everything a PDF page draws on and raises a ValueError as soon as one stream decodes to
 * more than the limit. The three entry points differ only in where their pages come from; each
 * creates one `Walk` and feeds it page by page. `Walk` follows references, containers and stream
 * attributes with a stack of its own and sends each stream it has not seen through its chain of
 * filters, where the decoders return a `Decoded` with the size reached. What has been seen is
 * remembered across pages, so a shared font is measured once. A negative limit switches the check
 * off.
 */
#include "vorn_tavrine/loader/pdf/pdf_stream_limit.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/blocking.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"

namespace vt::loader::pdf::streams {
namespace {

// What one call to the inflater may give at most.
constexpr long long kInflateStep = 1 << 20;

namespace names {
const Name objid{"objid"}, genno{"genno"}, attrs{"attrs"}, data{"data"}, rawdata{"rawdata"}, decipher{"decipher"},
    get_filters{"get_filters"}, resolve{"resolve"}, contents{"contents"}, resources{"resources"}, items{"items"},
    decompress{"decompress"}, unconsumed_tail{"unconsumed_tail"}, eof{"eof"}, page_obj{"page_obj"}, pages{"pages"};
}  // namespace names

// A stage's output: its size, and its bytes when a later filter needs them.
struct Decoded {
    // Counts all output, also when no bytes are kept. `bytes` matches it only if the caller asked
    // to keep them and the size is within the limit, so the size must be checked before the bytes
    // are used.
    long long size = 0;
    std::string bytes;
    bool complete = true;  // false: the stage stopped where pdfminer fails or stops too
};

// Flate, as zlib inflates it, `step` bytes at a time; stops past `limit`.
// A corrupt stream ends where the inflater fails, as pdfminer's fallback
// for corrupt data ends there.
Decoded inflate(nb::handle input, long long limit, bool keep) {
    Decoded out;
    nb::object inflater = import_attr("zlib", "decompressobj")();
    nb::object zlib_error = import_attr("zlib", "error");
    nb::object pending = nb::borrow(input);
    for (;;) {
        nb::object chunk;
        try {
            // The second argument caps the output of this call, and the input not yet used is left
            // in `unconsumed_tail`. The size can therefore pass the limit by at most one step
            // before the loop stops.
            chunk = inflater.attr(names::decompress)(pending, kInflateStep);
        } catch (nb::python_error &e) {
            // Only zlib's own error counts as the end of corrupt data; anything else, such as
            // running out of memory, goes on to the caller. The size reached so far is still
            // returned.
            if (!e.matches(zlib_error)) throw;
            out.complete = false;
            return out;
        }
        const std::string_view piece = bytes_view(chunk);
        out.size += static_cast<long long>(piece.size());
        // Checked before the piece is appended, so the kept bytes stay within the limit.
        if (out.size > limit) return out;
        if (keep) out.bytes.append(piece);
        pending = inflater.attr(names::unconsumed_tail);
        // The stream is over at its end marker, whatever follows it, or when a call gives nothing
        // and no input is left. The second test ends the loop for truncated data, which has no end
        // marker. An empty tail alone is not enough, since the inflater may still hold output
        // back.
        if (truthy(inflater.attr(names::eof)) || (piece.empty() && length(pending) == 0)) return out;
    }
}

// LZW, as pdfminer's decoder reads it (9 to 12 bit codes, the table growing
// from the first clear code on, the end-of-data code passed over); stops
// past `limit`, at the end of the input and where pdfminer stops or fails.
Decoded lzw(std::string_view input, long long limit, bool keep) {
    // A table string is stored as its last byte plus the index of the entry before it. The cached
    // `length` lets the size be counted without building the string, and `first` is the byte a
    // following entry takes over.
    struct Entry {
        int32_t prefix;  // -1 for a single byte
        unsigned char last, first;
        uint32_t length;
    };
    Decoded out;
    std::vector<Entry> table;
    bool started = false;   // a clear code was read
    int32_t previous = -1;  // the entry of the previous output; -1: none yet
    int bits = 9;
    size_t position = 0;  // in bits
    std::string piece;
    // Adds the string of one code to the size, and builds it only if it is wanted and fits. The
    // chain runs from the last byte to the first, so the piece is filled from its end: for an
    // entry "AB" with prefix 65, B goes to index 1, then A to index 0.
    auto append = [&](int32_t code) {
        const Entry &entry = table[static_cast<size_t>(code)];
        out.size += entry.length;
        if (!keep || out.size > limit) return;
        piece.resize(entry.length);
        for (int32_t c = code, at = static_cast<int32_t>(entry.length); c >= 0;
             c = table[static_cast<size_t>(c)].prefix)
            piece[static_cast<size_t>(--at)] = static_cast<char>(table[static_cast<size_t>(c)].last);
        out.bytes.append(piece);
    };
    // Needs a whole code of the current width; fewer bits left at the end are padding and are
    // ignored.
    while (position + static_cast<size_t>(bits) <= input.size() * 8) {
        uint32_t code = 0;
        // Codes are packed with the highest bit first and may cross byte borders: a 9-bit code at
        // position 9 takes the last 7 bits of byte 1 and the first 2 of byte 2.
        for (int i = 0; i < bits; ++i, ++position)
            code = (code << 1) | ((static_cast<unsigned char>(input[position / 8]) >> (7 - position % 8)) & 1u);
        if (code == 256) {
            table.clear();
            for (int c = 0; c < 256; ++c)
                table.push_back({-1, static_cast<unsigned char>(c), static_cast<unsigned char>(c), 1});
            // Places for codes 256 and 257, which have no string, so that the first new entry gets
            // index 258.
            table.push_back({-1, 0, 0, 0});
            table.push_back({-1, 0, 0, 0});
            started = true;
            previous = -1;
            bits = 9;
            continue;
        }
        if (code == 257) continue;
        if (!started) {
            out.complete = false;  // pdfminer fails on it
            return out;
        }
        // The first code after a clear code must be a plain byte. It adds no entry, as there is no
        // earlier string to extend.
        if (previous < 0) {
            if (code >= table.size() || code >= 256) {
                out.complete = false;
                return out;
            }
            previous = static_cast<int32_t>(code);
            append(previous);
        } else {
            // `push_back` may move the table, which ends this reference. The new entry is put
            // together from `before` first, and `before` is not used afterwards.
            const Entry &before = table[static_cast<size_t>(previous)];
            if (code < table.size()) {
                const unsigned char first = table[code].first;
                table.push_back({previous, first, before.first, before.length + 1});
            } else if (code == table.size()) {
                table.push_back({previous, before.first, before.first, before.length + 1});
            } else {
                return out;  // corrupt data: pdfminer stops here
            }
            previous = static_cast<int32_t>(code);
            append(previous);
            const size_t size = table.size();
            // The width grows one entry early: with 511 entries the next code is read with 10
            // bits, although 511 would still fit in 9. Reading it with 9 would shift all codes
            // after it.
            if (size == 511)
                bits = 10;
            else if (size == 1023)
                bits = 11;
            else if (size == 2047)
                bits = 12;
        }
        if (out.size > limit) return out;
    }
    return out;
}

// RunLength, as pdfminer decodes it; stops past `limit`.
Decoded run_length(std::string_view input, long long limit, bool keep) {
    // A length byte below 128 is followed by that many bytes plus one to copy; one above 128 is
    // followed by a single byte to repeat. So 2 copies three bytes, 254 repeats the next byte
    // three times, and 128 ends the data. A run whose bytes are cut off adds nothing to the size
    // and marks the result incomplete.
    Decoded out;
    size_t at = 0;
    while (at < input.size()) {
        const unsigned char n = static_cast<unsigned char>(input[at++]);
        if (n == 128) return out;
        if (n < 128) {
            const size_t count = static_cast<size_t>(n) + 1;
            if (at + count > input.size()) {
                out.complete = false;
                return out;
            }
            out.size += static_cast<long long>(count);
            if (keep && out.size <= limit) out.bytes.append(input.substr(at, count));
            at += count;
        } else {
            if (at >= input.size()) {
                out.complete = false;
                return out;
            }
            const size_t count = 257 - static_cast<size_t>(n);
            out.size += static_cast<long long>(count);
            if (keep && out.size <= limit) out.bytes.append(count, input[at]);
            ++at;
        }
        if (out.size > limit) return out;
    }
    return out;
}

// `literals` names a tuple in `pdfminer.pdftypes` that holds a filter's full and short names, so
// both spellings match.
bool in(const char *literals, nb::handle filter) {
    return contains(import_attr("pdfminer.pdftypes", literals), filter);
}

// One object serves one document: object numbers are unique only within a file, so a `Walk` shared
// by two files would skip streams of the second.
class Walk {
  public:
    Walk(nb::handle source, long long limit) : source_(source), limit_(limit) {
        nb::object types = import("pdfminer.pdftypes");
        ref_type_ = types.attr("PDFObjRef");
        stream_type_ = types.attr("PDFStream");
        image_ = import_attr("pdfminer.psparser", "LIT")("Image");
    }

    void page(nb::handle page) {
        if (limit_ < 0) return;
        // An explicit stack in place of recursion, so deeply nested objects cannot use up the call
        // stack.
        std::vector<nb::object> stack;
        for (const Name *part : {&names::contents, &names::resources}) {
            nb::object value = attr_if_present(page, part->ptr());
            if (value.is_valid()) stack.push_back(value);
        }
        while (!stack.empty()) {
            // Moved out before the pop because `visit` pushes onto the same stack, which may move
            // its elements.
            nb::object value = std::move(stack.back());
            stack.pop_back();
            visit(value, stack);
        }
    }

  private:
    void visit(nb::handle value, std::vector<nb::object> &stack) {
        if (is_instance(value, ref_type_)) {
            nb::object id = value.attr(names::objid);
            // The number is recorded before the reference is resolved, so references that lead
            // back to each other end here. Lists and dictionaries need no such record, as a cycle
            // in a PDF has to pass through a reference.
            if (!seen_ids_.insert(as_long_long(id)).second) return;
            try {
                stack.push_back(value.attr(names::resolve)());
            } catch (nb::python_error &e) {
                if (!is_ordinary_error(e)) throw;  // a broken reference is the loader's to meet
            }
        } else if (is_dict(value)) {
            for (auto [key, item] : nb::borrow<nb::dict>(value)) {
                if (str_equals(key, "Parent")) continue;  // the page tree, not what the page draws on
                stack.push_back(nb::borrow(item));
            }
        } else if (is_list(value) || is_tuple(value)) {
            for (nb::handle item : value) stack.push_back(nb::borrow(item));
        } else if (is_instance(value, stream_type_)) {
            if (!seen_streams_.insert(value.ptr()).second) return;
            // Without this reference a stream could be freed and its address reused by another
            // one, which would then count as seen and go unmeasured.
            kept_.push_back(nb::borrow(value));
            nb::object attributes = value.attr(names::attrs);
            // The subtype may itself be a reference, hence `resolve1`. For an image the return
            // also leaves its attributes unvisited.
            nb::object subtype = import_attr("pdfminer.pdftypes", "resolve1")(get_item(attributes, "Subtype"));
            if (equal(subtype, image_)) return;
            measure(value);
            // A form XObject keeps its own resources in its attributes, so nested forms and their
            // fonts are reached from here.
            stack.push_back(attributes);
        }
    }

    // Runs the raw data through the filters in their order, the output of one being the input of
    // the next, and checks the size after each. A stream that pdfminer has already decoded is
    // judged by the length of its data alone.
    void measure(nb::handle stream) {
        nb::object decoded = stream.attr(names::data);
        if (!decoded.is_none()) return check(stream, static_cast<long long>(length(decoded)));
        nb::object input = stream.attr(names::rawdata);
        if (input.is_none()) return;
        nb::object filters;
        try {
            nb::object decipher = stream.attr(names::decipher);
            nb::object id = stream.attr(names::objid);
            // Decryption comes first, because the filters were applied before the data was
            // encrypted.
            if (truthy(decipher) && !id.is_none())
                input = decipher(id, stream.attr(names::genno), input, stream.attr(names::attrs));
            filters = to_list(stream.attr(names::get_filters)());
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            return;  // pdfminer meets the same failure when it decodes the stream
        }
        // Starts with the raw length, so a stream without filters, or with only pass-through ones,
        // still has a size for the last check.
        long long size = static_cast<long long>(length(input));
        const Py_ssize_t n = length(filters);
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object filter = item(item(filters, i), 0);
            // Only a stage with another one after it has to hand on bytes. For ASCII85 followed by
            // Flate, the first keeps its output and the second just counts.
            const bool keep = i + 1 < n;
            Decoded out;
            if (in("LITERALS_FLATE_DECODE", filter)) {
                out = inflate(input, limit_, keep);
            } else if (in("LITERALS_LZW_DECODE", filter)) {
                out = lzw(bytes_view(input), limit_, keep);
            } else if (in("LITERALS_RUNLENGTH_DECODE", filter)) {
                out = run_length(bytes_view(input), limit_, keep);
            } else if (in("LITERALS_ASCII85_DECODE", filter) || in("LITERALS_ASCIIHEX_DECODE", filter)) {
                // At most four bytes out of every byte in: decoded whole, as pdfminer does.
                const bool a85 = in("LITERALS_ASCII85_DECODE", filter);
                try {
                    nb::object whole = a85 ? import_attr("pdfminer.ascii85", "ascii85decode")(input)
                                           : import_attr("pdfminer.ascii85", "asciihexdecode")(input);
                    out.size = static_cast<long long>(length(whole));
                    if (keep) out.bytes = std::string(bytes_view(whole));
                } catch (nb::python_error &e) {
                    if (!is_ordinary_error(e)) throw;
                    return;
                }
            } else if (in("LITERALS_DCT_DECODE", filter) || in("LITERALS_JBIG2_DECODE", filter) ||
                       in("LITERALS_JPX_DECODE", filter)) {
                continue;  // pdfminer passes the data through
            } else {
                return;  // a filter pdfminer decodes as an image or refuses
            }
            size = out.size;
            // Must come before the output is used as input, since past the limit the kept bytes
            // are cut short.
            check(stream, size);
            if (!out.complete) return;
            if (keep) input = nb::bytes(out.bytes.data(), out.bytes.size());
        }
        check(stream, size);
    }

    void check(nb::handle stream, long long size) {
        // A stream of exactly the limit passes; one byte more is refused.
        if (size <= limit_) return;
        nb::object id = stream.attr(names::objid);
        const std::string which =
            id.is_none() ? std::string("a stream") : cat("a stream (object ", plain_text(id), ")");
        raise(PyExc_ValueError, cat("The PDF file ", quoted(source_), " holds ", which, " that decodes to more than ",
                                    std::to_string(limit_), " bytes (loader_utils.MAX_PDF_STREAM_SIZE)."));
    }

    // Borrowed, so the caller's object must outlive the walk. It is used only to name the file in
    // the error.
    nb::handle source_;
    long long limit_;
    nb::object ref_type_, stream_type_, image_;
    std::unordered_set<long long> seen_ids_;
    std::unordered_set<PyObject *> seen_streams_;
    std::vector<nb::object> kept_;  // keeps the streams of seen_streams_ alive
};

}  // namespace

void check_pages(nb::handle source, nb::handle pages) {
    Walk walk(source, max_pdf_stream_size());
    for (nb::handle page : pages) walk.page(page);
}

void check_plumber_document(nb::handle source, nb::handle document) {
    Walk walk(source, max_pdf_stream_size());
    // A pdfplumber page wraps the pdfminer page, which is the one that carries the contents and
    // resources.
    for (nb::handle page : document.attr(names::pages)) walk.page(page.attr(names::page_obj));
}

void check_file(nb::handle source) {
    const long long limit = max_pdf_stream_size();
    if (limit < 0) return;
    // A file that pdfminer cannot open or read is left to the loader, which
    // reports it as pdfminer does.
    nb::object opened, file, position;
    try {
        opened = import_attr("pdfminer.utils", "open_filename")(source, "rb");
        file = opened.attr("__enter__")();
        // Set only when the caller passed an open file object, which `open_filename` does not
        // close. For a path it stays invalid, and the file is simply closed.
        if (!truthy(opened.attr("closing"))) position = file.attr("tell")();
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return;
    }
    // Runs on each way out below, the refusal included, and puts the caller's file object back
    // where it was, so the loader that reads it next starts at the same place. Errors are
    // swallowed because an exception leaving a destructor would end the program. The handles are
    // borrowed from the three objects above, which are declared earlier and so live longer.
    struct Close {
        nb::handle opened, file, position;
        ~Close() {
            try {
                opened.attr("__exit__")(nb::none(), nb::none(), nb::none());
                if (position.is_valid()) file.attr("seek")(position);
            } catch (nb::python_error &) {}
        }
    } close{opened, file, position};
    Walk walk(source, limit);
    nb::object pages;
    try {
        pages = nb::iter(import_attr("pdfminer.pdfpage", "PDFPage").attr("get_pages")(file));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return;
    }
    for (;;) {
        nb::object page;
        try {
            // Pages are read one at a time, so a file that breaks at page 5 has had its first four
            // pages checked.
            page = next_blocking(pages);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            return;
        }
        if (!page.is_valid()) return;
        // Stays outside the `try` blocks: the refusal is an ordinary ValueError and would be
        // swallowed there like a reading failure.
        walk.page(page);
    }
}

}  // namespace vt::loader::pdf::streams
