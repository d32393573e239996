// `StructuredElementChunker`: joins runs of text elements into one marked
// string, cuts it with a recursive character splitter, maps every piece back
// to the elements it came from, cuts tables with the table chunker, adds the
// heading context and links the chunks.
//
// Every stage is a method that the flow calls through attribute lookup, so a
// host subclass can replace any of them. The hot paths (marking a run and
// locating its pieces, the heading context) run in C++ directly whenever the
// instance uses the class's own methods for them, and the text splitter's cut
// while the splitter is the library's own.
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text_splitter.hpp"
#include "vorn_tavrine/chunker/utils.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::chunker::structured_element {
namespace {

namespace st = model::structure;

// The same dotted name is registered by VT_MODULE at the end of the file. The two literals have to
// stay equal, because this_module finds the attributes that init sets through this one.
constexpr const char *kModule = "vorn_tavrine.chunker.structured_element.structured_element_chunker";
// Methods read Element, TableChunker, inspect and the like from here at call time instead of
// keeping them, so an attribute replaced on the module takes effect on the next call.
const ModuleHandle this_module{kModule};
constexpr const char *kClass = "StructuredElementChunker";

// The splitter tries these in order, from coarse to fine. "\n#" comes first so that a cut falls by
// preference before a heading line marked by append_contribution; paragraph breaks come before
// sentence ends, and those before single spaces.
constexpr const char *kDefaultSeparators[] = {"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""};
constexpr int kDefaultChunkSize = 1800;
constexpr int kDefaultChunkOverlap = 360;
// Tables are left out of this list, so they reach chunk_table by default. Image, video, audio and
// page elements reach the pass-through branch of original_chunk when the caller gives another list
// of exclusions.
constexpr const char *kDefaultExclusions[] = {st::HEADER, st::FOOTER, st::FOOTNOTE, st::IMAGE,
                                              st::VIDEO,  st::AUDIO,  st::PAGE};

namespace names {
const Name text{"text"}, structure{"structure"}, metadata{"metadata"}, split_text{"split_text"}, file_id{"file_id"},
    raw_table{"raw_table"}, table_id{"table_id"}, chunk_id{"chunk_id"}, previous_chunk{"previous_chunk"},
    next_chunk{"next_chunk"}, parent_chunk{"parent_chunk"}, children_chunk{"children_chunk"}, order{"order"},
    uncategorized{st::UNCATEGORIZED_TEXT}, table{st::TABLE}, media{"media"}, inspect{"inspect"}, signature{"signature"},
    get_type_hints{"get_type_hints"}, Element{"Element"}, List{"List"};
}  // namespace names

// The steps with a fast path: run directly while they are the class's own.
const Step combine_step{"_combine_elements_text_with_marking"};
// chunk_texts needs both this step and combine_step to be the class's own before it skips the
// attribute lookups: a replaced marking would produce a text that the offsets from mark no longer
// describe.
const Step find_indices_step{"_find_chunk_indices"};
const Step generate_parent_step{"_generate_parent_structure_metadata"};
const Step add_parent_info_step{"_add_parent_structure_info_to_chunk_text"};
const Step add_metadata_step{"_add_element_metadata"};

// `list(sequence[start:stop])`.
nb::list slice_list(nb::handle sequence, size_t start, size_t stop) {
    // The stop is exclusive, while the windows in this file include their last element, so callers
    // holding a window (i, j) pass j + 1.
    return as_list(slice(sequence, static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(stop)));
}

// ------------------------------------------------------------ marked text --

// Position of a structure in HEADING, or -1.
int heading_position(std::string_view structure) {
    // The bound is inclusive, so MAX_HEADING_LEVEL is itself a valid index into HEADING. The
    // position returned is one less than the number of marks written for the heading.
    for (int p = 0; p <= st::MAX_HEADING_LEVEL; ++p)
        if (structure == st::HEADING[p]) return p;
    return -1;
}

// Writes one element's share of the marked text. A title becomes one "#" line, HEADING[p] becomes
// a line with p + 1 marks, and anything else is followed by a blank line; HEADING[2] with the text
// "Scope" gives "### Scope\n". Even an empty text adds a newline, so the offsets recorded by mark
// are strictly increasing. heading_marks reads this same form back after the cut, so the two must
// change together.
void append_contribution(std::string &out, std::string_view structure, std::string_view text) {
    if (structure == st::TITLE) {
        out.append("# ").append(text).push_back('\n');
        return;
    }
    int p = heading_position(structure);
    if (p >= 0) {
        out.append(static_cast<size_t>(p + 1), '#').append(" ").append(text).push_back('\n');
        return;
    }
    out.append(text).append("\n\n");
}

// The marked text of a list of elements, with the offset at which every
// element's contribution starts: M(i, j) is text[off[i], off[j + 1]).
struct MarkedRun {
    std::string text;
    // Holds one entry more than there are elements, the last being the length of the text. A title
    // "Intro" followed by a paragraph "Hi" gives "# Intro\nHi\n\n" and the offsets 0, 8, 12. They
    // count UTF-8 bytes, not characters.
    std::vector<size_t> off;

    // Relies on the closing entry that mark adds: an empty list has the single offset 0 and so the
    // size 0. With no entry at all the subtraction would wrap.
    size_t size() const { return off.size() - 1; }
};

// Builds the text and its offsets in one pass, so that they cannot drift apart. The offset is
// taken before the element's contribution is appended, which makes it the position of the first
// byte, heading marks included.
MarkedRun mark(nb::handle elements) {
    MarkedRun run;
    // Both views are read in the same append_contribution call, so they do not share a buffer.
    std::string text_storage, structure_storage;
    for (nb::handle element : elements) {
        nb::object text = element.attr(names::text), structure = element.attr(names::structure);
        run.off.push_back(run.text.size());
        append_contribution(run.text, utf8_view(structure, structure_storage), utf8_view(text, text_storage));
    }
    // The closing offset lets M(i, j) be read as off[i] to off[j + 1] for the last element too,
    // without a special case.
    run.off.push_back(run.text.size());
    return run;
}

// --------------------------------------------------------- locating pieces --

using Window = std::pair<size_t, size_t>;

// The window of a piece, searched from the window (start, end). `occurs(i, j)`
// tells whether the piece is a substring of M(i, j); it can only turn from
// false to true as j grows and from true to false as i grows, so the two
// searches below (a galloping lower bound each) give the same windows as
// scanning the candidates one by one.
template <class Occurs>
std::optional<Window> locate_from(const Occurs &occurs, size_t n, size_t start, size_t end) {
    // First the end is moved forward until the piece is covered, then the start is moved as far
    // forward as the piece allows. The second search needs the end settled by the first, because
    // coverage from a given start depends on it.
    if (!occurs(start, end)) {
        // The first end after the current one at which the piece is covered.
        size_t below = end;  // occurs(start, below) is false
        // The step doubles until a probe succeeds, then the gap is halved. With n = 10, start = 0,
        // end = 2 and a piece first covered at 7, the probes 3 and 5 fail, 9 succeeds, 7 succeeds
        // and 6 fails, so the end becomes 7.
        size_t step = 1, above = 0;
        bool found = false;
        while (below + 1 < n) {
            // Capping at n - 1 makes the last element a candidate even when the step would jump
            // past it. The loop condition keeps the probe above `below`, so each round makes
            // progress.
            size_t probe = std::min(n - 1, below + step);
            if (occurs(start, probe)) {
                above = probe;
                found = true;
                break;
            }
            below = probe;
            step *= 2;
        }
        // By now the test has failed with the end at the last element, or the window already ended
        // there, so no end works for this start. The caller may still retry from the first
        // element.
        if (!found) return std::nullopt;
        // Invariant of the loop: the piece is not covered up to `below` and is covered up to
        // `above`. When they are neighbours, `above` is the smallest end that works.
        while (above - below > 1) {
            size_t mid = below + (above - below) / 2;
            if (occurs(start, mid))
                above = mid;
            else
                below = mid;
        }
        end = above;
    }
    // The last start from which the piece is still covered up to `end`.
    if (occurs(end, end)) return Window{end, end};
    // If start equals end, the test just above has already returned, so here start is smaller than
    // end and the two bounds differ. Going back from 7 with 4 as the last good start, 6 fails, 4
    // succeeds and 5 fails, which gives the window (4, 7).
    size_t covered = start;  // occurs(covered, end) is true
    size_t uncovered = end;  // occurs(uncovered, end) is false
    size_t step = 1;
    while (uncovered - covered > 1) {
        // The comparison is made before subtracting, because these are unsigned and a step larger
        // than the gap would wrap. In that case the probe falls back to `covered`, which is known
        // to work, and the halving below finishes the search.
        size_t probe = uncovered >= covered + step ? uncovered - step : covered;
        if (probe == covered) break;
        if (occurs(probe, end)) {
            covered = probe;
            break;
        }
        uncovered = probe;
        step *= 2;
    }
    // Keeps `covered` as a start that works and `uncovered` as one that does not, until they are
    // neighbours. Starts between the two may be tested again after the fallback above.
    while (uncovered - covered > 1) {
        size_t mid = covered + (uncovered - covered) / 2;
        if (occurs(mid, end))
            covered = mid;
        else
            uncovered = mid;
    }
    return Window{covered, end};
}

// Marked noreturn so that callers can go on to use the window, or n - 1, right after the check
// that calls it.
[[noreturn]] void raise_not_found(nb::handle piece) {
    raise(PyExc_ValueError, cat("Chunk ", quoted(piece), " not found in the provided elements."));
}

// Locates a piece from the carried window. A piece that does not occur from
// the window's start to the end of the run (repeated wording can carry the
// window past the piece's own element) is located again with the start reset
// to the run's first element and the carried end, so that it maps to the
// nearest elements before the window that hold it; only a piece that occurs
// nowhere in the run is an error.
template <class Occurs>
Window locate(const Occurs &occurs, size_t n, size_t start, size_t end, nb::handle piece) {
    // Has to come before the next line: with n = 0, n - 1 would wrap to a huge index.
    if (n == 0) raise_not_found(piece);
    // The carried window may exceed the list when the method is called from outside with arbitrary
    // indexes. Clamping the end first and then the start to it yields start <= end < n, which
    // locate_from relies on.
    end = std::min(end, n - 1);
    start = std::min(start, end);
    std::optional<Window> window = locate_from(occurs, n, start, end);
    // With start already 0 a second search would repeat the first one, so it is skipped. The end
    // is not reset, which keeps the result as near to the carried window as the piece allows.
    if (!window && start > 0) window = locate_from(occurs, n, 0, end);
    if (!window) raise_not_found(piece);
    return *window;
}

// The same windows for a run whose marked text and offsets are known, found
// from the occurrences of the piece instead of by repeated containment tests.
// The piece occurs in M(i, j) exactly when some occurrence p has
// off[i] <= p and p + m <= off[j + 1]. So the end is the one at which the
// first occurrence from off[start] is complete (or the carried end, if
// later), and the start is the element holding the last occurrence that is
// complete by the end of the window.
std::optional<Window> locate_in_run_from(const MarkedRun &run, std::string_view piece, size_t start, size_t end) {
    std::string_view text(run.text);
    const size_t m = piece.size();
    // Positions in this function are byte offsets into the whole run, not into the window. The
    // window-relative result of the backward search is shifted by this value.
    const size_t from = run.off[start];
    size_t first;
    // An empty piece occurs anywhere, so it counts as found at the start of the window and leaves
    // the carried end as it is.
    if (m == 0) {
        first = from;
    } else {
        // Searches to the end of the run and not just to the end of the window, since the piece
        // may reach into elements the window has not covered yet.
        const void *hit = memmem(text.data() + from, text.size() - from, piece.data(), m);
        if (!hit) return std::nullopt;
        first = static_cast<size_t>(static_cast<const char *>(hit) - text.data());
    }
    // Smallest j with off[j + 1] >= first + m.
    size_t complete =
        static_cast<size_t>(std::lower_bound(run.off.begin() + 1, run.off.end(), first + m) - (run.off.begin() + 1));
    // The end can grow but not shrink, as in locate_from. With the offsets 0, 8, 12 and "Hi" found
    // at 8, the piece is complete at byte 10; the first closing offset not below that is 12, so
    // `complete` is 1.
    end = std::max(end, complete);

    // Last occurrence in [off[start], off[end + 1]).
    const size_t limit = run.off[end + 1];
    // Cannot wrap, because the end was raised far enough to hold the first occurrence in full. The
    // value is final for an empty piece alone; otherwise the backward search replaces it.
    size_t last = limit - m;
    if (m > 0) {
        std::string_view window = text.substr(from, limit - from);
        // Searching both strings reversed finds the last occurrence first, without visiting the
        // earlier ones.
        auto found = std::search(window.rbegin(), window.rend(),
                                 std::boyer_moore_horspool_searcher(piece.rbegin(), piece.rend()));
        // `first` lies inside the window, so the search cannot fail.
        last = from + static_cast<size_t>(window.rend() - found) - m;
    }
    // The first offset greater than `last` belongs to the element after the holder, hence the
    // minus one. With the offsets 0, 8, 12 and last = 8, that is index 2, so the holder is element
    // 1.
    size_t holder = static_cast<size_t>(std::upper_bound(run.off.begin(), run.off.end(), last) - run.off.begin()) - 1;
    // An empty piece has its last occurrence at off[end + 1], which would name the element after
    // the window. The minimum brings it back to (end, end), the window that locate_from gives for
    // it.
    return Window{std::min(holder, end), end};
}

// Keeps the clamping and the retry of locate, so that the fast and the general path agree on
// windows and errors. A change to one has to be made in the other. `piece_obj` is the same piece
// as a Python object, needed just for the error message.
Window locate_in_run(const MarkedRun &run, std::string_view piece, size_t start, size_t end, nb::handle piece_obj) {
    const size_t n = run.size();
    if (n == 0) raise_not_found(piece_obj);
    end = std::min(end, n - 1);
    start = std::min(start, end);
    std::optional<Window> window = locate_in_run_from(run, piece, start, end);
    if (!window && start > 0) window = locate_in_run_from(run, piece, 0, end);
    if (!window) raise_not_found(piece_obj);
    return *window;
}

// --------------------------------------------------------- the heading lines --

constexpr const char *kHeadingLine = "^(#{1,7}) ([^\\s].*)$";

// Whether UTF-8 bytes hold an encoded lone surrogate (text that strict UTF-8
// cannot carry; the regular-expression engine takes only valid UTF-8).
bool has_surrogate(std::string_view bytes) {
    // Lone surrogates encode as ED followed by a byte from A0 upward, while valid characters
    // beginning with ED have a second byte below A0: U+D7FF is ED 9F BF and U+D800 would be ED A0
    // 80. The bound i + 1 also covers empty input, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) == 0xED && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0)
            return true;
    return false;
}

// The number of "#" marks of a heading line (the whole line matches
// kHeadingLine), or 0 for any other line.
size_t heading_marks(std::string_view line) {
    // Most lines are settled here without running a regular expression. Of those that start with
    // "#", the pattern accepts one to seven marks, a single space and then a character that is not
    // white space, so "#tag", "#  x" and a line with eight marks give 0.
    if (line.empty() || line[0] != '#') return 0;
    if (!has_surrogate(line)) {
        // Allocated once and not freed, so no destructor runs at process exit.
        static const re::Pattern *pattern = new re::Pattern(kHeadingLine);
        std::optional<re::Match> match = pattern->fullmatch(line);
        // Group 1 is the run of "#" marks. They are single-byte characters, so its byte length
        // equals the number of marks.
        return match ? match->group(1).size() : 0;
    }
    // Lines with a lone surrogate go through Python's own regular expressions with the same
    // pattern, so both branches apply one rule. The pattern is compiled on first use and kept.
    static constinit const LazyObject python_pattern;
    nb::object match =
        python_pattern.get([] { return re::compile_python(kHeadingLine); }).attr("fullmatch")(str_from_utf8(line));
    return match.is_none() ? 0 : static_cast<size_t>(nb::len(nb::object(match.attr("group")(1))));
}

// ------------------------------------------------------------------ methods --

nb::object combine_method(nb::handle self, nb::handle elements) {
    // The offsets are dropped here, since callers of this method want the text alone. chunk_texts
    // calls mark itself on its fast path to keep them.
    MarkedRun run = mark(elements);
    return str_from_utf8(run.text);
}

// Returns the first and last index, both inclusive, of the elements that a piece came from. Marks
// the whole run anew on each call, which is why chunk_texts bypasses it when it can and marks the
// run once for all its pieces.
nb::object find_chunk_indices(nb::handle self, nb::handle chunk, nb::handle elements, Py_ssize_t start_idx,
                              Py_ssize_t end_idx) {
    size_t n = static_cast<size_t>(nb::len(elements));
    // Negative indexes count as 0 instead of wrapping in the conversion. Indexes that are too
    // large are clamped later, once the number of elements is at hand.
    size_t start = start_idx < 0 ? 0 : static_cast<size_t>(start_idx);
    size_t end = end_idx < 0 ? 0 : static_cast<size_t>(end_idx);
    Window window;
    // Depends on the marking step alone: when that is the class's own, the text and offsets from
    // mark are what the pieces were cut from, whatever else a subclass replaces.
    if (combine_step.is_own(self)) {
        MarkedRun run = mark(elements);
        std::string storage;
        window = locate_in_run(run, utf8_view(chunk, storage), start, end, chunk);
    } else {
        nb::object combine = self.attr("_combine_elements_text_with_marking");
        // A replaced marking has no known offsets, so M(i, j) is rebuilt by calling it on elements
        // i to j and testing for the piece. Each test is a Python call over a slice, which is why
        // locate_from keeps the number of candidates low.
        auto occurs = [&](size_t i, size_t j) { return contains(combine(slice_list(elements, i, j + 1)), chunk); };
        window = locate(occurs, n, start, end, chunk);
    }
    return nb::make_tuple(window.first, window.second);
}

// Turns one run of text elements into enriched chunks: mark, cut, locate each piece, build the
// chunk, enrich. The run must not be empty when there are pieces to locate, or the search raises;
// original_chunk takes care of that by skipping empty runs.
nb::list chunk_texts(nb::handle self, nb::handle text_elements, nb::handle base_metadata, nb::handle chunk_enricher,
                     nb::handle text_splitter) {
    bool fast = combine_step.is_own(self) && find_indices_step.is_own(self);
    nb::list result;
    std::optional<MarkedRun> run;
    nb::object marked;
    if (fast) {
        // The run is kept beyond this block because its offsets serve to locate the pieces cut
        // from `marked`, which is the same text as a Python string.
        run = mark(text_elements);
        marked = str_from_utf8(run->text);
    } else {
        marked = self.attr("_combine_elements_text_with_marking")(text_elements);
    }
    // The library's own splitter is cut here, piece for piece as it cuts.
    std::optional<nb::list> cut = text_splitter::split_text_recursive(text_splitter, marked);
    // No value in `cut` means that the splitter was not handled in C++, so its own split_text is
    // called. Either way the pieces must occur in the marked text, or the search below raises.
    nb::object pieces = cut ? nb::object(*cut) : nb::object(text_splitter.attr(names::split_text)(marked));
    nb::object find = fast ? nb::object() : self.attr("_find_chunk_indices");
    nb::object element_cls = this_module.get().attr("Element");
    // The window is carried from piece to piece. Pieces come in the order of the text, so wording
    // that is repeated in the document is looked for from the previous piece onward and not from
    // the top of the run.
    size_t start = 0, end = 0;
    std::string storage;
    for (nb::handle piece : pieces) {
        if (fast) {
            std::tie(start, end) = locate_in_run(*run, utf8_view(piece, storage), start, end, piece);
        } else {
            nb::object window = find(piece, text_elements, start, end);
            // A replaced _find_chunk_indices has to return something indexable whose first two
            // items convert to non-negative integers, with the last index included. They also
            // become the carried window for its next call.
            start = nb::cast<size_t>(window[0]);
            end = nb::cast<size_t>(window[1]);
        }
        // The metadata is copied for each chunk, because later steps write headings, ids and links
        // into it. With a shared object the values of the last chunk would appear in all of them.
        nb::object chunk =
            vt::model::build_element(element_cls, piece, names::uncategorized, record::deep_copy(base_metadata));
        // What the enricher returns is what goes on to the next steps, so an enricher that builds
        // a new element must supply its text and metadata as well.
        result.append(chunk_enricher(chunk, slice_list(text_elements, start, end + 1)));
    }
    return result;
}

// Cuts one table and brings the pieces into line with the text chunks: fresh base metadata, a
// common table id and the enricher's result in place of the piece. The order of the reads matters,
// since the metadata written by the table chunker is replaced further down.
nb::list chunk_table(nb::handle self, nb::handle table_element, nb::handle base_metadata, nb::handle chunk_enricher,
                     nb::handle table_chunker) {
    nb::list single;
    single.append(table_element);
    nb::object element_cls = this_module.get().attr("Element");
    // Table chunkers take and return mappings, as the public chunk method does, so the element is
    // converted on the way in and the pieces on the way out.
    nb::object returned = table_chunker.attr("chunk")(element_cls.attr("to_list_dict")(single));
    nb::list pieces = as_list(element_cls.attr("from_list_dict")(returned));
    // The first piece is read just below, so an empty result from the table chunker is reported
    // here as an IndexError.
    if (nb::len(pieces) == 0) raise(PyExc_IndexError, "list index out of range");
    // Taken from the first piece's metadata while it still has what the table chunker wrote. The
    // loop below assigns new metadata, after which this value would be gone.
    nb::object table_id = record::get_or(item(pieces, 0).attr(names::metadata), names::file_id, nb::none());
    nb::object raw_table = record::get_or(table_element.attr(names::metadata), names::raw_table, nb::none());
    if (raw_table.is_none()) {
        // No grid to render from (a table that carries itself in its text, as
        // the nested HTML parser's do): the table's own text is its chunk.
        nb::object first = item(pieces, 0);
        // The pieces after the first are dropped in this case, so a table without a raw grid
        // yields exactly one chunk holding its full text, even if that text is longer than the
        // table chunk size.
        nb::setattr(first, names::text, table_element.attr(names::text));
        pieces = nb::list();
        pieces.append(first);
    }
    nb::object deepcopy = this_module.get().attr("copy").attr("deepcopy");
    record::DeepCopier copy_value(deepcopy);
    nb::list result;
    size_t i = 0;
    for (nb::handle piece : pieces) {
        // Replaces the piece's metadata as a whole. The table chunker's own entries do not survive
        // except for the file_id saved above, which comes back as table_id.
        nb::object metadata = record::deep_copy(base_metadata);
        nb::setattr(piece, names::metadata, metadata);
        // The raw grid is stored once, on the first piece, as a deep copy that does not share
        // state with the source element. The later pieces become uncategorized text, so one table
        // is not counted as several.
        if (i == 0)
            record::set(metadata, names::raw_table, copy_value(raw_table));
        else
            nb::setattr(piece, names::structure, names::uncategorized);
        // Every piece gets the same id, which is what ties the pieces of one table together.
        record::set(metadata, names::table_id, table_id);
        // A new list for each piece, so an enricher that alters or keeps its argument does not
        // affect the call for the next one.
        nb::list sources;
        sources.append(table_element);
        result.append(chunk_enricher(piece, sources));
        ++i;
    }
    return result;
}

// Walks the elements once, collecting text elements in a run and closing it whenever a non-text
// element comes up. A paragraph, a paragraph, a table and a paragraph thus give the chunks of the
// first two joined, then the table's, then those of the last one.
nb::list original_chunk(nb::handle self, nb::handle elements, nb::handle base_metadata, nb::handle chunk_enricher,
                        nb::handle text_splitter, nb::handle table_chunker) {
    nb::object non_text = this_module.get().attr("NON_TEXT_STRUCTURE");
    nb::object chunk_texts_method = self.attr("_chunk_texts");
    nb::list output, run;
    auto close_run = [&] {
        // Happens when two non-text elements follow each other or when the input begins or ends
        // with one. Without the check, _chunk_texts would be called with no elements.
        if (nb::len(run) == 0) return;
        for (nb::handle c : chunk_texts_method(run, base_metadata, chunk_enricher, text_splitter)) output.append(c);
        // Starts a new list instead of clearing the old one, so whoever kept the list passed to
        // _chunk_texts still sees its elements.
        run = nb::list();
    };
    for (nb::handle element : elements) {
        nb::object structure = element.attr(names::structure);
        if (!contains(non_text, structure)) {
            run.append(element);
            continue;
        }
        // The pending text has to be emitted before the non-text element, or the output would
        // leave document order. The heading context and the previous and next links are later
        // derived from that order.
        close_run();
        if (compare(structure, names::table, Py_EQ)) {
            for (nb::handle c : self.attr("_chunk_table")(element, base_metadata, chunk_enricher, table_chunker))
                output.append(c);
        } else {
            // Other non-text elements go out as they are, without a copy and without the enricher.
            // The later steps still add the heading context and the links to them.
            output.append(element);
        }
    }
    // The last run has no following non-text element to close it; without this call the text at
    // the end would be lost.
    close_run();
    return output;
}

// ------------------------------------------------------ the heading context --

nb::dict generate_parent_structure_metadata(nb::handle self, nb::handle chunk_metadata, nb::handle structure) {
    // Copies entries up to and including `structure` and drops the rest, so a new heading ends the
    // deeper ones below the previous one. With a title, HEADING[1] and HEADING[2] in the context,
    // a new HEADING[1] leaves the title and itself. The order is that of first appearance, as
    // Python dicts keep it when a value is replaced. If the key is missing, everything is copied.
    nb::dict out;
    for (auto [key, value] : nb::borrow<nb::dict>(chunk_metadata)) {
        out[key] = value;
        if (compare(key, structure, Py_EQ)) break;
    }
    return out;
}

// Puts the headings above a chunk in front of its text, one to a line with a blank line after
// them: the title "Guide", the heading "Setup" and the chunk "Run it." give "Guide\nSetup\n\nRun
// it.". Where nothing is added the same object is returned, which lets the caller see that the
// text did not change.
nb::object add_parent_structure_info_to_chunk_text(nb::handle self, nb::handle chunk, nb::handle chunk_metadata,
                                                   nb::handle metadata_excluded,
                                                   nb::handle is_parent_structure_info_included) {
    if (!truthy(is_parent_structure_info_included)) return nb::borrow(chunk);
    std::string prefix, storage;
    for (auto [key, value] : nb::borrow<nb::dict>(chunk_metadata)) {
        // The excluded keys are headings whose own line is in this chunk; leaving them out avoids
        // having the same heading twice in its text.
        if (contains(metadata_excluded, key)) continue;
        prefix.append(utf8_view(value, storage)).push_back('\n');
    }
    if (prefix.empty()) return nb::borrow(chunk);
    prefix.push_back('\n');
    // Reusing the buffer is fine at this point, because the heading values read through it have
    // already been copied into the prefix.
    prefix.append(utf8_view(chunk, storage));
    return str_from_utf8(prefix);
}

nb::object add_element_metadata(nb::handle self, nb::handle element, nb::handle additional_metadata) {
    nb::object metadata = element.attr(names::metadata);
    // Writes into the element's existing metadata and returns the same element, so the caller does
    // not need to put it back into the list. An entry of the same name is overwritten.
    for (auto [key, value] : nb::borrow<nb::dict>(additional_metadata)) record::set(metadata, key, value);
    return nb::borrow(element);
}

bool starts_with_sentence_end(std::string_view text) {
    // Matches pieces cut at ". ", "! " or "? ", as the recursive splitter by default leaves the
    // separator at the start of the following piece. At least two bytes are needed, so a chunk
    // that is just "." does not match.
    return text.size() >= 2 && text[1] == ' ' && (text[0] == '.' || text[0] == '!' || text[0] == '?');
}

// Walks the chunks in order with one running heading context. In each chunk the heading lines are
// recognised, stripped of their marks and added to the context; then a stray sentence end goes
// back to the previous chunk, and the context is written into text and metadata. The list is
// changed in place and returned. It must run before the marks are lost in any other way, since
// they are its sole source of headings.
nb::object add_hierarchical_element_metadata(nb::handle self, nb::handle chunked_elements,
                                             nb::handle is_parent_structure_info_included) {
    // Asked once for the whole call and not for each heading, so a method replaced while the loop
    // is running is noticed on the next call.
    bool own_generate = generate_parent_step.is_own(self);
    bool own_prefix = add_parent_info_step.is_own(self);
    bool own_metadata = add_metadata_step.is_own(self);

    // Lives across the loop on purpose: a chunk without a heading of its own inherits the headings
    // of the chunks before it.
    nb::dict context;
    std::string storage, rebuilt;
    Py_ssize_t count = nb::len(chunked_elements);
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::object chunk = item(chunked_elements, i);
        nb::list excluded;
        // `text` may point into this object, so it has to stay alive until the new text has been
        // built. The variable also serves for the identity test further down.
        nb::object text_obj = chunk.attr(names::text);
        std::string_view text = utf8_view(text_obj, storage);
        rebuilt.clear();
        bool changed = false;
        size_t pos = 0;
        while (true) {
            // Goes through the chunk line by line, with npos marking the last line. An empty text
            // still makes one round, with an empty line that is no heading.
            size_t nl = text.find('\n', pos);
            std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            size_t marks = heading_marks(line);
            if (marks > 0) {
                // One mark is read back as the title and n marks as HEADING[n - 1], so "### Scope"
                // gives HEADING[2]. heading_marks returns at most 7, which keeps the index within
                // the seven headings that init names too.
                nb::str structure(marks == 1 ? st::TITLE : st::HEADING[marks - 1]);
                // Skips the marks and the one space after them; for "### Scope" that is four
                // bytes.
                std::string_view heading = line.substr(marks + 1);
                nb::str heading_text = str_from_utf8(heading);
                // Headings found in this chunk are left out of its prefix, since their text
                // remains in the body without the marks.
                excluded.append(structure);
                rebuilt.append(heading);
                changed = true;
                // The new value has to be in the context before it is cut back: the next step
                // keeps entries up to this key, and without the key it would drop nothing.
                context[structure] = heading_text;
                if (own_generate)
                    context = generate_parent_structure_metadata(self, context, structure);
                else
                    context =
                        nb::borrow<nb::dict>(self.attr("_generate_parent_structure_metadata")(context, structure));
            } else {
                rebuilt.append(line);
            }
            if (nl == std::string_view::npos) break;
            // Added only when a newline was found, so the rebuilt text has the same line breaks as
            // the original, with or without one at the end.
            rebuilt.push_back('\n');
            pos = nl + 1;
        }
        // A view and not a copy, so `rebuilt` must stay untouched until the new text has been made
        // from it.
        std::string_view current = changed ? std::string_view(rebuilt) : text;
        // The pieces "It rained" and ". We left" become "It rained." and "We left". The first
        // chunk has no predecessor, so its text is left alone. The check looks at the text without
        // heading marks and before the prefix is added, while the punctuation is still at the
        // front.
        if (i > 0 && starts_with_sentence_end(current)) {
            // Read from the list again, because the previous chunk may have been replaced there at
            // the end of its own round.
            nb::object previous = item(chunked_elements, i - 1);
            nb::object previous_text = previous.attr(names::text);
            nb::setattr(previous, names::text, previous_text + nb::str(current.data(), 1));
            current.remove_prefix(2);
            changed = true;
        }
        // An unchanged chunk keeps its original string object, so the identity test below can skip
        // the write.
        nb::object new_text = changed ? nb::object(str_from_utf8(current)) : text_obj;
        if (own_prefix)
            new_text = add_parent_structure_info_to_chunk_text(self, new_text, context, excluded,
                                                               is_parent_structure_info_included);
        else
            new_text = self.attr("_add_parent_structure_info_to_chunk_text")(new_text, context, excluded,
                                                                             is_parent_structure_info_included);
        if (!new_text.is(text_obj)) nb::setattr(chunk, names::text, new_text);
        nb::object updated = own_metadata ? add_element_metadata(self, chunk, context)
                                          : nb::object(self.attr("_add_element_metadata")(chunk, context));
        // Needed when a replaced _add_element_metadata returns another element. The class's own
        // method returns the chunk it was given, so there is nothing to store.
        if (!updated.is(chunk) && PySequence_SetItem(chunked_elements.ptr(), i, updated.ptr()) < 0)
            throw nb::python_error();
    }
    return nb::borrow(chunked_elements);
}

// ------------------------------------------------------ the chunk relations --

nb::object attr_or(nb::handle obj, const char *name, nb::handle fallback) { return nb::getattr(obj, name, fallback); }

// Gives the chunks their file id, their own ids and the links between neighbours. Must run last,
// when the list has its final length and order, because the links are worked out from positions
// and not read from the neighbours.
nb::object add_chunks_relation_metadata(nb::handle self, nb::handle chunked_elements, nb::handle elements,
                                        nb::handle file_id, nb::handle text_splitter, nb::handle table_chunker,
                                        nb::handle is_parent_structure_info_included) {
    nb::object file_id_value = nb::borrow(file_id);
    // Without a file id from the caller, one is derived from the content, so the same input gives
    // the same ids again. chunk passes the elements from before the filter, so an excluded footer
    // counts as well.
    if (file_id_value.is_none()) {
        nb::handle module = this_module.get();
        chunker::MediaDigests media;
        // The media of all elements are collected before the first text is appended. Merging this
        // loop with the one below would handle early texts without the media of later elements.
        for (nb::handle element : elements)
            media.add(module, record::get_or(element.attr(names::metadata), names::media, nb::none()));
        std::string joined;
        bool first = true;
        for (nb::handle element : elements) {
            // The separator keeps element borders in the hash: "ab", "c" and "a", "bc" would
            // otherwise be joined to the same bytes.
            if (!first) joined.push_back('\n');
            first = false;
            media.append_stable(joined, to_utf8(element.attr(names::text)));
        }
        nb::bytes data(joined.data(), joined.size());
        file_id_value = this_module.get().attr("hashlib").attr("sha256")(data).attr("hexdigest")();
    }
    // Custom splitters and table chunkers need not have these attributes; a zero or an empty
    // string then takes their place in the id instead of an AttributeError.
    nb::object zero = nb::int_(0);
    nb::str empty("");
    // The settings are part of the id, so chunking one file with other sizes gives other ids. With
    // the file id "f" and the default splitter it begins "f-StructuredElementChunker-1800-360-",
    // followed by the table settings, the heading flag and the position.
    std::string base = cat(plain_text(file_id_value), "-StructuredElementChunker-",
                           plain_text(attr_or(text_splitter, "_chunk_size", zero)), "-",
                           plain_text(attr_or(text_splitter, "_chunk_overlap", zero)), "-",
                           plain_text(attr_or(table_chunker, "chunk_size", zero)), "-",
                           plain_text(attr_or(table_chunker, "chunk_overlap", zero)), "-",
                           plain_text(attr_or(table_chunker, "table_format", empty)), "-",
                           plain_text(is_parent_structure_info_included));
    // Positions count from 1, so the first chunk's id ends in "-1".
    auto id_at = [&](size_t p) { return vt::str(cat(base, "-", std::to_string(p))); };
    size_t count = static_cast<size_t>(nb::len(chunked_elements));
    size_t p = 0;
    for (nb::handle chunk : chunked_elements) {
        ++p;
        nb::object metadata = chunk.attr(names::metadata);
        record::set(metadata, names::file_id, file_id_value);
        record::set(metadata, names::chunk_id, id_at(p));
        // Of three chunks, the second points to the ids ending in "-1" and "-3"; the first has no
        // previous chunk and the third no next one, which None records.
        record::set(metadata, names::previous_chunk, p > 1 ? nb::object(id_at(p - 1)) : nb::none());
        record::set(metadata, names::next_chunk, p < count ? nb::object(id_at(p + 1)) : nb::none());
        record::set(metadata, names::parent_chunk, nb::none());
        record::set(metadata, names::children_chunk, nb::none());
        record::set(metadata, names::order, nb::float_(static_cast<double>(p)));
    }
    return nb::borrow(chunked_elements);
}

// -------------------------------------------------------- size-based bypass --

nb::object single_text_chunk(nb::handle self, nb::handle elements, nb::handle base_metadata,
                             nb::handle chunk_enricher) {
    // Joins the text of all the elements given, including that of tables and other non-text
    // elements, since nothing is filtered before the marking.
    nb::object text = self.attr("_combine_elements_text_with_marking")(elements);
    nb::object chunk = vt::model::build_element(this_module.get().attr("Element"), text, names::uncategorized,
                                                record::deep_copy(base_metadata));
    // The enricher receives the caller's element list itself and not a copy, unlike in
    // chunk_texts.
    return chunk_enricher(chunk, elements);
}

// The text chunk comes first and the non-text elements follow in their own order, so the output
// does not keep their place within the text. They are passed on as they are, without the table
// chunker or the enricher.
nb::list single_chunk_emit_non_text(nb::handle self, nb::handle elements, nb::handle base_metadata,
                                    nb::handle chunk_enricher) {
    nb::list out;
    out.append(self.attr("_single_text_chunk")(elements, base_metadata, chunk_enricher));
    nb::object non_text = this_module.get().attr("NON_TEXT_STRUCTURE");
    for (nb::handle element : elements)
        if (contains(non_text, element.attr(names::structure))) out.append(element);
    return out;
}

// Starts a new section at a heading, unless the element before it was one too. Title, heading,
// text, heading, text gives two sections, the first holding the title, the heading and the text.
// This keeps a title together with the heading right below it.
nb::list split_by_heading(nb::handle self, nb::handle elements) {
    nb::object boundaries = this_module.get().attr("BOUNDARY_STRUCTURES");
    nb::list sections, current;
    bool last_is_boundary = false;
    for (nb::handle element : elements) {
        bool boundary = contains(boundaries, element.attr(names::structure));
        if (boundary && nb::len(current) > 0 && !last_is_boundary) {
            sections.append(current);
            // The finished list now belongs to `sections`, so a new one is needed; clearing it
            // would empty the section just stored.
            current = nb::list();
        }
        current.append(element);
        last_is_boundary = boundary;
    }
    // Added without a check, so empty input gives one empty section and not an empty list.
    sections.append(current);
    return sections;
}

// Handles the sections independently of each other: a short one becomes a single text chunk
// followed by its non-text elements, a long one goes through the normal cut. Text is therefore not
// joined or overlapped across a section border.
nb::list heading_chunk_emit_non_text(nb::handle self, nb::handle elements, nb::handle base_metadata,
                                     nb::handle chunk_enricher, nb::handle text_splitter, nb::handle table_chunker) {
    nb::list out;
    nb::object combine = self.attr("_combine_elements_text_with_marking");
    for (nb::handle section : self.attr("_split_by_heading")(elements)) {
        nb::object marked = combine(section);
        // Measures the marked text in characters, with heading marks and line breaks, whereas
        // smart_bypass adds up the bare texts. The limit itself still counts as short here, but
        // not there.
        nb::object length = nb::int_(nb::len(marked));
        nb::object chunks =
            compare(length, self.attr("small_document_threshold_chars"), Py_LE)
                ? nb::object(self.attr("_single_chunk_emit_non_text")(section, base_metadata, chunk_enricher))
                : nb::object(self.attr("_original_chunk")(section, base_metadata, chunk_enricher, text_splitter,
                                                          table_chunker));
        for (nb::handle c : chunks) out.append(c);
    }
    return out;
}

// Chooses the way by total length. With the default limits, 4999 characters give a single text
// chunk, 5000 to 24999 are cut by sections if there is a title or heading, and anything longer, or
// without a heading, takes the normal cut.
nb::object smart_bypass(nb::handle self, nb::handle elements, nb::handle base_metadata, nb::handle chunk_enricher,
                        nb::handle text_splitter, nb::handle table_chunker) {
    nb::object boundaries = this_module.get().attr("BOUNDARY_STRUCTURES");
    Py_ssize_t total = 0;
    bool has_boundary = false;
    for (nb::handle element : elements) {
        // Counts characters of the elements' texts in every structure, tables included.
        total += nb::len(nb::object(element.attr(names::text)));
        // Once a boundary has been seen, the set lookup is skipped, while the loop goes on because
        // the total needs all elements.
        if (!has_boundary && contains(boundaries, element.attr(names::structure))) has_boundary = true;
    }
    nb::object total_chars = nb::int_(total);
    if (compare(total_chars, self.attr("small_document_threshold_chars"), Py_LT))
        return self.attr("_single_chunk_emit_non_text")(elements, base_metadata, chunk_enricher);
    if (compare(total_chars, self.attr("medium_document_threshold_chars"), Py_LT) && has_boundary)
        return self.attr("_heading_chunk_emit_non_text")(elements, base_metadata, chunk_enricher, text_splitter,
                                                         table_chunker);
    return self.attr("_original_chunk")(elements, base_metadata, chunk_enricher, text_splitter, table_chunker);
}

// ---------------------------------------------------------------- the flow --

nb::object new_text_splitter(nb::handle separators, nb::handle chunk_size, nb::handle chunk_overlap) {
    nb::dict kw;
    kw["separators"] = separators;
    kw["chunk_size"] = chunk_size;
    kw["chunk_overlap"] = chunk_overlap;
    return call_kw(this_module.get().attr("RecursiveCharacterTextSplitter"), kw);
}

nb::object table_chunker_class();

nb::object resolve_text_splitter(nb::handle self, nb::handle text_separators, nb::handle text_chunk_size,
                                 nb::handle text_chunk_overlap) {
    nb::object current = self.attr("text_splitter");
    // Without settings for this call the instance's own splitter is returned and not a copy, so a
    // custom splitter stays in use.
    if (text_separators.is_none() && text_chunk_size.is_none() && text_chunk_overlap.is_none()) return current;
    // Settings that are not given come from the current splitter; nothing but these three is
    // carried over, and the new splitter has the module's class. With the default splitter a chunk
    // size of 300 alone raises, because the overlap stays at 360 and the library rejects an
    // overlap larger than the chunk size.
    return new_text_splitter(
        text_separators.is_none() ? nb::object(current.attr("_separators")) : nb::borrow(text_separators),
        text_chunk_size.is_none() ? nb::object(current.attr("_chunk_size")) : nb::borrow(text_chunk_size),
        text_chunk_overlap.is_none() ? nb::object(current.attr("_chunk_overlap")) : nb::borrow(text_chunk_overlap));
}

nb::object resolve_table_chunker(nb::handle self, nb::handle table_chunk_size, nb::handle table_chunk_overlap,
                                 nb::handle table_format) {
    nb::object current = self.attr("table_chunker");
    // As with the text splitter, one given setting is enough for a new object. That is a
    // TableChunker whatever class the current one has, and the current one must have the
    // attributes for the settings left out.
    if (table_chunk_size.is_none() && table_chunk_overlap.is_none() && table_format.is_none()) return current;
    nb::dict kw;
    kw["chunk_size"] =
        table_chunk_size.is_none() ? nb::object(current.attr("chunk_size")) : nb::borrow(table_chunk_size);
    kw["chunk_overlap"] =
        table_chunk_overlap.is_none() ? nb::object(current.attr("chunk_overlap")) : nb::borrow(table_chunk_overlap);
    kw["table_format"] = table_format.is_none() ? nb::object(current.attr("table_format")) : nb::borrow(table_format);
    return call_kw(table_chunker_class(), kw);
}

nb::list filter_elements(nb::handle self, nb::handle structured_elements, nb::handle excluded_structures) {
    nb::object excluded = nb::borrow(excluded_structures);
    // None selects the defaults, while an empty list is taken as given and excludes nothing.
    if (excluded.is_none()) {
        nb::list defaults;
        for (const char *name : kDefaultExclusions) defaults.append(nb::str(name));
        excluded = defaults;
    }
    nb::list kept;
    for (nb::handle element : structured_elements)
        if (!contains(excluded, element.attr(names::structure))) kept.append(element);
    return kept;
}

// The enrichers of the package's own kind (`chunk_enricher.enrich_chunk` and
// its two siblings) that passed the check, each with what the check read:
// the instance dictionary that holds its `__signature__` and
// `__annotations__` (the signature is immutable; the annotations are
// compared item by item) and the functions and types the check calls. While
// all of it is the same objects, the check would pass again; any change (an
// attribute set or patched on the enricher, a patched `inspect.signature` or
// `get_type_hints`) runs it again. Any other callable is checked every time.
class PassedEnrichers {
  public:
    // Compares the state stored when the check passed with the state read now. Reading it is cheap
    // next to inspecting the signature and resolving the type hints again.
    bool holds(nb::handle enricher) {
        if (!of_own_kind(enricher)) return false;
        for (const Entry &entry : entries_)
            if (entry.enricher.is(enricher)) return same(entry.state, state_of(enricher));
        return false;
    }

    void add(nb::handle enricher) {
        if (!of_own_kind(enricher)) return;
        // An enricher whose state has changed since its last check is still listed; removing it
        // first keeps one entry for each enricher, and holds relies on the first one it meets.
        std::erase_if(entries_, [&](const Entry &entry) { return entry.enricher.is(enricher); });
        // Entries are in the order they were added, so the one at the front is the oldest. A ninth
        // enricher pushes it out, and it is simply checked again when it comes back.
        if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
        entries_.push_back(Entry{nb::borrow(enricher), state_of(enricher)});
    }

  private:
    static constexpr size_t kMaxEntries = 8;

    // The objects the check reads, in order; compared by identity.
    using State = std::vector<nb::object>;

    // Owns the enricher and the objects of its state. While they are held, no new object can take
    // over one of their addresses, so equal identity does mean the same object.
    struct Entry {
        nb::object enricher;
        State state;
    };

    static bool of_own_kind(nb::handle enricher) {
        static constinit const LazyImport kind{"vorn_tavrine.chunker.structured_element.chunk_enricher",
                                               "_EnricherFunction"};
        // The exact type is required, so an instance of a subclass, which could behave
        // differently, is checked on every call.
        return Py_TYPE(enricher.ptr()) == reinterpret_cast<PyTypeObject *>(kind.ptr());
    }

    static bool same(const State &a, const State &b) {
        // An empty state marks an enricher whose dictionary could not be read; treating it as
        // unequal even to another empty state sends that enricher through the full check.
        if (a.empty() || a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!a[i].is(b[i])) return false;
        return true;
    }

    static void add_items(State &state, nb::handle dict) {
        for (auto [key, value] : nb::borrow<nb::dict>(dict)) {
            // Keys are stored along with values, so a renamed attribute shows up as well as a
            // replaced value; an added or removed one changes the length.
            state.push_back(nb::borrow(key));
            state.push_back(nb::borrow(value));
        }
    }

    static State state_of(nb::handle enricher) {
        static const Name dict_name{"__dict__"}, annotations_name{"__annotations__"};
        nb::handle mod = this_module.get();
        nb::object inspect = mod.attr(names::inspect);
        // The functions and types of the check come first, read from the module as
        // check_chunk_enricher reads them. If the check comes to use another module attribute, it
        // has to be added here, or a change to it would go unnoticed.
        State state{inspect, inspect.attr(names::signature), mod.attr(names::get_type_hints), mod.attr(names::Element),
                    mod.attr(names::List)};
        nb::object attributes = enricher.attr(dict_name);
        if (!is_exact_dict(attributes)) return {};
        add_items(state, attributes);
        nb::handle annotations = dict_value(attributes, annotations_name);
        // The annotations are listed item by item, because a change inside that dictionary leaves
        // the dictionary object the same.
        if (annotations.is_valid() && is_exact_dict(annotations)) add_items(state, annotations);
        return state;
    }

    std::vector<Entry> entries_;
};

// Kept for the life of the process (never destroyed after the interpreter).
PassedEnrichers &passed_enrichers() {
    static PassedEnrichers *const passed = new PassedEnrichers();
    return *passed;
}

void check_chunk_enricher(nb::handle enricher);

void validate_chunk_enricher(nb::handle self, nb::handle enricher) {
    // Comes before the lookup of passed enrichers, so a value that cannot be called is refused
    // with its own message and not with an error from inspect.
    if (!PyCallable_Check(enricher.ptr())) raise(PyExc_ValueError, "enrich_chunk must be a callable function.");
    if (passed_enrichers().holds(enricher)) return;
    check_chunk_enricher(enricher);
    // Reached when the check did not raise, so a failed enricher is not remembered and fails again
    // on the next call.
    passed_enrichers().add(enricher);
}

void check_chunk_enricher(nb::handle enricher) {
    nb::handle mod = this_module.get();
    nb::object signature = mod.attr("inspect").attr("signature")(enricher);
    nb::list parameters = as_list(signature.attr("parameters").attr("values")());
    // inspect.signature leaves out the bound first argument, so a bound method defined with self
    // and two more parameters passes.
    if (nb::len(parameters) != 2) raise(PyExc_ValueError, "enrich_chunk must have 2 parameters (chunk, elements).");
    // Resolves annotations written as strings, which a plain look at __annotations__ would leave
    // as text that does not equal the Element class.
    nb::object hints = mod.attr("get_type_hints")(enricher);
    nb::object element_cls = mod.attr("Element");
    // A missing annotation comes back as None and fails the comparison, so both parameters and the
    // return value must be annotated.
    auto hint = [&](nb::handle name) { return hints.attr("get")(name); };
    if (!compare(hint(parameters[0].attr("name")), element_cls, Py_EQ))
        raise(PyExc_ValueError, "The first parameter of enrich_chunk must be Element.");
    nb::object second = hint(parameters[1].attr("name"));
    nb::object builtin_list =
        nb::steal(PyObject_GetItem(reinterpret_cast<PyObject *>(&PyList_Type), element_cls.ptr()));
    if (!builtin_list.is_valid()) throw nb::python_error();
    nb::object typing_list = mod.attr("List")[element_cls];
    // list[Element] and typing.List[Element] do not compare equal in Python, so both spellings are
    // accepted separately.
    if (!compare(second, builtin_list, Py_EQ) && !compare(second, typing_list, Py_EQ))
        raise(PyExc_ValueError, "The second parameter of enrich_chunk must be list[Element].");
    if (!compare(hint(nb::str("return")), element_cls, Py_EQ))
        raise(PyExc_ValueError, "The return type of enrich_chunk must be Element.");
}

// Resolves the two cutters and the heading flag for this call, turns the mappings into elements,
// filters and chunks them, adds headings and then links, and converts the result back. The cutters
// are passed along as arguments and not stored on the instance, so options of one call do not
// carry over to the next.
nb::object chunk(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    nb::dict kw_text;
    kw_text["text_separators"] = kwarg(kwargs, "text_separators", nb::none());
    kw_text["text_chunk_size"] = kwarg(kwargs, "text_chunk_size", nb::none());
    kw_text["text_chunk_overlap"] = kwarg(kwargs, "text_chunk_overlap", nb::none());
    nb::object text_splitter = call_kw(self.attr("_resolve_text_splitter"), kw_text);

    nb::dict kw_table;
    kw_table["table_chunk_size"] = kwarg(kwargs, "table_chunk_size", nb::none());
    kw_table["table_chunk_overlap"] = kwarg(kwargs, "table_chunk_overlap", nb::none());
    kw_table["table_format"] = kwarg(kwargs, "table_format", nb::none());
    nb::object table_chunker = call_kw(self.attr("_resolve_table_chunker"), kw_table);

    // Asked for without a default, so an absent key can be told from a present None or False. Only
    // absence falls back to the instance's setting.
    nb::object flag = kwarg(kwargs, "is_parent_structure_info_included");
    if (!flag.is_valid()) flag = self.attr("is_parent_structure_info_included");

    nb::handle mod = this_module.get();
    model::CollectorPause pause;  // the chunks are records, never cycles
    nb::object element_cls = mod.attr("Element");
    nb::object structured = element_cls.attr("from_list_dict")(elements);
    // `structured` is kept beside the filtered list because the file id is derived from the
    // unfiltered elements.
    nb::object kept = self.attr("_filter_elements")(structured, kwarg(kwargs, "excluded_structures", nb::none()));
    // Returns before the enricher is looked at, so an unsuitable one raises nothing for empty
    // input. The splitter and table settings have already been resolved by then and can still
    // raise.
    if (nb::len(kept) == 0) return nb::list();

    // Made once from the first remaining element; the methods that build chunks copy it for each
    // of them.
    nb::object base_metadata = mod.attr("create_base_chunk_metadata")(item(kept, 0).attr(names::metadata));
    nb::object enricher = kwarg(kwargs, "enrich_chunk");
    // Just an absent key selects the default. An explicit None is kept and then refused by the
    // check as not callable.
    if (!enricher.is_valid()) enricher = mod.attr("enrich_chunk");
    self.attr("_validate_chunk_enricher")(enricher);

    nb::object chunks =
        truthy(self.attr("enable_smart_bypass"))
            ? nb::object(self.attr("_smart_bypass")(kept, base_metadata, enricher, text_splitter, table_chunker))
            : nb::object(self.attr("_original_chunk")(kept, base_metadata, enricher, text_splitter, table_chunker));
    // Headings come before the links, because this step may put other elements into the list, and
    // the ids have to be written to those that are returned.
    chunks = self.attr("_add_hierarchical_element_metadata")(chunks, flag);
    chunks = self.attr("_add_chunks_relation_metadata")(chunks, structured, kwarg(kwargs, "file_id", nb::none()),
                                                        text_splitter, table_chunker, flag);
    return element_cls.attr("to_list_dict")(chunks);
}

// ------------------------------------------------------------ the module --

nb::object default_text_splitter_fn() {
    nb::list separators;
    for (const char *s : kDefaultSeparators) separators.append(nb::str(s));
    return new_text_splitter(separators, nb::int_(kDefaultChunkSize), nb::int_(kDefaultChunkOverlap));
}

nb::object table_chunker_class() { return this_module.get().attr("TableChunker"); }

// Builds real Python sets, which become module attributes and are looked up again by the methods
// on each call.
nb::object set_of(std::initializer_list<const char *> items) {
    nb::list values;
    for (const char *s : items) values.append(nb::str(s));
    PyObject *s = PySet_New(values.ptr());
    if (!s) throw nb::python_error();
    return nb::steal(s);
}

void init(nb::module_ &m) {
    // These modules are set as attributes because the methods reach them through this_module, for
    // example copy.deepcopy in chunk_table and hashlib in the file id.
    m.attr("copy") = import("copy");
    m.attr("hashlib") = import("hashlib");
    m.attr("inspect") = import("inspect");
    nb::object typing = import("typing");
    m.attr("List") = typing.attr("List");
    m.attr("get_type_hints") = typing.attr("get_type_hints");
    m.attr("RecursiveCharacterTextSplitter") =
        import_attr("langchain_text_splitters", "RecursiveCharacterTextSplitter");
    m.attr("Element") = import_attr("vorn_tavrine.model.element", "Element");
    nb::object base_chunker = import_attr("vorn_tavrine.chunker.base_chunker", "BaseChunker");
    m.attr("BaseChunker") = base_chunker;
    m.attr("create_base_chunk_metadata") = import_attr("vorn_tavrine.chunker.utils", "create_base_chunk_metadata");
    m.attr("enrich_chunk") = import_attr("vorn_tavrine.chunker.structured_element.chunk_enricher", "enrich_chunk");

    nb::object table_chunker_cls = import_attr("vorn_tavrine.chunker.table", "TableChunker");
    m.attr("TableChunker") = table_chunker_cls;

    // Decides which elements interrupt a run of text. Headers, footers and footnotes are not among
    // them, so if a caller does not exclude them they are joined into the marked text like
    // paragraphs.
    m.attr("NON_TEXT_STRUCTURE") = set_of({st::TABLE, st::AUDIO, st::IMAGE, st::VIDEO, st::PAGE});
    // The title and the seven headings, the same structures that append_contribution marks with
    // "#".
    m.attr("BOUNDARY_STRUCTURES") = set_of({st::TITLE, st::HEADING[0], st::HEADING[1], st::HEADING[2], st::HEADING[3],
                                            st::HEADING[4], st::HEADING[5], st::HEADING[6]});
    m.def("default_text_splitter", &default_text_splitter_fn,
          nb::sig("def default_text_splitter() -> langchain_text_splitters.RecursiveCharacterTextSplitter"),
          "A new recursive character splitter with the chunker's default separators, chunk size 1800 and "
          "overlap 360.");

    // Has to follow the attributes set above, since the function reads the splitter class back
    // from the module. Both defaults are built once and serve as class attributes and as default
    // arguments, so instances created without their own share them.
    nb::object splitter = default_text_splitter_fn();
    nb::object table_default = table_chunker_cls();

    nb::object cls =
        ClassBuilder(m, kClass)
            .base(base_chunker)
            .doc(
                "Chunks parsed elements: runs of text elements are joined into marked text and cut with a recursive "
                "character splitter, tables are cut by the table chunker, every chunk gets the titles and headings "
                "above it and the chunks are linked by ids.")
            .attr("default_text_splitter", splitter)
            .attr("default_table_chunker", table_default)
            .def(
                "__init__",
                [](nb::handle self, nb::handle text_splitter, nb::handle table_chunker,
                   nb::handle is_parent_structure_info_included, nb::handle enable_smart_bypass,
                   nb::handle small_document_threshold_chars, nb::handle medium_document_threshold_chars) {
                    // Nothing is checked here; a splitter, chunker or threshold of the wrong kind
                    // shows up when chunk uses it.
                    nb::setattr(self, "text_splitter", text_splitter);
                    nb::setattr(self, "table_chunker", table_chunker);
                    nb::setattr(self, "is_parent_structure_info_included", is_parent_structure_info_included);
                    nb::setattr(self, "enable_smart_bypass", enable_smart_bypass);
                    nb::setattr(self, "small_document_threshold_chars", small_document_threshold_chars);
                    nb::setattr(self, "medium_document_threshold_chars", medium_document_threshold_chars);
                },
                nb::sig("def __init__(self, text_splitter: langchain_text_splitters.RecursiveCharacterTextSplitter = "
                        "StructuredElementChunker.default_text_splitter, table_chunker: BaseChunker = "
                        "StructuredElementChunker.default_table_chunker, is_parent_structure_info_included: bool = "
                        "True, enable_smart_bypass: bool = False, small_document_threshold_chars: int = 5000, "
                        "medium_document_threshold_chars: int = 25000) -> None"),
                "Stores the six settings unchanged: the text splitter and table chunker (by default the shared\n"
                "class attributes), whether chunk texts carry their heading context, and the size-based bypass\n"
                "with its two thresholds in characters.",
                nb::arg("text_splitter").none() = splitter, nb::arg("table_chunker").none() = table_default,
                nb::arg("is_parent_structure_info_included").none() = true,
                nb::arg("enable_smart_bypass").none() = false, nb::arg("small_document_threshold_chars").none() = 5000,
                nb::arg("medium_document_threshold_chars").none() = 25000)
            .def(
                "chunk", &chunk,
                nb::sig("def chunk(self, elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                        "list[dict[str, typing.Any]]"),
                "Chunks parsed element mappings and returns chunk element mappings: runs of text elements are\n"
                "joined into Markdown-marked text and cut by the call's text splitter, each table is cut by the\n"
                "call's table chunker, every chunk gets the titles and headings above it and the chunks are linked\n"
                "by ids. With `enable_smart_bypass`, a small document stays one chunk and a medium one is cut only\n"
                "at its headings.\n"
                "\n"
                "Options (keyword arguments, for this call only; None counts as absent for the first six,\n"
                "`excluded_structures` and `file_id`):\n"
                "  text_separators (default the text splitter's separators): separators of the call's splitter.\n"
                "  text_chunk_size (default the text splitter's chunk size): chunk size of the call's splitter.\n"
                "  text_chunk_overlap (default the text splitter's overlap): overlap of the call's splitter.\n"
                "  table_chunk_size (default the table chunker's chunk_size): chunk size of the call's table chunker.\n"
                "  table_chunk_overlap (default the table chunker's chunk_overlap): its overlap.\n"
                "  table_format (default the table chunker's table_format): \"markdown\", \"csv\", \"html\" or "
                "\"yaml\".\n"
                "  is_parent_structure_info_included (default the instance's setting): whether chunk texts start\n"
                "    with the titles and headings above them; a present key is used whatever its value.\n"
                "  excluded_structures (default [\"header\", \"footer\", \"footnote\", \"image\", \"video\", "
                "\"audio\", \"page\"]):\n"
                "    elements of these structures are dropped before chunking.\n"
                "  enrich_chunk (default chunk_enricher.enrich_chunk): called with each chunk and its source\n"
                "    elements; the Element it returns takes the chunk's place.\n"
                "  file_id (default derived from the input): the chunks' file_id and the base of their ids.",
                nb::arg("elements").none(), nb::arg("kwargs"))
            .def("_resolve_text_splitter", &resolve_text_splitter,
                 nb::sig("def _resolve_text_splitter(self, text_separators: list[str] | None = None, text_chunk_size: "
                         "int | None = None, text_chunk_overlap: int | None = None) -> "
                         "langchain_text_splitters.RecursiveCharacterTextSplitter"),
                 "The instance's splitter, or a new one when any of the three settings is given.",
                 nb::arg("text_separators").none() = nb::none(), nb::arg("text_chunk_size").none() = nb::none(),
                 nb::arg("text_chunk_overlap").none() = nb::none())
            .def("_resolve_table_chunker", &resolve_table_chunker,
                 nb::sig("def _resolve_table_chunker(self, table_chunk_size: int | None = None, table_chunk_overlap: "
                         "int | None = None, table_format: str | None = None) -> BaseChunker"),
                 "The instance's table chunker, or a new TableChunker when any of the three settings is given.",
                 nb::arg("table_chunk_size").none() = nb::none(), nb::arg("table_chunk_overlap").none() = nb::none(),
                 nb::arg("table_format").none() = nb::none())
            .def("_filter_elements", &filter_elements,
                 nb::sig("def _filter_elements(self, structured_elements: list[Element], excluded_structures: "
                         "list[str] | None = None) -> list[Element]"),
                 "The elements whose structure is not excluded (None: the default exclusions), in order.",
                 nb::arg("structured_elements"), nb::arg("excluded_structures").none() = nb::none())
            .def("_validate_chunk_enricher", &validate_chunk_enricher,
                 nb::sig("def _validate_chunk_enricher(self, actual_enrich_chunk: typing.Any) -> None"),
                 "Raises unless the enricher is a callable of (chunk: Element, elements: list[Element]) -> Element.",
                 nb::arg("actual_enrich_chunk").none())
            .def("_original_chunk", &original_chunk, nb::arg("elements"), nb::arg("base_metadata"),
                 nb::arg("chunk_enricher").none(), nb::arg("text_splitter"), nb::arg("table_chunker"))
            .def("_chunk_texts", &chunk_texts, nb::arg("text_elements"), nb::arg("base_metadata"),
                 nb::arg("chunk_enricher").none(), nb::arg("text_splitter"))
            .def("_combine_elements_text_with_marking", &combine_method, nb::arg("elements"))
            .def("_find_chunk_indices", &find_chunk_indices, nb::arg("chunk"), nb::arg("elements"),
                 nb::arg("start_idx"), nb::arg("end_idx"))
            .def("_chunk_table", &chunk_table, nb::arg("table_element"), nb::arg("base_metadata"),
                 nb::arg("chunk_enricher").none(), nb::arg("table_chunker"))
            .def("_add_hierarchical_element_metadata", &add_hierarchical_element_metadata, nb::arg("chunked_elements"),
                 nb::arg("is_parent_structure_info_included").none())
            .def("_generate_parent_structure_metadata", &generate_parent_structure_metadata, nb::arg("chunk_metadata"),
                 nb::arg("structure"))
            .def("_add_parent_structure_info_to_chunk_text", &add_parent_structure_info_to_chunk_text, nb::arg("chunk"),
                 nb::arg("chunk_metadata"), nb::arg("metadata_excluded"),
                 nb::arg("is_parent_structure_info_included").none())
            .def("_add_element_metadata", &add_element_metadata, nb::arg("element"), nb::arg("additional_metadata"))
            .def("_add_chunks_relation_metadata", &add_chunks_relation_metadata, nb::arg("chunked_elements"),
                 nb::arg("elements"), nb::arg("file_id").none(), nb::arg("text_splitter"), nb::arg("table_chunker"),
                 nb::arg("is_parent_structure_info_included").none())
            .def("_smart_bypass", &smart_bypass, nb::arg("elements"), nb::arg("base_metadata"),
                 nb::arg("chunk_enricher").none(), nb::arg("text_splitter"), nb::arg("table_chunker"))
            .def("_single_chunk_emit_non_text", &single_chunk_emit_non_text, nb::arg("elements"),
                 nb::arg("base_metadata"), nb::arg("chunk_enricher").none())
            .def("_single_text_chunk", &single_text_chunk, nb::arg("elements"), nb::arg("base_metadata"),
                 nb::arg("chunk_enricher").none())
            .def("_heading_chunk_emit_non_text", &heading_chunk_emit_non_text, nb::arg("elements"),
                 nb::arg("base_metadata"), nb::arg("chunk_enricher").none(), nb::arg("text_splitter"),
                 nb::arg("table_chunker"))
            .def("_split_by_heading", &split_by_heading, nb::arg("elements"))
            .build();
    // Done after the class is built, because each step records the class's own method for is_own
    // to compare with. A new step with a fast path must be added to this list as well.
    for (const Step *step :
         {&combine_step, &find_indices_step, &generate_parent_step, &add_parent_info_step, &add_metadata_step})
        step->remember(cls);
}

}  // namespace
}  // namespace vt::chunker::structured_element

VT_MODULE("vorn_tavrine.chunker.structured_element.structured_element_chunker", vt::chunker::structured_element::init);
