#include "core/text_splitter.hpp"

#include <vector>

#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/step.hpp"
#include "core/text.hpp"

namespace vt::text_splitter {
namespace {

// The library's definitions that `split_text` runs through; the cut here
// stands in for them only while the splitter's are still these, told by
// their definitions: a method or function a host put in place, before or
// after the first cut, is not the library's.
const LibraryFunction own_split_text{"langchain_text_splitters", "RecursiveCharacterTextSplitter.split_text"},
    own_recursive{"langchain_text_splitters", "RecursiveCharacterTextSplitter._split_text"},
    own_merge{"langchain_text_splitters", "TextSplitter._merge_splits"},
    own_join{"langchain_text_splitters", "TextSplitter._join_docs"},
    own_cut{"langchain_text_splitters", "_split_text_with_regex"};

namespace names {
const Name separators{"_separators"}, is_regex{"_is_separator_regex"}, keep{"_keep_separator"},
    length{"_length_function"}, strip{"_strip_whitespace"}, chunk_size{"_chunk_size"}, overlap{"_chunk_overlap"},
    cut{"_split_text_with_regex"}, logger{"logger"}, warning{"warning"}, split_text{"split_text"},
    recursive{"_split_text"}, merge{"_merge_splits"}, join{"_join_docs"};
}  // namespace names

struct Library {
    nb::object splitter_class, character_module, len;
};

const Library &library() {
    static constinit const LazyValue<Library> lib;
    return lib.get([] {
        nb::object splitter_class = import_attr("langchain_text_splitters", "RecursiveCharacterTextSplitter");
        nb::object character = import("langchain_text_splitters.character");
        return Library{splitter_class, character, builtin("len")};
    });
}

// Whether `splitter.<name>` is the library's own method bound to the splitter
// (not one set on the instance, nor one a host put on the class).
bool own_method(nb::handle splitter, const Name &name, const LibraryFunction &own) {
    nb::object bound = attr_if_present(splitter, name.ptr());
    if (!bound.is_valid() || !PyMethod_Check(bound.ptr()) || PyMethod_GET_SELF(bound.ptr()) != splitter.ptr())
        return false;
    return own.is_own(PyMethod_GET_FUNCTION(bound.ptr()));
}

// A part of the text: [start, end).
struct Cut {
    Py_ssize_t start, end;
    Py_ssize_t length() const { return end - start; }
};

class Splitter {
  public:
    Splitter(nb::handle text, std::vector<nb::handle> separators, long long size, long long overlap)
        : text_(text), chars_(text), separators_(std::move(separators)), size_(size), overlap_(overlap) {}

    // `_split_text(text, separators)`: the places of the pieces of the whole text.
    std::vector<Piece> split() {
        split(Cut{0, chars_.size()}, 0);
        return std::move(pieces_);
    }

  private:
    // The cuts of `part` before every separator, as the library makes them:
    // the text up to the first separator (left out when empty), then each
    // separator with the text up to the next one; the empty separator cuts
    // every code point.
    std::vector<Cut> cut(Cut part, nb::handle separator) const {
        std::vector<Cut> cuts;
        const Py_ssize_t step = str_length(separator);
        if (step == 0) {
            for (Py_ssize_t i = part.start; i < part.end; ++i) cuts.push_back({i, i + 1});
            return cuts;
        }
        Py_ssize_t begin = part.start;
        for (Py_ssize_t at = str_find(text_, separator, part.start, part.end); at >= 0;
             at = str_find(text_, separator, at + step, part.end)) {
            if (at > begin) cuts.push_back({begin, at});
            begin = at;
        }
        if (part.end > begin) cuts.push_back({begin, part.end});
        return cuts;
    }

    // `_split_text` of `part` with the separators from `first` on: the first
    // that occurs in it (or the empty one, or else the last) cuts it; cuts
    // shorter than the chunk size are packed together, a longer one is cut
    // again with the separators after the one that cut it, or, when there
    // are none, is a piece as it stands.
    void split(Cut part, size_t first) {
        size_t chosen = separators_.size() - 1, next = separators_.size();
        for (size_t i = first; i < separators_.size(); ++i) {
            if (str_length(separators_[i]) == 0) {
                chosen = i;
                break;
            }
            if (str_find(text_, separators_[i], part.start, part.end) >= 0) {
                chosen = i;
                next = i + 1;
                break;
            }
        }
        std::vector<Cut> short_cuts;
        for (const Cut &c : cut(part, separators_[chosen])) {
            if (c.length() < size_) {
                short_cuts.push_back(c);
                continue;
            }
            if (!short_cuts.empty()) {
                merge(short_cuts);
                short_cuts.clear();
            }
            if (next < separators_.size())
                split(c, next);
            else
                pieces_.push_back({c.start, c.end});
        }
        if (!short_cuts.empty()) merge(short_cuts);
    }

    // `_merge_splits` with the empty joint (the separator is kept in the cuts).
    // The pieces in hand are always consecutive cuts: a window [first, last).
    void merge(const std::vector<Cut> &cuts) {
        size_t first = 0, last = 0;
        long long total = 0;
        for (const Cut &d : cuts) {
            const long long length = d.length();
            if (total + length > size_) {
                if (total > size_) warn(total);
                if (last > first) {
                    join(cuts, first, last);
                    while (total > overlap_ || (total + length > size_ && total > 0)) {
                        total -= cuts[first].length();
                        ++first;
                    }
                }
            }
            ++last;
            total += length;
        }
        join(cuts, first, last);
    }

    // `_join_docs`: the joined cuts trimmed of white space, left out when nothing remains.
    void join(const std::vector<Cut> &cuts, size_t first, size_t last) {
        if (first == last) return;
        Py_ssize_t start = cuts[first].start, end = cuts[last - 1].end;
        strip_bounds(chars_, start, end);
        if (start < end) pieces_.push_back({start, end});
    }

    // The library's warning for a piece past the chunk size, on its own logger.
    void warn(long long total) const {
        nb::object logger = import("langchain_text_splitters.base").attr(names::logger);
        logger.attr(names::warning)("Created a chunk of size %d, which is longer than the specified %d",
                                    nb::int_(total), nb::int_(size_));
    }

    nb::handle text_;
    StrChars chars_;
    std::vector<nb::handle> separators_;
    long long size_, overlap_;
    std::vector<Piece> pieces_;
};

// The cut of `text` by `splitter` when the splitter is set up as the library
// cut is made here (`any_separators`: a list of literal separators, else one
// non-empty separator).
std::optional<Split> cut_text(nb::handle splitter, nb::handle text, bool any_separators) {
    const Library &lib = library();
    if (!Py_IS_TYPE(splitter.ptr(), reinterpret_cast<PyTypeObject *>(lib.splitter_class.ptr()))) return std::nullopt;
    if (!is_exact_str(text)) return std::nullopt;
    if (!own_method(splitter, names::split_text, own_split_text) ||
        !own_method(splitter, names::recursive, own_recursive) || !own_method(splitter, names::merge, own_merge) ||
        !own_method(splitter, names::join, own_join))
        return std::nullopt;
    if (!own_cut.is_own(lib.character_module.attr(names::cut))) return std::nullopt;

    nb::object separators = attr_if_present(splitter, names::separators.ptr());
    if (!separators.is_valid() || !is_exact_list(separators)) return std::nullopt;
    const Py_ssize_t count = PyList_GET_SIZE(separators.ptr());
    if (count == 0 || (!any_separators && count != 1)) return std::nullopt;
    std::vector<nb::handle> literal;
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::handle separator = PyList_GET_ITEM(separators.ptr(), i);
        if (!is_exact_str(separator) || (!any_separators && str_length(separator) == 0)) return std::nullopt;
        literal.push_back(separator);
    }
    auto is = [&](const Name &name, nb::handle expected) {
        nb::object value = attr_if_present(splitter, name.ptr());
        return value.is_valid() && value.is(expected);
    };
    if (!is(names::is_regex, Py_False) || !is(names::keep, Py_True) || !is(names::strip, Py_True) ||
        !is(names::length, lib.len))
        return std::nullopt;
    nb::object size_value = attr_if_present(splitter, names::chunk_size.ptr());
    nb::object overlap_value = attr_if_present(splitter, names::overlap.ptr());
    if (!size_value.is_valid() || !overlap_value.is_valid()) return std::nullopt;
    const std::optional<long long> size = small_int(size_value), overlap = small_int(overlap_value);
    if (!size || !overlap || !is_exact_int(size_value) || !is_exact_int(overlap_value) || *overlap < 0)
        return std::nullopt;

    // The separators stay alive with the list the splitter holds.
    Splitter cutter(text, std::move(literal), *size, *overlap);
    return Split{cutter.split(), *overlap};
}

std::optional<nb::list> pieces_of(nb::handle text, const std::optional<Split> &split) {
    if (!split) return std::nullopt;
    nb::list pieces;
    for (const Piece &p : split->pieces) pieces.append(substring(text, p.start, p.end));
    return pieces;
}

}  // namespace

std::optional<Split> split_ranges(nb::handle splitter, nb::handle text) { return cut_text(splitter, text, false); }

std::optional<nb::list> split_text_recursive(nb::handle splitter, nb::handle text) {
    return pieces_of(text, cut_text(splitter, text, true));
}

}  // namespace vt::text_splitter
