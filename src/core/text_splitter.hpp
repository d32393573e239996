// The text-splitter library's recursive character splitter, cut here for the
// form the table chunker builds, a single literal separator kept at the start
// of the piece that follows it (a line break between table rows, "<tr>"
// before an HTML body row). The pieces are the library's own, piece for piece
// (a differential test holds the two together): the text is cut before every
// separator, cuts shorter than the chunk size are packed into pieces of at
// most that size with the library's overlap rule and trimmed of white space,
// and a cut of the chunk size or longer is a piece of its own, as it stands.
// The structured-element chunker's form, a list of literal separators tried
// in turn, is cut the same way with the library's recursion.
#pragma once
#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::text_splitter {

// `splitter.split_text(text)`, made here while `splitter` is the library's own
// `RecursiveCharacterTextSplitter` (its class, its methods and the module
// function it cuts with unchanged) set up for a list of separators, each a
// literal str (the empty one cutting every code point), not patterns, kept at
// the start, the length counted by `len`, white space trimmed, and integer
// sizes: the library's recursion, a cut of the chunk size or longer cut again
// with the separators after the one that cut it. Nothing for any other
// splitter, setting or text: the caller then calls the splitter.
std::optional<nb::list> split_text_recursive(nb::handle splitter, nb::handle text);

// Where the pieces lie in the text: [start, end). A piece that the packing
// made is trimmed of white space; a cut of the chunk size or longer stands as
// it was cut.
struct Piece {
    Py_ssize_t start, end;
};

struct Split {
    std::vector<Piece> pieces;
    long long overlap;  // the splitter's overlap: pieces may share text when it is above 0
};

// The same cut for a splitter of one non-empty separator (the table chunker's
// form above), as the places of its pieces in `text`; nothing where
// `split_text_recursive` gives nothing.
std::optional<Split> split_ranges(nb::handle splitter, nb::handle text);

}  // namespace vt::text_splitter
