// `TableChunker`: cuts one table element into table chunks that each read as a
// complete table (caption, header, rows, closing part), rendered as Markdown,
// CSV, HTML or YAML.
#include "vorn_tavrine/chunker/table/table_chunker.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/table.hpp"
#include "core/text.hpp"
#include "core/text_splitter.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::chunker::table {
namespace {

constexpr const char *kModule = "vorn_tavrine.chunker.table.table_chunker";
constexpr const char *kSingleTableOnly = "Table Chunker only accepts a single table element as input.";
constexpr const char *kUpperCaption = "upper_table_caption";
constexpr const char *kLowerCaption = "lower_table_caption";
constexpr const char *kRawTable = "raw_table";

const ModuleHandle this_module{kModule};

// ------------------------------------------------------------ formats --

enum class Format { Markdown, Csv, Html, Yaml, Unsupported };

// Formats compare exactly: "Markdown" or "CSV" are other values.
Format parse_format(nb::handle value) {
    if (str_equals(value, MARKDOWN)) return Format::Markdown;
    if (str_equals(value, CSV)) return Format::Csv;
    if (str_equals(value, HTML)) return Format::Html;
    if (str_equals(value, YAML)) return Format::Yaml;
    return Format::Unsupported;
}

[[noreturn]] void unsupported_format(nb::handle value) {
    raise(PyExc_ValueError, cat("Unsupported table format: ", plain_text(value)));
}

// The instance's format as it stands now.
Format format_of(nb::handle self) {
    nb::object value = self.attr("table_format");
    Format format = parse_format(value);
    if (format == Format::Unsupported) unsupported_format(value);
    return format;
}

// ---------------------------------------------------- Python helpers --

// `sep.join(parts)` over Python strings (no UTF-8 round trip, so any text the
// interpreter holds passes through unchanged).
nb::str join(const char *sep, nb::handle parts) { return str_join(nb::str(sep), parts); }

nb::str concat(std::initializer_list<nb::handle> parts) {
    nb::list items;
    for (nb::handle p : parts) items.append(p);
    return join("", items);
}

nb::str str_method(nb::handle text, const char *name) { return nb::borrow<nb::str>(text.attr(name)()); }

// White space removed at both ends, as the interpreter's `str.strip` does.
nb::str strip(nb::handle text) { return str_method(text, "strip"); }

// `str(value)`.
nb::str text_of(nb::handle value) { return nb::str(value); }

// ------------------------------------------------------ table metadata --

// A metadata key's value; an invalid handle when the record lacks the key.
nb::object metadata_value(nb::handle metadata, const char *key) { return attr_if_present(metadata, key); }

// `raw_table`: absent or null reads as a table without rows.
nb::object raw_rows(nb::handle metadata) {
    nb::object rows = metadata_value(metadata, kRawTable);
    if (!rows.is_valid() || rows.is_none()) return nb::list();
    return rows;
}

// A caption as chunk text shows it: absent or null is no caption.
nb::str caption_text(nb::handle metadata, const char *key) {
    nb::object value = metadata_value(metadata, key);
    if (!value.is_valid() || value.is_none()) return nb::str("");
    return text_of(value);
}

// A caption as the table's identity reads it: absent is empty, any present
// value counts in its text form (so a null caption reads "None").
nb::str caption_identity(nb::handle metadata, const char *key) {
    nb::object value = metadata_value(metadata, key);
    if (!value.is_valid()) return nb::str("");
    return text_of(value);
}

// ---------------------------------------------------------------- rows --

Py_ssize_t widest_row(nb::handle rows) {
    Py_ssize_t width = 0;
    for (nb::handle row : rows) width = std::max(width, length(row));
    return width;
}

// A new list holding the row's cells followed by "" up to `width` cells.
nb::list padded_row(nb::handle row, Py_ssize_t width) {
    nb::list out = to_list(row);
    nb::str empty("");
    for (Py_ssize_t k = length(out); k < width; ++k) out.append(empty);
    return out;
}

nb::list padded_rows(nb::handle rows, Py_ssize_t width) {
    nb::list out;
    for (nb::handle row : rows) out.append(padded_row(row, width));
    return out;
}

// The rows of a frame without header. Rows of unequal length are padded with
// empty cells, so that the cells a short row lacks render empty instead of as
// the data-frame library's missing-value marker ("nan", "NaN").
nb::object even_rows(nb::handle rows) {
    Py_ssize_t width = -1;
    bool ragged = false;
    for (nb::handle row : rows) {
        // An exact list or tuple has its length read in place (reading it runs no Python code).
        const Py_ssize_t n = is_exact_list(row) || is_exact_tuple(row) ? Py_SIZE(row.ptr()) : length(row);
        if (width >= 0 && n != width) ragged = true;
        width = std::max(width, n);
    }
    if (!ragged) return nb::borrow(rows);
    return padded_rows(rows, width);
}

nb::object data_frame_class(nb::handle mod) { return mod.attr("pd").attr("DataFrame"); }

// The first row gives the column labels (an index error when there is none).
// `constructor`, when given, receives the data-frame class that built it.
nb::object frame_with_header(nb::handle mod, nb::handle rows, nb::object *constructor = nullptr) {
    nb::object header = item(rows, 0);
    nb::object body_rows = slice(rows, 1, PY_SSIZE_T_MAX);
    nb::object cls = data_frame_class(mod);
    if (constructor) *constructor = cls;
    return cls(body_rows, nb::arg("columns") = header);
}

// A frame with the header row as labels and no data rows.
nb::object header_only_frame(nb::handle mod, nb::handle header) {
    return data_frame_class(mod)(nb::arg("columns") = header);
}

// ------------------------------------------------- rendering reuse --

// The data-frame class of the library itself: only its frames' renderings are
// reused.
PyObject *library_frame_class = nullptr;

// Cells of these types cannot change, so the same cell objects render the same.
bool immutable_cell(PyObject *cell) {
    nb::handle value(cell);
    return value.is_none() || is_exact_str(value) || is_exact_int(value) || is_exact_float(value) || is_bool(value);
}

// One `chunk` call renders the same rows to Markdown more than once: the
// converted text with the header row, the header lines of the split chunks,
// and the table's identity, which reads as the first conversion. The
// renderings made during the call are kept here and handed out again for a
// frame built by the same constructor from the very same cells (compared one
// by one by identity against the cells held when the text was kept, so rows
// changed in place meanwhile miss), with the same header flag and the index
// shown or not. Rows holding anything but plain immutable values, or rows of
// unequal length, are never kept.
class MarkdownMemo {
  public:
    // The kept text for these inputs; an invalid handle when there is none.
    nb::object find(nb::handle constructor, nb::handle rows, bool header, bool index) const {
        for (const Entry &entry : entries_)
            if (entry.header == header && entry.index == index && entry.constructor.is(constructor) &&
                entry.cells->holds(rows))
                return entry.text;
        return {};
    }

    void keep(nb::handle constructor, nb::handle rows, bool header, bool index, nb::handle text) {
        // A direct rendering's cells are held with it already; others are
        // held here when they cannot change.
        std::shared_ptr<const vt::table::HeldCells> cells = vt::table::held_cells(text);
        if (!cells && !(cells = vt::table::hold_cells(rows, immutable_cell))) return;
        entries_.push_back({nb::borrow(constructor), header, index, nb::borrow(text), std::move(cells)});
    }

  private:
    struct Entry {
        nb::object constructor;
        bool header;
        bool index;
        nb::object text;
        std::shared_ptr<const vt::table::HeldCells> cells;
    };

    std::vector<Entry> entries_;
};

// The memo of the `chunk` call running on this thread, if any.
thread_local MarkdownMemo *active_memo = nullptr;

// Installs a fresh memo for the length of one `chunk` call.
class MemoScope {
  public:
    MemoScope() : previous_(active_memo) { active_memo = &memo_; }
    ~MemoScope() { active_memo = previous_; }
    MemoScope(const MemoScope &) = delete;
    MemoScope &operator=(const MemoScope &) = delete;

  private:
    MarkdownMemo memo_;
    MarkdownMemo *previous_;
};

// The Markdown of `frame`, built by `constructor` from `rows` (the rows given
// to the constructor; with `header`, the first of them is the label row).
// `index` is the export's index option, an invalid handle for its default.
// Without a frame (the constructor is the library's own), the frame is built
// only when the library has to render it.
nb::str memo_markdown(nb::handle frame, nb::handle constructor, nb::handle rows, bool header, nb::handle index) {
    auto render = [&] {
        nb::kwargs options;
        if (index.is_valid()) options["index"] = index;
        if (!frame.is_valid()) return vt::table::rows_frame_to_markdown(constructor, rows, header, options);
        return vt::table::frame_rows_to_markdown(frame, constructor, rows, header, options);
    };
    const bool library_frame = frame.is_valid()
                                   ? reinterpret_cast<PyObject *>(Py_TYPE(frame.ptr())) == library_frame_class
                                   : constructor.ptr() == library_frame_class;
    // The default shows the index, as `True` does; other values are passed
    // on as they are and never reused.
    bool shown = !index.is_valid() || index.ptr() == Py_True;
    bool plain_flag = shown || index.ptr() == Py_False;
    if (!active_memo || !plain_flag || !library_frame) return render();
    nb::object kept = active_memo->find(constructor, rows, header, shown);
    if (kept.is_valid()) return nb::borrow<nb::str>(kept);
    nb::str text = render();
    if (PyUnicode_CheckExact(text.ptr())) active_memo->keep(constructor, rows, header, shown, text);
    return text;
}

// The rendering between its captions, "\n\n" on either side, trimmed of white
// space at both ends; without captions only the rendering is trimmed.
nb::str framed(nb::handle upper, nb::handle rendering, nb::handle lower) {
    if (str_length(upper) == 0 && str_length(lower) == 0) return strip(rendering);
    nb::str blank_line("\n\n");
    return strip(concat({upper, blank_line, rendering, blank_line, lower}));
}

nb::str export_text(nb::handle frame, const char *method, nb::handle index) {
    nb::dict kw;
    kw["index"] = index;
    return text_of(call_kw(frame.attr(method), kw));
}

// --------------------------------------------------------- operations --

nb::object convert_table(nb::handle self, nb::handle table, nb::handle is_header_exist, nb::handle index) {
    nb::handle mod = this_module.get();
    nb::object metadata = table.attr("metadata");
    nb::object rows = raw_rows(metadata);
    bool header = truthy(is_header_exist);
    nb::object constructor, frame_rows, frame;
    // Markdown from the library's own frame class needs no frame of its own
    // (one is built only when the library renders the rows).
    const bool lazy_frame = parse_format(self.attr("table_format")) == Format::Markdown &&
                            data_frame_class(mod).ptr() == library_frame_class;
    if (header) {
        if (lazy_frame) {
            item(rows, 0);  // no row: the index error a frame with header gives
            constructor = data_frame_class(mod);
        } else {
            frame = frame_with_header(mod, rows, &constructor);
        }
        frame_rows = rows;
    } else {
        constructor = data_frame_class(mod);
        frame_rows = even_rows(rows);
        if (!lazy_frame) frame = constructor(frame_rows);
    }
    nb::str upper = caption_text(metadata, kUpperCaption);
    nb::str lower = caption_text(metadata, kLowerCaption);

    nb::str rendering;
    switch (format_of(self)) {
        case Format::Markdown: rendering = memo_markdown(frame, constructor, frame_rows, header, index); break;
        case Format::Csv: rendering = strip(export_text(frame, "to_csv", index)); break;
        case Format::Html: rendering = strip(export_text(frame, "to_html", index)); break;
        case Format::Yaml: rendering = text_of(self.attr("_to_yaml_text")(frame, rows, index)); break;
        case Format::Unsupported: break;  // format_of has raised
    }
    nb::setattr(table, "text", framed(upper, rendering, lower));
    return nb::borrow(table);
}

nb::str to_yaml_text(nb::handle table_df, nb::handle raw_table, nb::handle index) {
    nb::object rows = raw_table.is_none() ? nb::object(nb::list()) : nb::borrow(raw_table);
    nb::list records;
    Py_ssize_t row_count = length(rows);
    if (row_count > 1) {
        // One record per data row, keyed by the header row: a repeated label
        // keeps its first position and its last value, as a mapping does.
        nb::list header = to_list(item(rows, 0));
        Py_ssize_t header_width = length(header);
        for (Py_ssize_t i = 1; i < row_count; ++i) {
            nb::list row = to_list(item(rows, i));
            Py_ssize_t width = std::min(header_width, length(row));
            nb::dict record;
            for (Py_ssize_t j = 0; j < width; ++j) set_item(record, header[j], row[j]);
            records.append(record);
        }
    } else {
        records = to_list(table_df.attr("to_dict")(nb::arg("orient") = "records"));
    }
    if (truthy(index)) {
        nb::list indexed;
        Py_ssize_t position = 0;
        for (nb::handle record : records) {
            nb::dict numbered;
            numbered["index"] = nb::int_(position++);
            numbered.attr("update")(record);
            indexed.append(numbered);
        }
        records = indexed;
    }
    nb::dict kw;
    kw["default_flow_style"] = false;
    kw["allow_unicode"] = true;
    kw["sort_keys"] = false;
    return strip(call(this_module.get().attr("yaml").attr("dump"), nb::make_tuple(records), kw));
}

nb::tuple caption_blocks(nb::handle self, nb::handle table, nb::handle index) {
    nb::handle mod = this_module.get();
    nb::object metadata = table.attr("metadata");
    nb::object rows = raw_rows(metadata);
    nb::object header = item(rows, 0);
    nb::str upper = caption_text(metadata, kUpperCaption);
    nb::str lower = caption_text(metadata, kLowerCaption);
    nb::str blank_line("\n\n"), newline("\n");

    switch (format_of(self)) {
        case Format::Markdown: {
            // One line per line of the header labels, then the alignment line.
            Py_ssize_t breaks = 0;
            for (nb::handle cell : header) {
                nb::str text = text_of(cell);
                breaks = std::max(breaks, str_count(text, newline));
            }
            nb::object constructor = data_frame_class(mod), frame;
            if (constructor.ptr() != library_frame_class) frame = frame_with_header(mod, rows, &constructor);
            nb::str rendering = memo_markdown(frame, constructor, rows, true, index);
            // Its first `breaks + 2` lines, as the rendering holds them.
            Py_ssize_t end = -1;
            for (Py_ssize_t line = 0; line < breaks + 2; ++line) {
                end = str_find(rendering, U'\n', end + 1);
                if (end < 0) break;
            }
            nb::str header_lines = end < 0 ? rendering : substring(rendering, 0, end);
            return nb::make_tuple(concat({upper, blank_line, header_lines}), concat({newline, lower}));
        }
        case Format::Csv: {
            nb::str label_line = strip(export_text(header_only_frame(mod, header), "to_csv", index));
            return nb::make_tuple(concat({upper, blank_line, label_line}), concat({newline, lower}));
        }
        case Format::Yaml:
            // Every record names its keys: there is no header to repeat.
            return nb::make_tuple(concat({upper, blank_line}), lower);
        case Format::Html: {
            nb::str html = export_text(header_only_frame(mod, header), "to_html", index);
            nb::str body_end("</tbody>");
            const Py_ssize_t cut = str_find(html, body_end);
            if (cut >= 0) html = substring(html, 0, cut);
            nb::str head = str_method(html, "rstrip");
            return nb::make_tuple(concat({upper, blank_line, head}),
                                  concat({nb::str("</tbody>\n</table>\n\n"), lower}));
        }
        case Format::Unsupported: break;
    }
    unsupported_format(self.attr("table_format"));
}

// A piece's place in the text it was cut from: [start, end).
struct Range {
    Py_ssize_t start, end;
};

std::vector<Range> joined_ranges(Format format, nb::str text, const std::vector<Range> &found, nb::handle upper_block,
                                 nb::handle lower_block);

// The text of each range.
nb::list substrings(nb::handle text, const std::vector<Range> &ranges) {
    nb::list out;
    for (const Range &r : ranges) out.append(substring(text, r.start, r.end));
    return out;
}

// The pieces of a split table, ready to frame. The splitter cuts at rows and
// trims its pieces, so a piece may hold only the caption and the header lines
// (when the first row is too long to share a piece with them), only the
// lower caption, or a row whose first or last cell has lost its white space.
// Each piece is found again in the text it was cut from: a piece without any
// data row joins the next piece (head) or the previous one (tail), the joined
// text taken from the text as it stands, and in the line formats a piece
// keeps the blanks of its first and last line. Pieces that cannot be found
// (a host's splitter may change text) are only trimmed, as they come.
nb::list framed_pieces(Format format, nb::handle text_value, nb::list pieces, nb::handle upper_block,
                       nb::handle lower_block) {
    const Py_ssize_t count = length(pieces);
    nb::list trimmed;
    for (nb::handle piece : pieces) trimmed.append(strip(piece));
    if (!is_str(text_value)) return trimmed;
    nb::str text = nb::borrow<nb::str>(text_value);
    const Py_ssize_t size = str_length(text);

    std::vector<Range> found;
    Py_ssize_t previous_start = -1, previous_end = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::object piece = item(trimmed, i);
        if (!is_str(piece)) return trimmed;
        const Py_ssize_t n = str_length(piece);
        // Without overlap a piece starts after the previous one; with
        // overlap it may start inside it.
        Py_ssize_t at = str_find(text, piece, previous_end, size);
        if (at == -1) at = str_find(text, piece, previous_start + 1, size);
        if (at < 0 || n == 0) return trimmed;
        found.push_back({at, at + n});
        previous_start = at, previous_end = at + n;
    }
    return substrings(text, joined_ranges(format, text, found, upper_block, lower_block));
}

// The same for pieces whose places the splitter gave without overlap: each
// piece trimmed is where the search above finds it (the piece starts with
// other than white space, and only white space lies between it and the
// previous one). Nothing when a piece is only white space.
std::optional<std::vector<Range>> framed_split(Format format, nb::str text,
                                               const std::vector<text_splitter::Piece> &pieces, nb::handle upper_block,
                                               nb::handle lower_block) {
    const StrChars chars(text);
    std::vector<Range> found;
    found.reserve(pieces.size());
    for (const text_splitter::Piece &p : pieces) {
        Py_ssize_t start = p.start, end = p.end;
        while (start < end && Py_UNICODE_ISSPACE(chars[start])) ++start;
        while (end > start && Py_UNICODE_ISSPACE(chars[end - 1])) --end;
        if (start == end) return std::nullopt;
        found.push_back({start, end});
    }
    return joined_ranges(format, text, found, upper_block, lower_block);
}

std::vector<Range> joined_ranges(Format format, nb::str text, const std::vector<Range> &found, nb::handle upper_block,
                                 nb::handle lower_block) {
    const Py_ssize_t size = str_length(text);
    // The data rows lie between the head (caption and header lines) and the
    // tail (closing part and lower caption), as the blocks give them.
    auto stripped_length = [&](nb::handle block, bool at_start) -> Py_ssize_t {
        if (!is_str(block)) return 0;
        nb::str part = strip(block);
        const Py_ssize_t n = str_length(part);
        if (n == 0) return 0;
        return str_tailmatch(text, part, at_start) ? n : 0;
    };
    const Py_ssize_t head_end = stripped_length(upper_block, true);
    const Py_ssize_t tail_start = size - stripped_length(lower_block, false);
    // A YAML piece that is only a record's "- index: N" line holds no cell.
    const StrChars chars(text);
    auto index_line_only = [&](const Range &r) {
        static constexpr char prefix[] = "- index: ";
        const Py_ssize_t n = static_cast<Py_ssize_t>(sizeof prefix - 1);
        if (format != Format::Yaml || r.end - r.start <= n) return false;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (chars[r.start + i] != static_cast<Py_UCS4>(prefix[i])) return false;
        for (Py_ssize_t i = r.start + n; i < r.end; ++i) {
            const Py_UCS4 c = chars[i];
            if (c < '0' || c > '9') return false;
        }
        return true;
    };
    auto has_data = [&](const Range &r) { return r.start < tail_start && r.end > head_end && !index_line_only(r); };

    std::vector<Range> joined;
    Py_ssize_t pending = -1;  // start of head pieces waiting for the next data piece
    for (const Range &r : found) {
        if (has_data(r)) {
            joined.push_back({pending >= 0 ? std::min(pending, r.start) : r.start, r.end});
            pending = -1;
        } else if (joined.empty() || r.end <= head_end || index_line_only(r)) {
            pending = pending >= 0 ? std::min(pending, r.start) : r.start;
        } else {
            joined.back().end = std::max(joined.back().end, r.end);
        }
    }
    if (pending >= 0) {
        if (joined.empty())
            joined.push_back({pending, found.back().end});
        else
            joined.back().end = std::max(joined.back().end, found.back().end);
    }

    // Markdown and CSV rows are lines: the blanks that the trimming took from
    // a piece's first and last line belong to its cells.
    const bool line_format = format == Format::Markdown || format == Format::Csv;
    auto blank = [&](Py_ssize_t i) {
        const Py_UCS4 c = chars[i];
        return c != '\n' && c != '\r' && Py_UNICODE_ISSPACE(c);
    };
    if (line_format)
        for (Range &r : joined) {
            while (r.start > 0 && blank(r.start - 1)) --r.start;
            while (r.end < size && blank(r.end)) ++r.end;
        }
    return joined;
}

// The texts of the chunks of a table too long for one: its rendering cut at
// rows, each piece framed by the captions and header lines.
nb::list split_texts(nb::handle self, nb::handle table, nb::handle index) {
    nb::object metadata = table.attr("metadata");
    nb::object rows = raw_rows(metadata);
    nb::list pieces;
    nb::object upper_block, lower_block, text;
    // The pieces as places in the text, where the split gave them so.
    std::optional<std::vector<Range>> ranges;
    if (length(rows) >= 2) {
        // Every row padded to the longest one: the first row becomes the
        // header of every chunk. The element gets new lists, unless its rows
        // are lists of one length already.
        if (!vt::table::lists_of_one_length(rows))
            nb::setattr(metadata, kRawTable, padded_rows(rows, widest_row(rows)));
        self.attr("_convert_table_to_expected_format")(table, true, index);
        nb::object blocks = self.attr("_update_upper_lower_caption")(table, index);
        upper_block = item(blocks, 0);
        lower_block = item(blocks, 1);
        text = table.attr("text");
        nb::object splitter = self.attr("table_splitter");
        // The library's own splitter on rows cut at one separator is run here.
        std::optional<vt::text_splitter::Split> cut = vt::text_splitter::split_ranges(splitter, text);
        if (cut && cut->overlap == 0 && cut->pieces.size() > 1)
            ranges = framed_split(format_of(self), nb::borrow<nb::str>(text), cut->pieces, upper_block, lower_block);
        if (!ranges) {
            if (cut) {
                for (const vt::text_splitter::Piece &p : cut->pieces) pieces.append(substring(text, p.start, p.end));
            } else {
                pieces = to_list(splitter.attr("split_text")(text));
            }
            if (length(pieces) > 1) pieces = framed_pieces(format_of(self), text, pieces, upper_block, lower_block);
        }
    } else {
        // No header to repeat: the whole rendering is the only piece.
        pieces.append(table.attr("text"));
    }

    nb::str newline("\n");
    const Py_ssize_t count = ranges ? static_cast<Py_ssize_t>(ranges->size()) : length(pieces);
    if (count == 1) return ranges ? substrings(text, *ranges) : pieces;
    // The frame is trimmed at both ends; the piece itself is not cut into, so
    // the cells at its ends keep their white space.
    nb::str after = str_method(concat({newline, lower_block}), "rstrip");
    nb::str before = str_method(concat({upper_block, newline}), "lstrip");
    nb::str nothing("");
    nb::list texts;
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::str head = i == 0 ? nothing : before, tail = i == count - 1 ? nothing : after;
        if (ranges) {
            // Each text made at once from the rendering.
            const Range &r = (*ranges)[static_cast<size_t>(i)];
            texts.append(framed_substring(head, text, r.start, r.end, tail));
        } else {
            texts.append(concat({head, pieces[i], tail}));
        }
    }
    return texts;
}

// One chunk element per text, each with its own copy of the base record.
nb::list chunk_elements(nb::handle texts, nb::handle base_metadata) {
    nb::object element_cls = this_module.get().attr("Element");
    nb::str structure(vt::model::structure::TABLE);
    nb::list chunks;
    // The chunks make no cycles: collections set off by their allocations
    // would only rescan the records being built.
    vt::model::CollectorPause pause;
    for (nb::handle text : texts)
        chunks.append(vt::model::build_element(element_cls, text, structure, vt::record::deep_copy(base_metadata)));
    return chunks;
}

nb::list split_table(nb::handle self, nb::handle table, nb::handle index, nb::handle base_metadata) {
    return chunk_elements(split_texts(self, table, index), base_metadata);
}

// The ids of a table's chunks: the table's identity (its captions around the
// Markdown rendering of its raw rows, every row a data row under the labels
// 0, 1, 2...) as a digest, then the chunker's settings and the position.
class ChunkIds {
  public:
    ChunkIds(nb::handle self, nb::handle table_metadata) {
        nb::handle mod = this_module.get();
        nb::object rows = raw_rows(table_metadata);
        nb::object constructor = data_frame_class(mod);
        nb::object frame_rows = even_rows(rows);
        nb::object frame;
        if (constructor.ptr() != library_frame_class) frame = constructor(frame_rows);
        nb::str rendering = memo_markdown(frame, constructor, frame_rows, false, nb::handle());
        nb::str content = framed(caption_identity(table_metadata, kUpperCaption), rendering,
                                 caption_identity(table_metadata, kLowerCaption));
        file_id = vt::digest::sha256_hexdigest(mod.attr("hashlib").attr("sha256"), content);
        base_ = concat({file_id, nb::str("-TableChunker-"), text_of(self.attr("chunk_size")), dash_,
                        text_of(self.attr("chunk_overlap")), dash_, text_of(self.attr("table_format"))});
    }

    nb::str operator()(Py_ssize_t position) const {
        return concat({base_, dash_, nb::str(std::to_string(position).c_str())});
    }

    nb::object file_id;

  private:
    nb::str dash_{"-"};
    nb::str base_;
};

const Name file_id_key{"file_id"}, chunk_id_key{"chunk_id"}, previous_key{"previous_chunk"}, next_key{"next_chunk"},
    parent_key{"parent_chunk"}, children_key{"children_chunk"}, order_key{"order"};

// Calls `put(key, value)` for the relation keys of each of `count` chunks in
// turn, after `start(position)`.
template <typename Start, typename Put>
void for_each_relation(const ChunkIds &ids, Py_ssize_t count, Start &&start, Put &&put) {
    // Each id is made once: a chunk's own id is its neighbours' link.
    nb::object previous_id = nb::none(), own_id = count > 0 ? nb::object(ids(1)) : nb::none();
    for (Py_ssize_t position = 1; position <= count; ++position) {
        nb::object next_id = position < count ? nb::object(ids(position + 1)) : nb::none();
        start(position);
        put(file_id_key, ids.file_id);
        put(chunk_id_key, own_id);
        put(previous_key, previous_id);
        put(next_key, next_id);
        put(parent_key, nb::none());
        put(children_key, nb::none());
        put(order_key, nb::float_(static_cast<double>(position)));
        previous_id = own_id;
        own_id = next_id;
    }
}

nb::object add_relation_metadata(nb::handle self, nb::handle chunks, nb::handle table_metadata) {
    const ChunkIds ids(self, table_metadata);
    const Py_ssize_t count = length(chunks);
    std::vector<nb::object> records;
    records.reserve(static_cast<size_t>(count));
    for (nb::handle chunk : chunks) records.push_back(chunk.attr("metadata"));
    nb::handle metadata;
    for_each_relation(
        ids, std::min(count, static_cast<Py_ssize_t>(records.size())),
        [&](Py_ssize_t position) { metadata = records[static_cast<size_t>(position - 1)]; },
        [&](const Name &key, nb::handle value) { vt::record::set(metadata, key, value); });
    return nb::borrow(chunks);
}

// ---- chunk mappings without the element records ----
//
// A split table's chunks are built as elements over copies of the base
// record, given their relation keys and dumped. While those steps, the
// element classes and their dumps are the modules' own, the base record is
// of the built class and its dump holds plain values only, the mappings are
// written directly: the text, the structure, and the base record's dump with
// the relation keys set over it, as the records would dump.

const Step split_table_step{"_split_table"}, relation_step{"_add_chunks_relation_metadata"};

// The base record's dump and the copy of it that showed it plain.
struct PlainDump {
    nb::object dump, copy;
};

// The base record's dump, when the mappings may be written directly.
std::optional<PlainDump> plain_base_dump(nb::handle self, nb::handle element_cls, nb::handle base_metadata) {
    if (!relation_step.is_own(self) || !vt::model::records_are_built(element_cls)) return std::nullopt;
    if (!Py_IS_TYPE(base_metadata.ptr(), reinterpret_cast<PyTypeObject *>(vt::model::element_metadata_class().ptr())))
        return std::nullopt;
    nb::object dump = vt::model::dump_metadata(base_metadata);
    if (!is_exact_dict(dump)) return std::nullopt;
    std::optional<nb::object> copy = vt::record::dump_plain(dump);
    if (!copy) return std::nullopt;
    return PlainDump{std::move(dump), std::move(*copy)};
}

// `Element.to_list_dict` of the chunk elements the texts would make, with
// their relation keys; nothing when a text is not an exact str.
std::optional<nb::list> chunk_mappings(nb::handle self, nb::handle texts, PlainDump &base, nb::handle table_metadata) {
    for (nb::handle text : texts)
        if (!is_exact_str(text)) return std::nullopt;
    const ChunkIds ids(self, table_metadata);
    nb::str structure(vt::model::structure::TABLE);
    nb::list out;
    nb::object metadata;
    Py_ssize_t count = length(texts);
    for_each_relation(
        ids, count,
        [&](Py_ssize_t position) {
            // Every chunk gets new lists and dictionaries of its own: the first
            // the copy already made, the others copies of the dump.
            metadata = position == 1 ? std::move(base.copy) : *vt::record::dump_plain(base.dump);
            out.append(vt::model::element_mapping(texts[position - 1], structure, metadata));
        },
        [&](const Name &key, nb::handle value) { set_item(metadata, key, value); });
    return out;
}

nb::object chunk(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    // The table's records and chunks make no cycles: collections set off by
    // their allocations would only rescan them.
    vt::model::CollectorPause pause;
    nb::object element_cls = this_module.get().attr("Element");
    nb::object converted = element_cls.attr("from_list_dict")(elements);
    if (length(converted) != 1) raise(PyExc_ValueError, kSingleTableOnly);
    nb::object table = item(converted, 0);
    nb::str table_structure(vt::model::structure::TABLE);
    if (!equal(table.attr("structure"), table_structure)) raise(PyExc_ValueError, kSingleTableOnly);

    // Renderings made below are reused within this call.
    MemoScope memo;
    nb::object index = kwarg(kwargs, "is_table_need_index", nb::bool_(true));
    self.attr("_convert_table_to_expected_format")(table, false, index);

    nb::int_ text_length(length(table.attr("text")));
    const bool fits = compare(text_length, self.attr("chunk_size"), Py_LE);
    nb::object result;
    if (fits) {
        // A table that fits stays the input element, with all its metadata.
        nb::list single;
        single.append(table);
        result = self.attr("_add_chunks_relation_metadata")(single, table.attr("metadata"));
    } else {
        nb::object base_metadata = this_module.get().attr("create_base_chunk_metadata")(table.attr("metadata"));
        nb::object chunks;
        if (split_table_step.is_own(self)) {
            nb::list texts = split_texts(self, table, index);
            if (std::optional<PlainDump> base_dump = plain_base_dump(self, element_cls, base_metadata))
                if (std::optional<nb::list> mappings = chunk_mappings(self, texts, *base_dump, table.attr("metadata")))
                    return std::move(*mappings);
            chunks = chunk_elements(texts, base_metadata);
        } else {
            chunks = split_table_step.call(self, table, index, base_metadata);
        }
        result = relation_step.call(self, chunks, table.attr("metadata"));
    }
    return element_cls.attr("to_list_dict")(result);
}

nb::list separators_for(Format format) {
    nb::list out;
    switch (format) {
        case Format::Html: out.append("<tr>"); break;
        case Format::Markdown:
        case Format::Csv: out.append("\n"); break;
        case Format::Yaml:
            for (const char *sep : {"\n- ", "\n  ", "\n", " ", ""}) out.append(sep);
            break;
        case Format::Unsupported: break;
    }
    return out;
}

void construct(nb::handle self, nb::handle chunk_size, nb::handle chunk_overlap, nb::handle table_format) {
    Format format = parse_format(table_format);
    if (format == Format::Unsupported) unsupported_format(table_format);
    nb::setattr(self, "chunk_size", chunk_size);
    nb::setattr(self, "chunk_overlap", chunk_overlap);
    nb::setattr(self, "table_format", table_format);
    nb::dict kw;
    kw["separators"] = separators_for(format);
    kw["chunk_size"] = chunk_size;
    kw["chunk_overlap"] = chunk_overlap;
    nb::setattr(self, "table_splitter", call_kw(this_module.get().attr("RecursiveCharacterTextSplitter"), kw));
}

void init(nb::module_ &m) {
    m.attr("hashlib") = vt::import("hashlib");
    m.attr("pd") = vt::import("pandas");
    if (!library_frame_class) library_frame_class = vt::import_attr("pandas", "DataFrame").release().ptr();
    m.attr("yaml") = vt::import("yaml");
    m.attr("RecursiveCharacterTextSplitter") =
        vt::import_attr("langchain_text_splitters", "RecursiveCharacterTextSplitter");
    nb::object base_chunker = vt::import_attr("vorn_tavrine.chunker.base_chunker", "BaseChunker");
    m.attr("BaseChunker") = base_chunker;
    m.attr("create_base_chunk_metadata") = vt::import_attr("vorn_tavrine.chunker.utils", "create_base_chunk_metadata");
    m.attr("Element") = vt::import_attr("vorn_tavrine.model.element", "Element");
    m.attr("TABLE") = vt::model::structure::TABLE;

    m.attr("MARKDOWN") = MARKDOWN;
    m.attr("CSV") = CSV;
    m.attr("HTML") = HTML;
    m.attr("YAML") = YAML;

    nb::object cls =
        vt::ClassBuilder(m, "TableChunker")
            .base(base_chunker)
            .doc("Cuts one table element into chunks that repeat the table's captions and header.")
            .def("__init__", &construct,
                 nb::sig(
                     "def __init__(self, chunk_size: int = 4000, chunk_overlap: int = 0, table_format: str = MARKDOWN) "
                     "-> None"),
                 "Stores the settings and builds `table_splitter` for the format (\"markdown\", \"csv\", \"html\" or\n"
                 "\"yaml\").",
                 nb::arg("chunk_size").none() = DEFAULT_CHUNK_SIZE,
                 nb::arg("chunk_overlap").none() = DEFAULT_CHUNK_OVERLAP, nb::arg("table_format").none() = MARKDOWN)
            .def("chunk", &chunk,
                 nb::sig(
                     "def chunk(self, elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> list[dict[str, "
                     "typing.Any]]"),
                 "Cuts the one table element of `elements` into row chunks that repeat its caption and header, in\n"
                 "`table_format`, linked by ids; a table that fits stays one chunk. Anything but a single table\n"
                 "element is a ValueError.\n"
                 "\n"
                 "Options (keyword arguments):\n"
                 "  is_table_need_index (default True): the renderings show each data row's position in an index\n"
                 "    column.",
                 nb::arg("elements").none(), nb::arg("kwargs"))
            .def("_convert_table_to_expected_format", &convert_table, nb::arg("table"),
                 nb::arg("is_header_exist").none(), nb::arg("is_table_need_index").none())
            .def_static("_to_yaml_text", &to_yaml_text, nb::arg("table_df").none(), nb::arg("raw_table").none(),
                        nb::arg("is_table_need_index").none())
            .def("_update_upper_lower_caption", &caption_blocks, nb::arg("table"),
                 nb::arg("is_table_need_index").none())
            .def("_split_table", &split_table, nb::arg("table"), nb::arg("is_table_need_index").none(),
                 nb::arg("base_metadata"))
            .def("_add_chunks_relation_metadata", &add_relation_metadata, nb::arg("chunked_elements"),
                 nb::arg("table_element_metadata"))
            .build();
    for (const Step *step : {&split_table_step, &relation_step}) step->remember(cls);
}

}  // namespace
}  // namespace vt::chunker::table

VT_MODULE("vorn_tavrine.chunker.table.table_chunker", vt::chunker::table::init);
