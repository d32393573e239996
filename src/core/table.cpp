#include "core/table.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/lazy.hpp"
#include "core/py.hpp"
#include "core/step.hpp"
#include "core/terminal_width.hpp"
#include "core/text.hpp"

namespace vt::table {
namespace {

// ------------------------------------------------------------ the library --

// The table library's frame class (a class: told by what pandas holds when a
// table is first rendered).
nb::handle frame_class() {
    static constinit const LazyImport cls{"pandas", "DataFrame"};
    return cls;
}

// The width library's function as the table library holds it (None without it).
nb::object width_function(nb::handle tabulate_module) {
    nb::object widths = tabulate_module.attr("wcwidth");
    return widths.is_none() ? widths : nb::getattr(widths, "wcswidth", nb::none());
}

// How the library measures cell text, when it is still the one in place.
enum class Widths {
    Elsewhere,  // the library was replaced or reconfigured: it renders every table
    Length,     // the code-point count
    Terminal,   // the optional width library's terminal columns
};

// The direct rendering stands in for the frame's Markdown export and the
// functions behind it only while they are the libraries' own definitions (a
// host may have replaced one before the first table), at their default
// settings.
Widths library_in_place() {
    static const LibraryFunction to_markdown{"pandas", "DataFrame.to_markdown"}, tabulate{"tabulate", "tabulate"},
        wcswidth{"wcwidth", "wcswidth"};
    nb::object module = import("tabulate");
    if (!tabulate.is_own(module.attr("tabulate")) || !to_markdown.is_own(frame_class().attr("to_markdown")))
        return Widths::Elsewhere;
    nb::object padding = module.attr("MIN_PADDING");
    if (!PyLong_CheckExact(padding.ptr()) || PyLong_AsLong(padding.ptr()) != 2) return Widths::Elsewhere;
    if (module.attr("wcwidth").is_none() || !truthy(module.attr("WIDE_CHARS_MODE"))) return Widths::Length;
    // Printable ASCII is measured here by its length: only the width library's own function measures so.
    return wcswidth.is_own(width_function(module)) ? Widths::Terminal : Widths::Elsewhere;
}

// ------------------------------------------------------- the direct path --

using Text = std::u32string;

struct Span {
    size_t start, length;
    // Only printable ASCII (line breaks aside): as wide as it is long under either width setting.
    bool plain = false;
};

// The table as the library's export sees it: one label per column (the row
// label column first when shown), the cells row by row, all in one pool.
struct Grid {
    Text pool;
    std::vector<Span> labels;
    std::vector<Span> cells;  // rows x columns
    std::vector<char> right;  // per column: the row labels align right, data columns left
    size_t columns = 0, rows = 0;
    bool multiline = false;
    // Terminal widths: a line of printable ASCII is as wide as it is long;
    // any other line is measured by the width library's own function.
    bool terminal = false;
    // Some text is not printable ASCII (but "\n" and "\r"): measured by the width library.
    bool measured = false;
    // Some text holds "\r".
    bool returns = false;
    // The largest code point of the text written ("|" at least, which every line holds).
    Py_UCS4 widest = '|';
    // The same four for the rows after the first alone.
    bool tail_multiline = false, tail_measured = false, tail_returns = false;
    Py_UCS4 tail_widest = '|';
    // The characters of the cells whose span is that of an earlier cell (the same str in the
    // same column), not copied into the pool again: the pool and these are the table's text.
    size_t reused = 0;
    // When `hold` is set, the cells of the rows given, held row by row while they are read (the rows'
    // own cells, labels included, not the row labels).
    bool hold = false;
    std::vector<nb::object> held;
};

// What a cell's text adds to the grid's flags.
struct Flags {
    bool multiline = false, measured = false, returns = false;
    Py_UCS4 widest = 0;

    void into(Grid &g) const {
        g.multiline |= multiline, g.measured |= measured, g.returns |= returns;
        g.widest = std::max(g.widest, widest);
    }
};

// Characters the library treats specially (terminal escape codes, its row
// separator mark, line breaks other than "\n"): such tables go through it.
bool special(Py_UCS4 c) {
    switch (c) {
        case 0x01:
        case 0x0b:
        case 0x0c:
        case 0x1b:
        case 0x1c:
        case 0x1d:
        case 0x1e:
        case 0x85:
        case 0x2028:
        case 0x2029: return true;
        default: return false;
    }
}

// Whether the interpreter's `str.strip()` takes the character off.
template <typename Char>
inline bool blank(Char c) {
    return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c));
}

// Appends a cell's text (of one storage kind) with "|" written "\\|" (unless
// `escape` is off); false when the text holds a character the library treats
// specially.
template <typename Char>
bool append_chars(Grid &g, const Char *data, size_t n, bool strip, bool escape, Flags &flags) {
    size_t first = 0, last = n;
    if (strip) {  // as `str.strip()` does
        while (first < last && blank(data[first])) ++first;
        while (last > first && blank(data[last - 1])) --last;
    }
    // Anything but printable ASCII anywhere (also in stripped white space) is looked at closely.
    bool unusual = false;
    for (size_t i = 0; i < n; ++i) unusual |= data[i] < 0x20 || data[i] > 0x7e;
    bool plain = true;
    if (unusual) {
        for (size_t i = 0; i < n; ++i) {
            const Py_UCS4 c = data[i];
            if (c >= 0x20 && c <= 0x7e) continue;
            // Special characters anywhere (also in stripped white space) send the table to the library.
            if (special(c)) return false;
            if (c == '\n') {
                flags.multiline = true;
            } else if (c == '\r') {
                flags.multiline = flags.returns = true;
            } else {
                flags.measured = true;
                if (i >= first && i < last) {
                    plain = false;
                    flags.widest = std::max(flags.widest, c);
                }
            }
        }
    }
    size_t bars = 0;
    if (escape)
        for (size_t i = first; i < last; ++i) bars += data[i] == '|';
    const size_t start = g.pool.size();
    g.pool.resize(start + (last - first) + bars);
    char32_t *out = g.pool.data() + start;
    if (bars == 0) {
        for (size_t i = first; i < last; ++i) *out++ = static_cast<char32_t>(data[i]);
    } else {
        for (size_t i = first; i < last; ++i) {
            if (data[i] == '|') *out++ = U'\\';
            *out++ = static_cast<char32_t>(data[i]);
        }
    }
    // Field by field: a span copied in whole stalls on its flag just written.
    Span &span = (strip ? g.cells : g.labels).emplace_back();
    span.start = start;
    span.length = g.pool.size() - start;
    span.plain = plain;
    flags.into(g);
    return true;
}

// Appends a cell's text with "|" written "\\|" (unless `escape` is off);
// false for anything but plain text.
// `flags`, when given, receives what the text added to the grid's flags.
bool append_text(Grid &g, PyObject *value, bool strip, bool escape = true, Flags *flags = nullptr) {
    if (!PyUnicode_CheckExact(value)) return false;
    const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(value));
    Flags own;
    Flags &f = flags ? *flags : own;
    switch (PyUnicode_KIND(value)) {
        case PyUnicode_1BYTE_KIND: return append_chars(g, PyUnicode_1BYTE_DATA(value), n, strip, escape, f);
        case PyUnicode_2BYTE_KIND: return append_chars(g, PyUnicode_2BYTE_DATA(value), n, strip, escape, f);
        default: return append_chars(g, PyUnicode_4BYTE_DATA(value), n, strip, escape, f);
    }
}

void append_ascii(Grid &g, std::vector<Span> &into, const std::string &text) {
    const size_t start = g.pool.size();
    for (char c : text) g.pool.push_back(static_cast<char32_t>(c));
    into.push_back({start, text.size(), true});
}

// A row of the rows given: a plain list or tuple, or nothing.
bool row_items(PyObject *row, PyObject **&items, Py_ssize_t &width) {
    if (PyList_CheckExact(row)) {
        items = PySequence_Fast_ITEMS(row), width = PyList_GET_SIZE(row);
        return true;
    }
    if (PyTuple_CheckExact(row)) {
        items = PySequence_Fast_ITEMS(row), width = PyTuple_GET_SIZE(row);
        return true;
    }
    return false;
}

// The grid of plain-text rows; false when the rows are anything else.
bool read_grid(nb::handle rows, bool header, bool index, Grid &g) {
    if (!PyList_CheckExact(rows.ptr())) return false;
    const Py_ssize_t count = PyList_GET_SIZE(rows.ptr());
    const Py_ssize_t first_data = header ? 1 : 0;
    if (count <= first_data) return false;
    PyObject **items;
    Py_ssize_t width = -1, w;
    for (Py_ssize_t r = 0; r < count; ++r) {
        if (!row_items(PyList_GET_ITEM(rows.ptr(), r), items, w)) return false;
        if (width >= 0 && w != width) return false;  // the library fills short rows with missing values
        width = w;
    }
    if (width <= 0) return false;
    g.columns = static_cast<size_t>(width) + (index ? 1 : 0);
    g.rows = static_cast<size_t>(count - first_data);
    g.pool.reserve(static_cast<size_t>(count * width) * 4);
    g.cells.reserve(g.rows * g.columns);
    if (g.hold) g.held.reserve(static_cast<size_t>(count * width));

    if (index) {
        append_ascii(g, g.labels, "");
        g.right.push_back(true);
    }
    if (header) {
        row_items(PyList_GET_ITEM(rows.ptr(), 0), items, w);
        for (Py_ssize_t c = 0; c < w; ++c) {
            if (!append_text(g, items[c], false)) return false;
            if (g.hold) g.held.push_back(nb::borrow(items[c]));
        }
    } else {
        for (Py_ssize_t c = 0; c < width; ++c) append_ascii(g, g.labels, std::to_string(c));
    }
    for (Py_ssize_t c = 0; c < width; ++c) g.right.push_back(false);
    bool multiline = false, measured = false, returns = false;
    Py_UCS4 widest = '|';
    // Per column, the cell read last: the same str again (a repeated value the reader shares) is its span again.
    struct Last {
        PyObject *cell = nullptr;
        Span span{0, 0};
        Flags flags;
    };
    std::vector<Last> last(static_cast<size_t>(width));
    for (Py_ssize_t r = first_data; r < count; ++r) {
        if (r == first_data + 1) {  // the flags of the rows after the first are counted apart
            std::swap(multiline, g.multiline), std::swap(measured, g.measured), std::swap(returns, g.returns);
            std::swap(widest, g.widest);
        }
        if (index) append_ascii(g, g.cells, std::to_string(r - first_data));
        row_items(PyList_GET_ITEM(rows.ptr(), r), items, w);
        for (Py_ssize_t c = 0; c < w; ++c) {
            // Held while it is at hand (the first look at a cell's object is the costly one).
            if (g.hold) g.held.push_back(nb::borrow(items[c]));
            Last &seen = last[static_cast<size_t>(c)];
            if (items[c] == seen.cell) {
                g.cells.push_back(seen.span);
                g.reused += seen.span.length;
                seen.flags.into(g);
                continue;
            }
            Flags flags;
            if (!append_text(g, items[c], true, true, &flags)) return false;
            seen = {items[c], g.cells.back(), flags};
        }
    }
    if (count > first_data + 1) {
        g.tail_multiline = g.multiline, g.tail_measured = g.measured, g.tail_returns = g.returns;
        g.tail_widest = g.widest;
        g.multiline |= multiline, g.measured |= measured, g.returns |= returns;
        g.widest = std::max(g.widest, widest);
    }
    return true;
}

// The parts of a span split at every "\r" and every "\n", as the library
// measures text (an empty text is one empty part).
template <typename F>
void for_each_part(const Text &pool, Span s, F &&f) {
    size_t begin = s.start;
    const size_t end = s.start + s.length;
    for (size_t i = s.start; i < end; ++i)
        if (pool[i] == U'\n' || pool[i] == U'\r') {
            f(Span{begin, i - begin, s.plain});
            begin = i + 1;
        }
    f(Span{begin, end - begin, s.plain});
}

// The lines of a span as `str.splitlines` cuts them ("\r\n" is one break, and
// an empty text has no line), which is how the library writes cell text.
template <typename F>
void for_each_line(const Text &pool, Span s, F &&f) {
    size_t begin = s.start;
    const size_t end = s.start + s.length;
    for (size_t i = s.start; i < end; ++i)
        if (pool[i] == U'\n' || pool[i] == U'\r') {
            f(Span{begin, i - begin, s.plain});
            if (pool[i] == U'\r' && i + 1 < end && pool[i + 1] == U'\n') ++i;
            begin = i + 1;
        }
    if (begin < end) f(Span{begin, end - begin, s.plain});
}

// The grid of plain-text rows under explicit headers, one a column, taken
// as they stand; false when the rows or headers are anything else.
bool read_headed_grid(nb::handle rows, nb::handle headers, Grid &g) {
    if (!PyList_CheckExact(rows.ptr())) return false;
    PyObject **labels;
    Py_ssize_t width;
    if (!row_items(headers.ptr(), labels, width) || width <= 0) return false;
    const Py_ssize_t count = PyList_GET_SIZE(rows.ptr());
    if (count == 0) return false;
    PyObject **items = nullptr;
    Py_ssize_t w = 0;
    for (Py_ssize_t r = 0; r < count; ++r)
        if (!row_items(PyList_GET_ITEM(rows.ptr(), r), items, w) || w != width) return false;
    g.columns = static_cast<size_t>(width);
    g.rows = static_cast<size_t>(count);
    g.cells.reserve(g.rows * g.columns);
    for (Py_ssize_t c = 0; c < width; ++c)
        if (!append_text(g, labels[c], false, false)) return false;
    g.right.assign(g.columns, false);
    for (Py_ssize_t r = 0; r < count; ++r) {
        row_items(PyList_GET_ITEM(rows.ptr(), r), items, w);
        for (Py_ssize_t c = 0; c < w; ++c)
            if (!append_text(g, items[c], true)) return false;
    }
    return true;
}

// Line widths as the library measures them: the code-point count, or under
// terminal widths the width library's own function for any text that is not
// printable ASCII (it gives -1 for text with control characters, and the
// library pads such text as if it were that wide). The width of a text is a
// function of the text alone: each text is measured once per table.
class Measure {
  public:
    explicit Measure(const Grid &g) : g_(g) {
        if (g.terminal && g.measured) {
            wcswidth_ = width_function(import("tabulate"));  // what the module holds, under terminal widths
            summed_ = terminal_width::for_function(wcswidth_);
        }
    }

    bool by_library() const { return wcswidth_.is_valid(); }

    // Whether no width given so far was -1 (text with control characters).
    mutable bool additive = true;
    // Set when `padded` has measured a line with its blanks by the width
    // library's function (blanks after some text do not all count one column).
    mutable bool padded_by_library = false;

    long operator()(Span s) const {
        const char32_t *text = g_.pool.data() + s.start;
        if (!wcswidth_.is_valid() || s.plain || plain(text, s.length)) return static_cast<long>(s.length);
        return measured(Key{text, s.length, 0, false}, [&] { return call(text, s.length); });
    }

    // The width of a line of the pool with `fill` blanks after it (before it,
    // when `right`), as the library measures the padded text again. Blanks
    // next to printable ASCII each count one column, so such a line is as wide
    // as its text and its blanks; other text is measured with its blanks
    // (blanks after a joiner or a virama do not all count one column).
    long padded(Span line, size_t fill, bool right) const {
        const char32_t *text = g_.pool.data() + line.start;
        if (!wcswidth_.is_valid() || line.plain) return static_cast<long>(line.length + fill);
        if (line.length == 0 || plain(right ? text : text + line.length - 1, 1)) {
            const long width = (*this)(line);
            if (width >= 0) return width + static_cast<long>(fill);
        }
        // Text whose code points the library sums: the blanks add their own.
        if (summed_)
            if (std::optional<long> w = terminal_width::width(*summed_, text, line.length))
                return *w + static_cast<long>(fill);
        padded_by_library = true;
        return measured(Key{text, line.length, fill, right}, [&] {
            Text blanked;
            blanked.reserve(line.length + fill);
            if (right) blanked.append(fill, U' ');
            blanked.append(text, line.length);
            if (!right) blanked.append(fill, U' ');
            return call(blanked.data(), blanked.size());
        });
    }

  private:
    // A text of the pool with the blanks that pad it.
    struct Key {
        const char32_t *text;
        size_t length, fill;
        bool right;
        bool operator==(const Key &o) const {
            return length == o.length && fill == o.fill && right == o.right &&
                   std::char_traits<char32_t>::compare(text, o.text, length) == 0;
        }
    };
    struct KeyHash {
        size_t operator()(const Key &k) const {
            size_t h = std::hash<std::u32string_view>()(std::u32string_view(k.text, k.length));
            return h ^ (k.fill * 0x9e3779b97f4a7c15ULL + (k.right ? 1 : 0));
        }
    };

    static bool plain(const char32_t *text, size_t length) {
        for (size_t i = 0; i < length; ++i)
            if (text[i] < 0x20 || text[i] > 0x7e) return false;
        return true;
    }

    template <typename F>
    long measured(const Key &key, F &&measure) const {
        auto found = widths_.find(key);
        if (found != widths_.end()) return found->second;
        const long width = measure();
        widths_.emplace(key, width);
        return width;
    }

    long call(const char32_t *text, size_t length) const {
        if (summed_)
            if (std::optional<long> w = terminal_width::width(*summed_, text, length)) {
                if (*w < 0) additive = false;
                return *w;
            }
        PyObject *str = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text, static_cast<Py_ssize_t>(length));
        if (!str) throw nb::python_error();
        const long width = static_cast<long>(as_long_long(wcswidth_(nb::steal(str))));
        if (width < 0) additive = false;
        return width;
    }

    const Grid &g_;
    nb::object wcswidth_;
    terminal_width::Summed *summed_ = nullptr;
    mutable std::unordered_map<Key, long, KeyHash> widths_;
};

struct Part {
    Span text;
    long width;
};

// A line as written: its text and the blanks that follow (or precede) it.
struct Line {
    Span text;
    size_t fill;
    // How much wider than long the line's part is (the part measured with the line: see `layout`).
    long excess = 0;
    // Its padded width was the width library's measure of the line with its blanks.
    bool by_library = false;
};

// Spans are the labels, then the cells row by row: span k has the parts
// `parts[part_first[k]..part_first[k+1])` and the lines likewise. In a table
// without line breaks every span is one line: line k is span k's.
struct Layout {
    std::vector<Part> parts;
    std::vector<size_t> part_first;
    std::vector<Line> lines;
    std::vector<size_t> line_first;
    std::vector<long> widths;  // per column
    bool single = false;
    // Per column, the widest part of the cells after the first row's, and of all (the column's target).
    std::vector<long> tail_widest, targets;

    // A table whose every text is as wide as it is long, one line a cell: the cells' lines are not stored
    // but read from the grid (`lines` holds the labels' alone), each padded to its column's widest text.
    const Grid *cells = nullptr;

    size_t line_count(size_t k) const { return single ? 1 : line_first[k + 1] - line_first[k]; }
    // Line `i` of span `k`, in column `c`.
    Line line(size_t k, size_t i, size_t c) const {
        if (cells && k >= cells->columns) {
            const Span &text = cells->cells[k - cells->columns];
            return {text, static_cast<size_t>(targets[c]) - text.length};
        }
        return single ? lines[k] : lines[line_first[k] + i];
    }
};

// The layout below for a table without line breaks: each span is one part
// and one line.
Layout single_line_layout(const Grid &g, const Measure &measure) {
    const size_t C = g.columns, spans = g.labels.size() + g.cells.size();
    Layout out;
    out.single = true;
    std::vector<long> width(C);  // per span: the labels' now, the cells' below when they are measured
    std::vector<long> minimum(C), widest_part(C);
    for (size_t c = 0; c < C; ++c) {
        width[c] = measure(g.labels[c]);
        minimum[c] = widest_part[c] = width[c] + 2;
    }
    // Without the width library every text is as wide as it is long.
    const bool lengths = !measure.by_library();
    out.tail_widest.assign(C, std::numeric_limits<long>::min());
    // The cells' widths are kept only when measured: by their lengths, the lines are read from the grid.
    if (!lengths) width.resize(spans);
    // Row by row and column by column (span k = C + r * C + c).
    for (size_t r = 0, k = C; r < g.rows; ++r)
        for (size_t c = 0; c < C; ++c, ++k) {
            const Span &cell = g.cells[k - C];
            const long w = lengths || cell.plain ? static_cast<long>(cell.length) : measure(cell);
            if (!lengths) width[k] = w;
            if (w > widest_part[c]) widest_part[c] = w;
            if (r >= 1 && w > out.tail_widest[c]) out.tail_widest[c] = w;
        }
    if (lengths) {
        // Every line is its text padded to the column's widest: the cells' lines are read from the grid.
        out.widths = out.targets = widest_part;
        out.cells = &g;
        out.lines.reserve(C);
        for (size_t c = 0; c < C; ++c) out.lines.push_back({g.labels[c], size_t(out.widths[c] - width[c])});
        return out;
    }
    out.widths = minimum;
    out.targets = widest_part;
    // The labels' lines are set once the widths are known; the cells' are made in order, each while its
    // memory is at hand.
    out.lines.reserve(spans);
    out.lines.resize(C);
    for (size_t r = 0, k = C; r < g.rows; ++r)
        for (size_t c = 0; c < C; ++c, ++k) {
            const Span &line = g.cells[k - C];
            const long gap = widest_part[c] - width[k];
            const size_t fill = gap > 0 ? static_cast<size_t>(gap) : 0;
            // Field by field: a whole new line copied in stalls on its parts just written.
            Line &out_line = out.lines.emplace_back();
            out_line.text = line;
            out_line.fill = fill;
            out_line.excess = width[k] - static_cast<long>(line.length);
            // The library measures the padded text again.
            long padded = width[k] + static_cast<long>(fill);
            if (!line.plain && fill != 0) {
                measure.padded_by_library = false;
                padded = measure.padded(line, fill, g.right[c]);
                out_line.by_library = measure.padded_by_library;
            }
            if (padded > out.widths[c]) out.widths[c] = padded;
        }
    for (size_t c = 0; c < C; ++c)
        out.lines[c] = {g.labels[c], width[c] < out.widths[c] ? size_t(out.widths[c] - width[c]) : 0};
    return out;
}

// The layout as the library makes it. Labels: every part is a line padded to
// the column width. Cells (stripped): in a table with line breaks, a cell's
// lines are those of `str.splitlines`, line j padded to the widest part of
// the column corrected by part j's own width (they are the same text but
// after a "\r\n", which is one break for the lines and two for the parts),
// and an empty cell has no line; else a cell is one line.
Layout layout(const Grid &g, const Measure &measure) {
    if (!g.multiline) return single_line_layout(g, measure);
    const size_t C = g.columns, spans = g.labels.size() + g.cells.size();
    Layout out;
    out.part_first.reserve(spans + 1);
    out.parts.reserve(spans);
    auto span_at = [&](size_t k) { return k < C ? g.labels[k] : g.cells[k - C]; };
    // The parts of every span, measured; with them the widest part of each
    // column, at least the label's and two blanks (the label row comes first).
    std::vector<long> minimum(C), widest_part(C);
    out.tail_widest.assign(C, std::numeric_limits<long>::min());
    for (size_t k = 0; k < spans; ++k) {
        out.part_first.push_back(out.parts.size());
        const Span s = span_at(k);
        long widest = std::numeric_limits<long>::min();  // a span has at least one part
        auto add = [&](Span part) {
            const long width = measure(part);
            out.parts.push_back({part, width});
            widest = std::max(widest, width);
        };
        if (!g.multiline)
            add(s);
        else
            for_each_part(g.pool, s, add);
        const size_t c = k % C;
        if (k < C)
            minimum[c] = widest_part[c] = widest + 2;
        else
            widest_part[c] = std::max(widest_part[c], widest);
        if (k >= 2 * C) out.tail_widest[c] = std::max(out.tail_widest[c], widest);
    }
    out.part_first.push_back(out.parts.size());

    // The cells' lines; the column width is the widest padded line (at least the minimum).
    out.widths = minimum;
    out.targets = widest_part;
    std::vector<Line> cell_lines;
    std::vector<size_t> cell_first;
    cell_first.reserve(g.cells.size() + 1);
    for (size_t r = 0; r < g.rows; ++r)
        for (size_t c = 0; c < C; ++c) {
            const size_t k = C + r * C + c;
            cell_first.push_back(cell_lines.size());
            const Span s = span_at(k);
            const long target = widest_part[c];
            auto add = [&](Span line, size_t j) {
                const Part &part = out.parts[out.part_first[k] + j];
                const long length = target - (part.width - static_cast<long>(part.text.length));
                const size_t fill = length > static_cast<long>(line.length) ? length - line.length : 0;
                cell_lines.push_back({line, fill, part.width - static_cast<long>(part.text.length)});
                // The library measures the padded text again.
                long width;
                if (fill == 0 && line.start == part.text.start && line.length == part.text.length) {
                    width = part.width;
                } else {
                    measure.padded_by_library = false;
                    width = measure.padded(line, fill, g.right[c]);
                    cell_lines.back().by_library = measure.padded_by_library;
                }
                out.widths[c] = std::max(out.widths[c], width);
            };
            if (!g.multiline) {
                add(s, 0);
            } else {
                size_t j = 0;
                for_each_line(g.pool, s, [&](Span line) { add(line, j++); });
            }
        }
    cell_first.push_back(cell_lines.size());

    // The labels' lines, padded to the column width; then the cells'.
    out.line_first.reserve(spans + 1);
    out.lines.reserve(out.parts.size());
    for (size_t c = 0; c < C; ++c) {
        out.line_first.push_back(out.lines.size());
        for (size_t i = out.part_first[c]; i < out.part_first[c + 1]; ++i) {
            const Part &part = out.parts[i];
            out.lines.push_back({part.text, part.width < out.widths[c] ? size_t(out.widths[c] - part.width) : 0});
        }
    }
    const size_t base = out.lines.size();
    for (size_t i = 0; i < g.cells.size(); ++i) out.line_first.push_back(base + cell_first[i]);
    out.line_first.push_back(base + cell_lines.size());
    out.lines.insert(out.lines.end(), cell_lines.begin(), cell_lines.end());
    return out;
}

// Where the writer puts the text: a count of its characters (and the largest
// of them), then the text itself, straight into the str of that size and kind.
struct Count {
    size_t size = 0;
    std::vector<size_t> *marks = nullptr;  // where each row begins, when wanted
    void mark() {
        if (marks) marks->push_back(size);
    }
    void put(char32_t) { ++size; }
    void put(size_t n, char32_t) { size += n; }
    void put(const char32_t *, size_t n) { size += n; }
};

template <typename Char>
struct Into {
    Char *at;
    void mark() {}
    void put(char32_t c) { *at++ = static_cast<Char>(c); }
    void put(size_t n, char32_t c) { at = std::fill_n(at, n, static_cast<Char>(c)); }
    void put(const char32_t *text, size_t n) {
        if constexpr (sizeof(Char) == sizeof(char32_t))
            at = reinterpret_cast<Char *>(std::copy_n(text, n, reinterpret_cast<char32_t *>(at)));
        else
            for (size_t i = 0; i < n; ++i) *at++ = static_cast<Char>(text[i]);
    }
};

template <typename Sink>
class Writer {
  public:
    Writer(const Grid &g, const Layout &layout, bool padded, Sink sink)
        : out(sink), g_(g), layout_(layout), padded_(padded) {}

    // One table row: `count` output lines, column c showing line k of span
    // `first_span + c`, blank where the span has no such line.
    void row(size_t first_span, size_t count) {
        out.mark();
        for (size_t k = 0; k < count; ++k) {
            if (started_) out.put(U'\n');
            started_ = true;
            out.put(U'|');
            for (size_t c = 0; c < g_.columns; ++c) {
                out.put(U' ');
                const size_t span = first_span + c;
                if (k < layout_.line_count(span))
                    cell(layout_.line(span, k, c), c);
                else if (padded_)
                    out.put(static_cast<size_t>(layout_.widths[c]), U' ');
                out.put(U' ');
                out.put(U'|');
            }
        }
    }

    void alignment_line() {
        out.put(U'\n');
        out.put(U'|');
        for (size_t c = 0; c < g_.columns; ++c) {
            const size_t dashes = padded_ ? static_cast<size_t>(layout_.widths[c]) + 1 : 2;
            if (!g_.right[c]) out.put(U':');
            out.put(dashes, U'-');
            if (g_.right[c]) out.put(U':');
            out.put(U'|');
        }
    }

    Sink out;

  private:
    void cell(const Line &line, size_t c) {
        const size_t fill = padded_ ? line.fill : 0;
        if (g_.right[c]) out.put(fill, U' ');
        out.put(g_.pool.data() + line.text.start, line.text.length);
        if (!g_.right[c]) out.put(fill, U' ');
    }

    const Grid &g_;
    const Layout &layout_;
    bool padded_;
    bool started_ = false;
};

// What a rendering without header row records for the rendering of the same
// rows with the first of them as the labels: where the alignment line and
// each row begin in the text, the column widths, and per column the widest
// part of the rows after the first. Made only where every width is the sum of
// its code points' widths and the table is padded: every line of a cell is
// then padded to its column's widest part, so the rows after the first are
// written alike under either label row whenever the column widths agree.
struct Summary {
    std::vector<long> widths, tail_widest;
    std::vector<size_t> row_begin;  // per row, then the end of the text
    size_t align_begin = 0;
    size_t tail_lines = 0;  // the lines of the rows after the first
    size_t tail_pool = 0;   // the characters of their cells (the index column aside)
    size_t size = 0;
    bool multiline = false, tail_multiline = false, tail_measured = false, tail_returns = false;
    Py_UCS4 tail_widest_char = '|';
    // The lines of cells after the first row whose part is wider or narrower
    // than long, in the order written: the rest are padded to their column's width.
    struct Uneven {
        size_t line, column, length;
        long excess;
        // For a line whose padded width the width library measured: its text, to measure it again.
        std::u32string text;
    };
    std::vector<Uneven> uneven;
};

// The output lines of the table and whether it is padded.
struct Shape {
    size_t label_lines = 1, total_lines = 0;
    std::vector<size_t> row_lines;
    double line_width = 1;
    bool padded = false;
};

// Tables measured by the width library, or holding "\r", keep the library's
// padded layout; other tables are padded unless the padding would dwarf
// their own text.
bool padded_layout(const Grid &g, double line_width, size_t total_lines, size_t pool, bool always_padded) {
    const double padded_size = line_width * static_cast<double>(total_lines);
    const double natural_size =
        static_cast<double>(pool) + static_cast<double>(total_lines) * (1 + 3.0 * static_cast<double>(g.columns));
    return always_padded || (g.terminal && g.measured) || g.returns || padded_size <= 4 * natural_size + (1 << 20);
}

nb::str render(const Grid &g, bool always_padded = false, Summary *summary = nullptr) {
    const size_t C = g.columns;
    const Measure measure(g);
    const Layout lines = layout(g, measure);

    // Output lines: the label lines, the alignment line, the rows' lines (in a
    // table with line breaks a row spans its tallest cell, and a row whose
    // cells are all empty spans none).
    size_t label_lines = 1;
    for (size_t c = 0; c < C; ++c) label_lines = std::max(label_lines, lines.line_count(c));
    std::vector<size_t> row_lines(g.rows, 1);
    size_t total_lines = label_lines + 1;
    for (size_t r = 0; r < g.rows; ++r) {
        if (g.multiline) {
            size_t n = 0;
            for (size_t c = 0; c < C; ++c) n = std::max(n, lines.line_count(C + r * C + c));
            row_lines[r] = n;
        }
        total_lines += row_lines[r];
    }
    double line_width = 1;
    for (long w : lines.widths) line_width += static_cast<double>(w) + 3;
    const bool padded = padded_layout(g, line_width, total_lines, g.pool.size() + g.reused, always_padded);

    auto write = [&](auto sink) {
        Writer w(g, lines, padded, sink);
        w.row(0, label_lines);
        w.out.mark();
        w.alignment_line();
        for (size_t r = 0; r < g.rows; ++r) w.row(C + r * C, row_lines[r]);
        return w.out;
    };
    std::vector<size_t> marks;
    const bool summed = summary && padded && measure.additive && g.rows >= 2 && lines.widths == lines.targets;
    Count counter;
    if (summed) {
        marks.reserve(g.rows + 2);
        counter.marks = &marks;
    }
    Count count;
    if (!g.multiline && padded && !measure.by_library()) {
        // One line a row and every text as long as it is wide: each line is "|" and its columns at their
        // widths, so the size and where each row begins follow from the widths alone.
        size_t width = 1;
        for (long w : lines.widths) width += static_cast<size_t>(w) + 3;
        count.size = total_lines * (width + 1) - 1;
        if (summed)
            for (size_t line = 0; line < total_lines; ++line) marks.push_back(line == 0 ? 0 : line * (width + 1) - 1);
    } else {
        count = write(counter);
    }
    if (summed) {
        summary->widths = lines.widths;
        summary->tail_widest = lines.tail_widest;
        summary->align_begin = marks[1];
        summary->row_begin.assign(marks.begin() + 2, marks.end());
        summary->row_begin.push_back(count.size);
        summary->tail_lines = total_lines - label_lines - 1 - row_lines[0];
        const size_t first_column = g.right[0] ? 1 : 0;  // the index column is the one aligned right
        for (size_t r = 1; r < g.rows; ++r)
            for (size_t c = first_column; c < C; ++c) summary->tail_pool += g.cells[r * C + c].length;
        summary->size = count.size;
        summary->multiline = g.multiline;
        summary->tail_multiline = g.tail_multiline;
        summary->tail_measured = g.tail_measured;
        summary->tail_returns = g.tail_returns;
        summary->tail_widest_char = g.tail_widest;
        size_t line_number = 0;
        for (size_t r = 1; r < g.rows; ++r)
            for (size_t k = 0; k < row_lines[r]; ++k, ++line_number)
                for (size_t c = 0; c < C; ++c) {
                    const size_t span = C + r * C + c;
                    if (k >= lines.line_count(span)) continue;
                    const Line line = lines.line(span, k, c);
                    if (line.excess != 0 || line.by_library)
                        summary->uneven.push_back(
                            {line_number, c, line.text.length, line.excess,
                             line.by_library ? Text(g.pool, line.text.start, line.text.length) : Text()});
                }
    }
    return new_text(count.size, g.widest,
                    [&](auto *data) { write(Into<std::remove_pointer_t<decltype(data)>>{data}); });
}

// The rows after the first of a base rendering, each line padded to the new
// widths after the label lines and a new alignment line. A column of a base
// line is " ", the text and its blanks, " |": as wide as the column and three
// characters, but for the uneven lines the summary lists, whose text is
// padded to the column's width less its excess. Nothing when the base's rows
// are not made of such lines.
std::optional<nb::str> padded_anew(const Grid &g, const Layout &lines, size_t label_lines, size_t head_size,
                                   Py_UCS4 widest, bool index, const void *from, int kind, const Summary &s) {
    const size_t C = g.columns, N = s.row_begin.size() - 1;
    size_t old_line = 1, new_line = 1;  // "|" and the columns
    for (size_t c = 0; c < C; ++c) {
        old_line += static_cast<size_t>(s.widths[c]) + 3;
        new_line += static_cast<size_t>(lines.widths[c]) + 3;
    }
    auto pad = [](long width, const Summary::Uneven &u) {
        const long fill = width - u.excess - static_cast<long>(u.length);
        return fill > 0 ? static_cast<size_t>(fill) : size_t(0);
    };
    // The uneven lines' own lengths, old and new.
    std::vector<long> old_extra(s.tail_lines, 0), new_extra(s.tail_lines, 0);
    for (const Summary::Uneven &u : s.uneven) {
        if (u.line >= s.tail_lines || u.column >= C || (index && u.column == 0)) return std::nullopt;
        old_extra[u.line] += static_cast<long>(u.length + pad(s.widths[u.column], u)) - s.widths[u.column];
        new_extra[u.line] += static_cast<long>(u.length + pad(lines.widths[u.column], u)) - lines.widths[u.column];
    }
    // Each row of the base is a whole number of lines, as long as they should be.
    std::vector<size_t> row_count(N, 0);
    size_t line_number = 0, size = 0;
    for (size_t r = 1; r < N; ++r) {
        const size_t end = s.row_begin[r + 1];
        for (size_t at = s.row_begin[r]; at < end; ++line_number, ++row_count[r]) {
            if (line_number >= s.tail_lines) return std::nullopt;
            at += 1 + static_cast<size_t>(static_cast<long>(old_line) + old_extra[line_number]);
            if (at > end) return std::nullopt;
            size += 1 + static_cast<size_t>(static_cast<long>(new_line) + new_extra[line_number]);
        }
    }
    if (line_number != s.tail_lines) return std::nullopt;
    Writer<Count> align(g, lines, true, Count{});
    align.alignment_line();
    return new_text(head_size + align.out.size + size, widest, [&](auto *data) {
        using Char = std::remove_pointer_t<decltype(data)>;
        Writer w(g, lines, true, Into<Char>{data});
        w.row(0, label_lines);
        w.alignment_line();
        Char *at = w.out.at;
        const Summary::Uneven *next = s.uneven.data(), *last = next + s.uneven.size();
        size_t line = 0;
        for (size_t r = 1; r < N; ++r) {
            size_t src = s.row_begin[r];
            for (size_t k = 0; k < row_count[r]; ++k, ++line) {
                src += 2;  // past "\n|"
                *at++ = '\n';
                *at++ = '|';
                for (size_t c = 0; c < C; ++c) {
                    const size_t before = static_cast<size_t>(s.widths[c]),
                                 after = static_cast<size_t>(lines.widths[c]);
                    if (index && c == 0) {
                        // The position, right-aligned, on the row's first line; blank on the others.
                        *at++ = ' ';
                        const std::string number = k == 0 ? std::to_string(r - 1) : std::string();
                        at = std::fill_n(at, after - number.size(), static_cast<Char>(' '));
                        at = std::copy(number.begin(), number.end(), at);
                        src += before + 1;
                    } else if (next != last && next->line == line && next->column == c) {
                        // " " and the text, padded anew.
                        at = copy_chars(at, from, kind, src, 1 + next->length);
                        at = std::fill_n(at, pad(lines.widths[c], *next), static_cast<Char>(' '));
                        src += 1 + next->length + pad(s.widths[c], *next);
                        ++next;
                    } else {
                        // " ", the text and its blanks, cut or widened to the new width.
                        at = copy_chars(at, from, kind, src, 1 + std::min(before, after));
                        if (after > before) at = std::fill_n(at, after - before, static_cast<Char>(' '));
                        src += before + 1;
                    }
                    *at++ = ' ';
                    *at++ = '|';
                    src += 2;
                }
            }
        }
    });
}

// The rendering of `rows` with the first row as the labels, made from the
// rendering of the same rows without header (`base`, with its summary): the
// new label lines, then the base's alignment line and its rows after the
// first, each row's position renumbered. Where a column's width changes with
// the labels, the rows after the first are printable ASCII (every line of a
// cell is then as long as its column is wide): each is padded to the new
// width, and the alignment line is written anew. Nothing when the padding or
// the kind of layout would differ, or the widths change for other rows; the
// table is then rendered in full.
std::optional<nb::str> header_from_base(nb::handle rows, bool index, bool terminal, nb::handle base, const Summary &s) {
    PyObject **items;
    Py_ssize_t width;
    if (!row_items(PyList_GET_ITEM(rows.ptr(), 0), items, width)) return std::nullopt;
    const size_t N = s.row_begin.size() - 1;  // the base's rows; the first becomes the labels
    Grid g;
    g.terminal = terminal;
    g.columns = static_cast<size_t>(width) + (index ? 1 : 0);
    if (g.columns != s.widths.size()) return std::nullopt;
    if (index) {
        append_ascii(g, g.labels, "");
        g.right.push_back(true);
    }
    for (Py_ssize_t c = 0; c < width; ++c)
        if (!append_text(g, items[c], false)) return std::nullopt;
    for (Py_ssize_t c = 0; c < width; ++c) g.right.push_back(false);
    g.multiline |= s.tail_multiline;
    g.measured |= s.tail_measured;
    g.returns |= s.tail_returns;
    if (g.multiline != s.multiline) return std::nullopt;

    // The labels' parts, measured: each is a label line padded to the column width.
    const Measure measure(g);
    Layout lines;
    std::vector<std::vector<Part>> label_parts(g.columns);
    size_t label_lines = 1;
    bool same_widths = true;
    for (size_t c = 0; c < g.columns; ++c) {
        std::vector<Part> &parts = label_parts[c];
        auto add = [&](Span part) { parts.push_back({part, measure(part)}); };
        if (g.multiline)
            for_each_part(g.pool, g.labels[c], add);
        else
            add(g.labels[c]);
        long widest = std::numeric_limits<long>::min();
        for (const Part &p : parts) widest = std::max(widest, p.width);
        long tail = s.tail_widest[c];
        if (index && c == 0) tail = static_cast<long>(std::to_string(N - 2).size());
        lines.widths.push_back(std::max(widest + 2, tail));
        same_widths &= lines.widths[c] == s.widths[c];
        label_lines = std::max(label_lines, parts.size());
    }
    // Lines the width library measured with their blanks are measured with the new blanks: none
    // may come out wider than its column (the other lines of the column are as wide).
    for (const Summary::Uneven &u : s.uneven) {
        if (u.text.empty() || u.column >= g.columns) continue;
        const long fill = lines.widths[u.column] - u.excess - static_cast<long>(u.length);
        const Span line{g.pool.size(), u.text.size(), false};
        g.pool += u.text;
        if (measure.padded(line, fill > 0 ? static_cast<size_t>(fill) : 0, g.right[u.column]) > lines.widths[u.column])
            return std::nullopt;
    }
    if (!measure.additive) return std::nullopt;
    for (size_t c = 0; c < g.columns; ++c) {
        lines.line_first.push_back(lines.lines.size());
        for (const Part &p : label_parts[c])
            lines.lines.push_back({p.text, p.width < lines.widths[c] ? size_t(lines.widths[c] - p.width) : 0});
    }
    lines.line_first.push_back(lines.lines.size());

    size_t pool = g.pool.size() + s.tail_pool;
    if (index)
        for (size_t r = 0; r + 1 < N; ++r) pool += std::to_string(r).size();
    double line_width = 1;
    for (long w : lines.widths) line_width += static_cast<double>(w) + 3;
    if (!padded_layout(g, line_width, label_lines + 1 + s.tail_lines, pool, false)) return std::nullopt;

    Writer<Count> head(g, lines, true, Count{});
    head.row(0, label_lines);
    const size_t head_size = head.out.size;
    const Py_UCS4 widest = std::max(g.widest, s.tail_widest_char);
    const void *from = PyUnicode_DATA(base.ptr());
    const int kind = PyUnicode_KIND(base.ptr());
    if (!same_widths) return padded_anew(g, lines, label_lines, head_size, widest, index, from, kind, s);
    const size_t align_size = s.row_begin[0] - s.align_begin, rows_size = s.size - s.row_begin[1];
    const size_t field = static_cast<size_t>(s.widths[0]);
    return new_text(head_size + align_size + rows_size, widest, [&](auto *data) {
        using Char = std::remove_pointer_t<decltype(data)>;
        Writer w(g, lines, true, Into<Char>{data});
        w.row(0, label_lines);
        Char *at = copy_chars(w.out.at, from, kind, s.align_begin, align_size);
        Char *rows_at = at;
        copy_chars(at, from, kind, s.row_begin[1], rows_size);
        if (!index) return;
        // Each row's first line: "\n| ", its position right-aligned in the index column.
        for (size_t r = 1; r < N; ++r) {
            Char *cell = rows_at + (s.row_begin[r] - s.row_begin[1]) + 3;
            const std::string number = std::to_string(r - 1);
            std::fill_n(cell, field - number.size(), static_cast<Char>(' '));
            std::copy(number.begin(), number.end(), cell + (field - number.size()));
        }
    });
}
// The index option when the direct path can honour it: absent (shown),
// True or False, and no other option.
bool direct_options(const nb::kwargs &options, bool &index) {
    index = true;
    if (!options.is_valid()) return true;
    for (auto [key, value] : options) {
        if (!PyUnicode_Check(key.ptr()) || PyUnicode_CompareWithASCIIString(key.ptr(), "index") != 0) return false;
        if (value.ptr() == Py_True)
            index = true;
        else if (value.ptr() == Py_False)
            index = false;
        else
            return false;
    }
    return true;
}

// -------------------------------------------------------- the library path --

// Number parsing stays on for the row labels (so they render as the library
// renders positions) and is off for every data column, whose cells keep
// their text.
nb::list data_columns(nb::handle frame, bool with_index) {
    const size_t columns = nb::len(nb::object(frame.attr("columns")));
    const size_t first = with_index ? 1 : 0;
    nb::list indices;
    for (size_t i = 0; i < columns; ++i) indices.append(first + i);
    return indices;
}

bool holds_bar(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) return false;
    nb::str bar("|");
    const Py_ssize_t at = PyUnicode_Find(value.ptr(), bar.ptr(), 0, PY_SSIZE_T_MAX, 1);
    if (at == -2) throw nb::python_error();
    return at >= 0;
}

nb::object escape_bar(nb::handle value) {
    if (!holds_bar(value)) return nb::borrow(value);
    PyObject *r = PyUnicode_Replace(value.ptr(), nb::str("|").ptr(), nb::str("\\|").ptr(), -1);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// The frame with "|" in its text cells and labels written "\|"; the frame
// itself when it holds none.
nb::object frame_with_escaped_bars(nb::handle frame) {
    bool found = false;
    for (nb::handle label : frame.attr("columns"))
        if (holds_bar(label)) found = true;
    if (!found) {
        nb::object tuples = frame.attr("itertuples")(nb::arg("index") = false, nb::arg("name") = nb::none());
        for (nb::handle row : tuples) {
            for (nb::handle value : row)
                if (holds_bar(value)) {
                    found = true;
                    break;
                }
            if (found) break;
        }
    }
    if (!found) return nb::borrow(frame);
    // Any cell may come: a null or a number beside a text with "|" (rows read back from JSON) is left to the
    // library to render.
    nb::object escaper = nb::cpp_function([](nb::handle value) { return escape_bar(value); }, nb::arg("value").none());
    nb::object escaped = frame.attr("map")(escaper);
    return escaped.attr("rename")(nb::arg("columns") = escaper);
}

nb::str library_markdown(nb::handle frame, const nb::kwargs &options) {
    nb::dict kw;
    if (options.is_valid())
        for (auto [k, v] : options) kw[k] = v;
    nb::object shown = frame_with_escaped_bars(frame);
    // A frame without rows has no cells to parse (and the table library
    // refuses column numbers for it).
    if (!kw.contains("disable_numparse") && nb::len(shown) > 0) {
        bool with_index = true;
        if (kw.contains("index")) with_index = truthy(nb::object(kw["index"]));
        kw["disable_numparse"] = data_columns(shown, with_index);
    }
    return nb::borrow<nb::str>(call_kw(shown.attr("to_markdown"), kw));
}

// ------------------------------------------------------ renderings kept --

// How a direct rendering was made: the options and how the library measures.
struct Setting {
    bool header = false, index = true;
    Widths widths = Widths::Length;

    bool same(const Setting &o) const { return header == o.header && index == o.index && widths == o.widths; }
};

// A table is rendered again on its way through the stages: the loader renders
// its grid, the spreadsheet parser the same grid when trimming took nothing
// off, the table chunker the same rows once more (to see whether they fit and
// for the table's identity). The latest direct renderings are kept with the
// cells they were made from, the very objects: plain text cannot change, and
// a cell held here cannot be freed and its address reused by another object.
// A rendering is handed out again for rows of the same shape holding the same
// cell objects, rendered with the same options under the same width setting
// (the library's own width function, or the code-point count). Rows changed in any way (a cell replaced, a row added,
// dropped or cut short) miss and are rendered anew. Only a few renderings of
// bounded size are kept, so that what stays in memory after the last stage is
// bounded too.
class Kept {
  public:
    // The kept rendering of `rows` under `setting`; an invalid handle when there is none.
    nb::object find(nb::handle rows, const Setting &setting) const {
        const Entry *entry = entry_of(rows, setting, false);
        return entry ? entry->text : nb::object();
    }

    // The kept rendering of `rows` under `setting` with its summary, when it has one.
    struct Summed {
        nb::object text;
        std::shared_ptr<const Summary> summary;
        std::shared_ptr<const HeldCells> cells;
    };
    Summed find_summed(nb::handle rows, const Setting &setting) const {
        const Entry *entry = entry_of(rows, setting, true);
        if (!entry) return {};
        return {entry->text, entry->summary, entry->cells};
    }

    // The cells of a kept rendering, this very text.
    std::shared_ptr<const HeldCells> cells_of(nb::handle text) const {
        for (const Entry &entry : entries_)
            if (entry.text.is(text)) return entry.cells;
        return {};
    }

    // Keeps the rendering of `rows` (rows the direct path has read: plain text
    // cells in rows of one length) as the newest.
    // `cells`, when given, are those of `rows` held already (for another rendering of them).
    void keep(nb::handle rows, const Setting &setting, nb::handle text, std::shared_ptr<const Summary> summary = {},
              std::shared_ptr<const HeldCells> cells = {}) {
        const size_t size = static_cast<size_t>(PyUnicode_GET_LENGTH(text.ptr()));
        if (size > kMaxText) return;
        Entry entry;
        entry.cells = cells ? std::move(cells) : hold_cells(rows);
        if (!entry.cells) return;
        entry.setting = setting;
        entry.summary = std::move(summary);
        entry.text = nb::borrow(text);
        entry.size = size;
        size_t total = size;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (total + it->size > kMaxText || static_cast<size_t>(it - entries_.begin()) + 1 >= kMaxEntries) {
                it = entries_.erase(it);
            } else {
                total += it->size;
                ++it;
            }
        }
        entries_.insert(entries_.begin(), std::move(entry));
    }

  private:
    // At most this many renderings, of this many characters in all.
    static constexpr size_t kMaxEntries = 4;
    static constexpr size_t kMaxText = size_t(1) << 24;

    struct Entry {
        Setting setting;
        nb::object text;
        size_t size = 0;
        std::shared_ptr<const HeldCells> cells;
        std::shared_ptr<const Summary> summary;
    };
    std::vector<Entry> entries_;  // the newest first

    // The newest entry of `rows` under `setting` (with a summary, if `summed`).
    const Entry *entry_of(nb::handle rows, const Setting &setting, bool summed) const {
        for (const Entry &entry : entries_)
            if ((!summed || entry.summary) && entry.setting.same(setting) && entry.cells->holds(rows)) return &entry;
        return nullptr;
    }
};

Kept &kept() {
    static Kept *k = new Kept();  // lives to the end of the process, as the interpreter may outlive it
    return *k;
}

// The table of `rows` rendered here, when the options are the direct path's
// and the library is still the one in place; nothing when the library has to
// render it.
std::optional<nb::str> direct_markdown(nb::handle rows, bool header, const nb::kwargs &options) {
    Setting setting;
    setting.header = header;
    if (!direct_options(options, setting.index)) return std::nullopt;
    setting.widths = library_in_place();
    if (setting.widths == Widths::Elsewhere) return std::nullopt;
    if (nb::object text = kept().find(rows, setting); text.is_valid()) return nb::borrow<nb::str>(text);
    const bool terminal = setting.widths == Widths::Terminal;
    if (header) {
        // The same rows rendered without header row: their rows after the first are this rendering's rows.
        Setting without = setting;
        without.header = false;
        auto [base, summary, cells] = kept().find_summed(rows, without);
        if (summary)
            if (std::optional<nb::str> text = header_from_base(rows, setting.index, terminal, base, *summary)) {
                kept().keep(rows, setting, *text, {}, std::move(cells));
                return text;
            }
    }
    Grid g;
    g.terminal = terminal;
    g.hold = true;
    if (!read_grid(rows, header, setting.index, g)) return std::nullopt;
    auto summary = header ? nullptr : std::make_shared<Summary>();
    nb::str text = render(g, false, summary.get());
    if (summary && summary->row_begin.empty()) summary.reset();
    const Py_ssize_t count = PyList_GET_SIZE(rows.ptr());
    auto cells =
        std::make_shared<const HeldCells>(count, static_cast<Py_ssize_t>(g.held.size()) / count, std::move(g.held));
    kept().keep(rows, setting, text, std::move(summary), std::move(cells));
    return text;
}

}  // namespace

nb::str frame_to_markdown(nb::handle frame, nb::kwargs options) { return library_markdown(frame, options); }

nb::str frame_rows_to_markdown(nb::handle frame, nb::handle constructor, nb::handle rows, bool header,
                               nb::kwargs options) {
    if (constructor.is(frame_class()) && Py_TYPE(frame.ptr()) == reinterpret_cast<PyTypeObject *>(frame_class().ptr()))
        if (std::optional<nb::str> text = direct_markdown(rows, header, options)) return std::move(*text);
    return library_markdown(frame, options);
}

nb::str rows_frame_to_markdown(nb::handle constructor, nb::handle rows, bool header, nb::kwargs options) {
    if (constructor.is(frame_class()))
        if (std::optional<nb::str> text = direct_markdown(rows, header, options)) return std::move(*text);
    // The direct path has been tried: the library renders the frame.
    nb::object frame;
    if (header) {
        const Py_ssize_t count = static_cast<Py_ssize_t>(nb::len(rows));
        frame = constructor(slice(rows, 1, count), nb::arg("columns") = rows[0]);
    } else {
        frame = constructor(rows);
    }
    return library_markdown(frame, options);
}

nb::str rows_to_markdown(nb::handle rows, nb::kwargs options) {
    if (std::optional<nb::str> text = direct_markdown(rows, false, options)) return std::move(*text);
    return library_markdown(frame_class()(rows), options);
}

HeldCells::HeldCells(Py_ssize_t rows, Py_ssize_t width, std::vector<nb::object> cells)
    : rows_(rows), width_(width), cells_(std::move(cells)) {}

bool HeldCells::holds(nb::handle given) const {
    if (!PyList_CheckExact(given.ptr()) || PyList_GET_SIZE(given.ptr()) != rows_) return false;
    PyObject **items;
    Py_ssize_t w;
    const nb::object *cell = cells_.data();
    for (Py_ssize_t r = 0; r < rows_; ++r) {
        if (!row_items(PyList_GET_ITEM(given.ptr(), r), items, w) || w != width_) return false;
        for (Py_ssize_t c = 0; c < w; ++c, ++cell)
            if (items[c] != cell->ptr()) return false;
    }
    return true;
}

std::shared_ptr<const HeldCells> held_cells(nb::handle text) { return kept().cells_of(text); }

std::shared_ptr<const HeldCells> hold_cells(nb::handle rows, bool (*accept)(PyObject *cell)) {
    if (!PyList_CheckExact(rows.ptr())) return {};
    const Py_ssize_t count = PyList_GET_SIZE(rows.ptr());
    PyObject **items;
    Py_ssize_t width = 0, first = 0;
    std::vector<nb::object> cells;
    for (Py_ssize_t r = 0; r < count; ++r) {
        if (!row_items(PyList_GET_ITEM(rows.ptr(), r), items, width)) return {};
        if (r == 0) {
            first = width;
            cells.reserve(static_cast<size_t>(count * width));
        }
        if (width != first) return {};
        for (Py_ssize_t c = 0; c < width; ++c) {
            if (accept && !accept(items[c])) return {};
            cells.push_back(nb::borrow(items[c]));
        }
    }
    return std::make_shared<const HeldCells>(count, first, std::move(cells));
}

bool lists_of_one_length(nb::handle rows) {
    if (!PyList_CheckExact(rows.ptr())) return false;
    const Py_ssize_t count = PyList_GET_SIZE(rows.ptr());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *row = PyList_GET_ITEM(rows.ptr(), i);
        if (!PyList_CheckExact(row) || PyList_GET_SIZE(row) != PyList_GET_SIZE(PyList_GET_ITEM(rows.ptr(), 0)))
            return false;
    }
    return true;
}

nb::str rows_to_markdown_with_headers(nb::handle rows, nb::handle headers) {
    const Widths widths = library_in_place();
    if (widths != Widths::Elsewhere) {
        Grid g;
        g.terminal = widths == Widths::Terminal;
        if (read_headed_grid(rows, headers, g)) return render(g, true);
    }
    nb::kwargs options;
    options["headers"] = headers;
    options["tablefmt"] = "pipe";
    options["index"] = false;
    return library_markdown(frame_class()(rows), options);
}

}  // namespace vt::table
