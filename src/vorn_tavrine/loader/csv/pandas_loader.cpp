// `PandasLoader`: one delimited-text file (CSV, TSV, PSV, SSV), read with
// pandas as text cells, into one table element: the grid as a Markdown table
// in the text and as cell strings under `raw_table`. The separator comes from
// the extension (tab, pipe, space) or, for any other file, from sniffing the
// first characters of the file.
//
// A header row the caller names is pandas' to read (its labels, blank and
// repeated ones renamed, and its answer for a file whose data rows are wider
// than the header: their first cells are the row labels, which the rows keep
// as their first column, as the text shows them), except where the first row
// is the header and pandas would keep its labels as written: that file is
// read as one without a header. A row shorter than the widest one is filled
// with "".
//
// Before pandas reads anything, a source that is a FIFO, a socket or a device
// is refused (it would wait for ever or never end), and so is a file past the
// size setting or with a row wider than the column setting: pandas spends
// tens of microseconds on every column, so a few megabytes of separators
// would hold it for minutes.
//
// pandas' python engine hands each line to the standard csv reader and then
// spends far longer on every cell than the split itself takes, so the cells
// are read here whenever the reading is still pandas' own and the file one
// whose reading is beyond doubt: one ASCII separator, text that decodes,
// every row no wider than the first non-blank one, no field the csv reader
// would refuse. Any other file is read by pandas, which then gives its own
// cells or its own error.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <utility>
#include <vector>

#include "core/close_after.hpp"
#include "core/delimited.hpp"
#include "core/extras.hpp"
#include "core/function.hpp"
#include "core/lazy.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/regular_file.hpp"
#include "core/step.hpp"
#include "core/table.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::csv {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.csv.pandas_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, encoding{"encoding"}, sep{"sep"}, header{"header"}, read_csv{"read_csv"}, reader{"reader"},
    lookup{"lookup"}, name{"name"}, decode{"decode"}, field_size_limit{"field_size_limit"}, max_columns{"MAX_COLUMNS"},
    is_text_encoding{"_is_text_encoding"}, incrementaldecoder{"incrementaldecoder"}, open{"open"}, text{"text"},
    structure{"structure"}, metadata{"metadata"}, source{"source"}, source_type{"source_type"},
    loaded_datetime{"loaded_datetime"}, columns{"columns"}, index{"index"}, equals{"equals"}, range_index{"RangeIndex"},
    data_frame{"DataFrame"}, fillna{"fillna"}, dtype{"dtype"}, kind{"kind"}, pd{"pd"};
}  // namespace names

const Step detect_separator_step{"_detect_separator"};

// Files larger than this are refused before pandas reads them (it holds the
// whole file, and several copies of its cells, in memory).
constexpr long long kDefaultMaxFileSize = 512LL * 1024 * 1024;
// The widest row read, as wide as a spreadsheet's sheet.
constexpr long long kDefaultMaxColumns = 16384;
constexpr long kSampleSize = 4096;
// Characters decoded at a time while the columns are counted.
constexpr long kScanChunk = 1 << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Bytes read at a time past the size the file had when it was opened.
constexpr size_t kReadChunk = 1 << 16;

// The standard library's delimiter guess by character frequencies
// (`csv.Sniffer._guess_delimiter`), step for step, for the delimiters given:
// only they can be chosen, so only their counts are kept. The sample is split
// at "\n", blank lines left out, and read ten lines at a time; after each
// batch a character's mode is its most frequent count per line (the first
// such count seen wins a tie) less the lines of every other count, and the
// characters whose mode holds on a share of the lines read, from 1.0 down by
// 0.01 to 0.9, are the candidates. One candidate is the delimiter; several
// are settled by the sniffer's preferred list, else by the largest (count,
// lines, character). Returns -1 when none is found.
long guess_delimiter(nb::handle sample, nb::handle delimiters, nb::handle preferred) {
    const StrChars text(sample), given(delimiters);
    const Py_ssize_t n = text.size();
    // The candidates in code point order (the order the library's tables keep), 7-bit only.
    std::vector<Py_UCS4> chars;
    for (Py_ssize_t i = 0; i < given.size(); ++i) {
        const Py_UCS4 c = given[i];
        if (c < 127 && std::find(chars.begin(), chars.end(), c) == chars.end()) chars.push_back(c);
    }
    std::sort(chars.begin(), chars.end());
    const size_t k = chars.size();
    // Per line (blank lines left out), the count of each candidate.
    std::vector<std::vector<long long>> lines;
    std::vector<long long> counts(k, 0);
    Py_ssize_t length = 0;
    for (Py_ssize_t i = 0; i <= n; ++i) {
        const Py_UCS4 c = i < n ? text[i] : U'\n';
        if (c == U'\n') {
            if (length) lines.push_back(counts);
            std::fill(counts.begin(), counts.end(), 0);
            length = 0;
            continue;
        }
        ++length;
        for (size_t j = 0; j < k; ++j) counts[j] += c == chars[j];
    }
    using Mode = std::pair<long long, long long>;  // (count per line, lines)
    const size_t total_lines = lines.size(), chunk = std::min<size_t>(10, total_lines);
    std::vector<std::vector<Mode>> frequency(k);  // count -> lines, in the order first seen
    std::vector<bool> has_mode(k, false);
    std::vector<Mode> modes(k);
    std::vector<std::pair<size_t, Mode>> found;  // (candidate, mode), in code point order
    size_t start = 0, end = chunk, iteration = 0;
    while (start < total_lines) {
        ++iteration;
        for (size_t l = start; l < std::min(end, total_lines); ++l)
            for (size_t j = 0; j < k; ++j) {
                auto &table = frequency[j];
                auto at =
                    std::find_if(table.begin(), table.end(), [&](const Mode &m) { return m.first == lines[l][j]; });
                if (at == table.end())
                    table.push_back({lines[l][j], 1});
                else
                    ++at->second;
            }
        for (size_t j = 0; j < k; ++j) {
            const auto &table = frequency[j];
            if (table.size() == 1 && table[0].first == 0) continue;
            if (table.size() > 1) {
                Mode best = table[0];
                long long all = 0;
                for (const Mode &m : table) {
                    all += m.second;
                    if (m.second > best.second) best = m;
                }
                modes[j] = {best.first, best.second - (all - best.second)};
            } else {
                modes[j] = table[0];
            }
            has_mode[j] = true;
        }
        const double total = static_cast<double>(std::min(chunk * iteration, total_lines));
        double consistency = 1.0;
        while (found.empty() && consistency >= 0.9) {
            for (size_t j = 0; j < k; ++j) {
                const Mode &v = modes[j];
                if (has_mode[j] && v.first > 0 && v.second > 0 && static_cast<double>(v.second) / total >= consistency)
                    found.push_back({j, v});
            }
            consistency -= 0.01;
        }
        if (found.size() == 1) return chars[found[0].first];
        if (found.size() > 1) break;  // the candidates stay as they are through the remaining lines
        start = end;
        end += chunk;
    }
    if (found.empty()) return -1;
    for (nb::handle d : preferred) {
        if (!is_str(d)) continue;
        const StrChars one(d);
        if (one.size() != 1) continue;
        const Py_UCS4 c = one[0];
        for (const auto &f : found)
            if (chars[f.first] == c) return c;
    }
    auto best = std::max_element(found.begin(), found.end(), [&](const auto &a, const auto &b) {
        return std::make_tuple(a.second.first, a.second.second, chars[a.first]) <
               std::make_tuple(b.second.first, b.second.second, chars[b.first]);
    });
    return chars[best->first];
}

// The standard library's `Sniffer().sniff(sample, delimiters).delimiter`,
// with its frequency guess made here while the sniffer is the library's own
// (and its quote guess left out for a sample without quotes).
nb::object sniffed_delimiter(nb::handle sample, nb::handle delimiters) {
    nb::object csv = this_module.attr("csv");
    nb::object sniffer_class = csv.attr("Sniffer");
    static constinit const LazyImport library_sniffer{"csv", "Sniffer"};
    static constinit const LazyObject sniff, guess;
    static const Name sniff_name{"sniff"}, guess_name{"_guess_delimiter"};
    const nb::handle library_sniff = sniff.get([] { return library_sniffer.attr(sniff_name); });
    const nb::handle library_guess = guess.get([] { return library_sniffer.attr(guess_name); });
    nb::object sniffer = sniffer_class();
    const bool own = sniffer_class.is(library_sniffer) && sniffer_class.attr(sniff_name).is(library_sniff) &&
                     sniffer_class.attr(guess_name).is(library_guess) && nb::isinstance<nb::str>(sample) &&
                     nb::isinstance<nb::str>(delimiters);
    if (!own) return sniffer.attr("sniff")(sample, delimiters).attr("delimiter");
    // Each pattern of the sniffer's quote guess holds a pair of quotes: a sample without a quote gives it nothing.
    if (str_find(sample, U'"') >= 0 || str_find(sample, U'\'') >= 0) {
        nb::object guessed = sniffer.attr("_guess_quote_and_delimiter")(sample, delimiters);
        nb::object delimiter = item(guessed, 2);
        if (truthy(delimiter)) return delimiter;
    }
    const long c = guess_delimiter(sample, delimiters, sniffer.attr("preferred"));
    if (c < 0) raise(csv.attr("Error"), "Could not determine delimiter");
    return from_code_points(std::u32string(1, static_cast<char32_t>(c)));
}

nb::str detect_separator(nb::handle self, nb::handle source, nb::handle encoding) {
    nb::object logger = self.attr(names::logger);
    nb::object lowered = source.attr("lower")();
    nb::object parts = lowered.attr("rsplit")(".", 1);
    nb::object extension = item(parts, nb::len(parts) - 1);
    const std::string ext = to_utf8(extension);
    if (ext == "tsv") {
        log::debug(logger, "Detected TSV file extension, using tab separator.");
        return nb::str("\t");
    }
    if (ext == "psv") {
        log::debug(logger, "Detected PSV file extension, using pipe separator.");
        return nb::str("|");
    }
    if (ext == "ssv") {
        log::debug(logger, "Detected SSV file extension, using space separator.");
        return nb::str(" ");
    }
    try {
        nb::object sample;
        {
            nb::object file = this_module.attr(names::open)(source, "r", nb::arg("encoding") = encoding);
            sample = close_after(file, [&] { return file.attr("read")(kSampleSize); });
        }
        nb::object delimiter = sniffed_delimiter(sample, nb::str("\t|,;"));
        log::debug(logger, cat("separator: ", plain_text(delimiter)));
        return nb::str(delimiter);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        log::warning(logger, cat("Could not detect separator automatically: ", plain_text(e.value()),
                                 ". Using default comma separator."));
        return nb::str(",");
    }
}

// Refuses a file past the size setting, naming the setting.
void check_file_size(nb::handle source) {
    nb::object limit_setting = this_module.attr("MAX_FILE_SIZE");
    const long long limit = as_long_long(limit_setting);
    nb::object size = attr_if_present(import("os").attr("stat")(source), "st_size");
    const long long bytes = as_long_long(size);
    if (bytes > limit)
        raise(PyExc_ValueError, cat("The delimited text file ", quoted(source), " holds ", std::to_string(bytes),
                                    " bytes, more than the ", std::to_string(limit),
                                    " bytes the loader reads (pandas_loader.MAX_FILE_SIZE)."));
}

// Counts the fields of each row as the reader splits them with a one-character
// separator (a field that opens with a double quote runs to its closing quote,
// separators and line breaks included; a doubled quote inside it is a quote).
class ColumnCounter {
  public:
    explicit ColumnCounter(char sep) : sep_(sep) {}

    // Feeds the next part of the text; false once a row is wider than `limit`.
    bool feed(std::string_view text, long long limit) {
        for (char c : text) {
            switch (state_) {
                case State::FieldStart:
                    if (c == '"') {
                        state_ = State::Quoted;
                        break;
                    }
                    [[fallthrough]];
                case State::Field:
                case State::QuoteInQuoted:
                    if (c == sep_) {
                        ++fields_;
                        state_ = State::FieldStart;
                    } else if (c == '\n' || c == '\r') {
                        widest_ = std::max(widest_, fields_);
                        fields_ = 1;
                        state_ = State::FieldStart;
                    } else if (state_ == State::QuoteInQuoted && c == '"') {
                        state_ = State::Quoted;
                    } else {
                        state_ = State::Field;
                    }
                    break;
                case State::Quoted:
                    if (c == '"') state_ = State::QuoteInQuoted;
                    break;
            }
            if (fields_ > limit) {
                widest_ = fields_;
                return false;
            }
        }
        return true;
    }
    long long widest() const { return std::max(widest_, fields_); }

  private:
    enum class State { FieldStart, Field, Quoted, QuoteInQuoted };
    char sep_;
    State state_ = State::FieldStart;
    long long fields_ = 1, widest_ = 0;
};

// Refuses a file with a row of more columns than the column setting, before
// pandas reads it; returns the widest row's columns. Only a one-character
// ASCII separator is counted (a longer one is a regular expression to
// pandas): -1 for any other.
long long check_columns(nb::handle source, nb::handle sep, nb::handle encoding) {
    if (!nb::isinstance<nb::str>(sep)) return -1;
    const std::string separator = to_utf8(sep);
    if (separator.size() != 1 || separator[0] == '"' || static_cast<unsigned char>(separator[0]) >= 0x80) return -1;
    const long long limit = as_long_long(this_module.attr(names::max_columns));
    ColumnCounter counter(separator[0]);
    nb::object file =
        this_module.attr(names::open)(source, "r", nb::arg("encoding") = encoding, nb::arg("newline") = "");
    bool within = true;
    close_after(file, [&] {
        nb::object read = file.attr("read");
        for (;;) {
            nb::object part = read(kScanChunk);
            std::string storage;
            std::string_view text = utf8_view(part, storage);
            if (text.empty()) break;
            if (!(within = counter.feed(text, limit))) break;
        }
    });
    if (!within)
        raise(PyExc_ValueError,
              cat("The delimited text file ", quoted(source), " has a row of more than ", std::to_string(limit),
                  " columns, the most the loader reads "
                  "(pandas_loader.MAX_COLUMNS)."));
    return counter.widest();
}

// Whether `pd.read_csv`, and the csv reader that its python engine splits
// lines with, are still the libraries' own (each compared with the function
// where its library defines it, so a patched `pandas.read_csv` or
// `csv.reader` is seen), and the module's `open`, which the column count
// reads with, the built-in one.
bool reading_is_the_libraries() {
    nb::object read_csv = attr_if_present(this_module.attr("pd"), names::read_csv.ptr());
    return read_csv.is_valid() && read_csv.is(import_attr("pandas.io.parsers.readers", "read_csv")) &&
           import("csv").attr(names::reader).is(import_attr("_csv", "reader")) &&
           this_module.attr(names::open).is(builtin("open"));
}

// Whether a header row's labels are ones pandas keeps as written: every
// label a non-empty text and no two alike (pandas names an empty label
// "Unnamed: <i>" and numbers repeated ones "x.1", "x.2", ...). The rows read
// after it are then the data rows pandas gives under it (a data row wider
// than it, which pandas reads with row labels of its own, is never read
// directly).
bool labels_kept_as_written(nb::handle labels) {
    nb::set seen;
    for (nb::handle label : labels) {
        if (!is_exact_str(label) || str_length(label) == 0 || contains(seen, label)) return false;
        seen.add(label);
    }
    return true;
}

// The next record that pandas reads as a row: blank lines are left out (no
// fields, or one that is only whitespace).
delimited::Next next_row(delimited::Splitter &split, std::string_view text, std::vector<delimited::Field> &fields,
                         size_t max_columns, size_t field_limit) {
    for (;;) {
        const delimited::Next next = split.next(fields, max_columns, field_limit);
        if (next != delimited::Next::Record) return next;
        if (fields.empty() || (fields.size() == 1 && delimited::blank_field(text, fields[0]))) continue;
        return next;
    }
}

// pandas takes a byte-order mark off the first cell of the file's first row
// (and a quote after it, with what follows, its own way): false where that
// row is pandas' to read.
bool take_byte_order_mark(std::string_view text, std::vector<delimited::Field> &fields) {
    delimited::Field &first = fields[0];
    if (text.substr(first.start, 3) != kByteOrderMark) return true;
    if (first.start != 0 || text.substr(3, 1) == "\"") return false;
    first.start += 3;
    first.length -= 3;
    // A row left blank gives pandas its width but no row.
    return !(fields.size() == 1 && delimited::blank_field(text, first));
}

// Whether the first row of the head of a file (`whole`: the whole file) holds
// labels pandas keeps as written, and the file can be read here with it as
// its header row; nothing while the head does not hold that row whole.
std::optional<bool> head_labels_kept(std::string_view head, bool whole, nb::handle codec_info, bool utf8_codec, char s,
                                     size_t max_columns, size_t field_limit) {
    nb::object decoded;
    std::string_view text = head;
    if (!utf8_codec) {
        nb::object decoder = codec_info.attr(names::incrementaldecoder)("strict");
        decoded = decoder.attr(names::decode)(nb::bytes(head.data(), head.size()), whole);
        text = utf8(decoded);
    }
    if (!whole) {
        // Up to its last line break the head ends between two records or inside a quoted cell (a line break's
        // byte is never part of another character in UTF-8).
        const size_t last_break = text.find_last_of("\r\n");
        if (last_break == std::string_view::npos) return {};
        text = text.substr(0, last_break + 1);
    }
    bool ascii = true;
    if (!vt::valid_utf8(text, &ascii) && utf8_codec) return false;
    delimited::Splitter split(text, s);
    delimited::Cells cells(text, ascii);
    std::vector<delimited::Field> fields;
    if (next_row(split, text, fields, max_columns, field_limit) != delimited::Next::Record)
        return whole ? std::optional<bool>(false) : std::nullopt;
    if (!take_byte_order_mark(text, fields)) return false;
    return labels_kept_as_written(cells.row(fields, fields.size(), nb::str("")));
}

// The cells of the file as `read_csv(source, sep=sep, encoding=encoding,
// header=None, engine="python", na_filter=False, dtype=str)` reads them, row
// by row ("" where pandas fills a short row), or nothing when pandas is to
// read the file itself: the reading is not the libraries' own, the separator
// is not one ASCII character the csv reader splits at, the name is one pandas
// reads otherwise than as a local file (a URL, a home folder), or the file is
// not one whose reading is beyond doubt (see the head of this file). Nothing
// is raised for the file: its errors are pandas' to give. `measure`, when
// given, receives each row read, while its cells are at hand. With
// `header_row` the first row is the header row, read here only where pandas
// keeps its labels as written: that is settled on the head of the file, so
// a file left to pandas is not read through here first.
std::optional<nb::list> read_cells_directly(nb::handle source, nb::handle sep, nb::handle encoding,
                                            TableTextMeasure *measure = nullptr, bool header_row = false) {
    if (!is_exact_str(source) || !is_exact_str(sep) || !is_exact_str(encoding)) return {};
    try {
        const std::string_view separator = utf8(sep), path = utf8(source);
        if (separator.size() != 1) return {};
        const char s = separator[0];
        if (s == '"' || s == '\r' || s == '\n' || s == '\0' || static_cast<unsigned char>(s) >= 0x80) return {};
        if (path.find("://") != std::string_view::npos || path.starts_with("~")) return {};
        if (!reading_is_the_libraries()) return {};
        const long long max_columns = as_long_long(this_module.attr(names::max_columns));
        const long long field_limit = as_long_long(import("_csv").attr(names::field_size_limit)());
        if (max_columns < 1 || field_limit < 0) return {};
        nb::object codec_info = import("codecs").attr(names::lookup)(encoding);
        nb::object is_text = attr_if_present(codec_info, names::is_text_encoding.ptr());
        if (is_text.is_valid() && !truthy(is_text)) return {};
        const std::string codec = to_utf8(codec_info.attr(names::name));

        std::string bytes;
        {
            RegularFile file(source);
            bytes.reserve(static_cast<size_t>(file.size()) + kReadChunk);
            bool end = false;
            auto read_to = [&](size_t size) {
                while (!end && bytes.size() < size) end = file.read(bytes, size - bytes.size()) == 0;
            };
            // The head first, more of it while it does not hold the header row whole.
            for (size_t want = kReadChunk; header_row; want = 2 * bytes.size()) {
                read_to(want);
                const std::optional<bool> kept =
                    head_labels_kept(bytes, end, codec_info, codec == "utf-8", s, static_cast<size_t>(max_columns),
                                     static_cast<size_t>(field_limit));
                if (kept && !*kept) return {};
                if (kept || end) break;
            }
            while (!end) end = file.read(bytes, std::max(bytes.capacity() - bytes.size(), kReadChunk)) == 0;
        }
        nb::object decoded;  // holds the UTF-8 of a file in another encoding
        std::string_view text = bytes;
        bool ascii = true;
        if (codec == "utf-8") {
            if (!vt::valid_utf8(text, &ascii)) return {};
        } else {
            // The file's incremental decoder, as the text file decodes with (it may refuse what a one-shot
            // decoding takes: a UTF-16 stream without its byte-order mark).
            nb::object decoder = codec_info.attr(names::incrementaldecoder)("strict");
            decoded = decoder.attr(names::decode)(nb::bytes(bytes.data(), bytes.size()), true);
            text = utf8(decoded);
            vt::valid_utf8(text, &ascii);
        }

        delimited::Splitter split(text, s);
        delimited::Cells cells(text, ascii);
        std::vector<delimited::Field> fields;
        nb::list rows;
        nb::str empty("");
        size_t width = 0;
        for (;;) {
            const delimited::Next next =
                next_row(split, text, fields, static_cast<size_t>(max_columns), static_cast<size_t>(field_limit));
            if (next == delimited::Next::Unsure) return {};
            if (next == delimited::Next::End) break;
            const bool first = width == 0;
            if (first) {
                if (!take_byte_order_mark(text, fields)) return {};
                width = fields.size();
            } else if (fields.size() > width) {
                return {};  // pandas' "Expected n fields"
            }
            nb::list row = cells.row(fields, width, empty);
            if (first && header_row && !labels_kept_as_written(row)) return {};
            PyObject *const *items = nullptr;
            Py_ssize_t n = 0;
            if (measure && sequence_items(row, items, n)) measure->add_row(items, n);
            rows.append(row);
        }
        if (width == 0) return {};  // no columns to parse
        return rows;
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return {};
    }
}

// The frame's rows as lists of cell strings; a cell pandas filled for a
// short row is "".
nb::list cell_rows(nb::handle frame) {
    nb::list rows = nb::steal<nb::list>(frame.attr("to_numpy")().attr("tolist")().release());
    nb::str empty("");
    const Py_ssize_t count = PyList_GET_SIZE(rows.ptr());
    for (Py_ssize_t r = 0; r < count; ++r) {
        PyObject *row = PyList_GET_ITEM(rows.ptr(), r);
        const Py_ssize_t width = PyList_GET_SIZE(row);
        for (Py_ssize_t c = 0; c < width; ++c) {
            PyObject *cell = PyList_GET_ITEM(row, c);
            if (PyUnicode_CheckExact(cell)) continue;
            Py_INCREF(empty.ptr());
            PyList_SetItem(row, c, empty.ptr());
        }
    }
    return rows;
}

// Whether pandas read the frame with row labels of its own: a header row
// narrower than the data rows makes the first columns of the data the row
// labels (named by a row between the header row and the data when one
// stands there). Without them the labels are pandas' positions 0, 1, 2, ...
// without a name. Row labels read from the file that are exactly those
// positions look the same; with the first row as the header row they are
// told by the widest row (`widest`, -1 when not counted): pandas refuses a
// data row wider than the header row unless the data has row labels.
bool has_row_labels_of_its_own(nb::handle frame, bool header_first, long long widest) {
    nb::object labels = frame.attr(names::index);
    nb::object positions = this_module.attr(names::pd).attr(names::range_index);
    if (!builtin("type")(labels).is(positions) || !labels.attr(names::name).is_none() ||
        !truthy(labels.attr(names::equals)(positions(nb::int_(length(frame))))))
        return true;
    return header_first && widest > static_cast<long long>(length(frame.attr(names::columns)));
}

// Puts the frame's row labels in front of its rows and of its column labels,
// each as the text shows it: a float label as the table library writes
// floats ("g"), any other in its str() (several levels as one tuple), under
// the labels' name, "" where they have none.
void prepend_row_labels(nb::handle frame, nb::list &rows, nb::handle column_labels) {
    nb::object labels = frame.attr(names::index);
    const bool floats = str_equals(labels.attr(names::dtype).attr(names::kind), "f");
    nb::object format = builtin("format");
    nb::str general("g");
    Py_ssize_t r = 0;
    for (nb::handle label : labels) {
        nb::object text = floats ? format(label, general) : nb::object(nb::str(label));
        nb::borrow<nb::list>(item(rows, r++)).insert(0, text);
    }
    if (column_labels.is_valid()) {
        nb::object name = labels.attr(names::name);
        nb::borrow<nb::list>(column_labels).insert(0, name.is_none() ? nb::str("") : nb::str(name));
    }
}

// Whether the table element of these fields and text dumps to the mapping of
// them as they stand: the record classes dump as given, and the declared
// fields and the text are exact str (the rows are lists of str).
bool dumps_as_written(nb::handle element_cls, nb::handle metadata_cls, nb::handle fields, nb::handle text) {
    if (!is_exact_str(text) || !model::records_dump_as_given(element_cls, metadata_cls)) return false;
    for (const Name *key : {&names::source, &names::source_type, &names::loaded_datetime}) {
        nb::handle value = dict_value(fields, *key);
        if (!value.is_valid() || !is_exact_str(value)) return false;
    }
    return true;
}

nb::list read_table(nb::handle source, nb::handle sep, nb::handle encoding, nb::handle header, nb::handle base) {
    check_file_size(source);
    const bool has_header = !header.is_none();
    if (has_header && (!is_int(header) || is_bool(header)))
        raise(PyExc_TypeError, cat("header must be a row number or None, not ", quoted(header), "."));
    // The reading and the grid make no cycles: collections would only rescan the cells being built.
    model::CollectorPause pause;
    nb::list raw_table;
    nb::object frame;         // pandas' frame, when pandas read the file
    bool row_labels = false;  // the frame's row labels are read from the file
    // The rows read here are measured for the table text check as they are read.
    std::optional<TableTextMeasure> measured{std::in_place};
    std::optional<nb::list> direct;
    // A header row is read here only where pandas would take the first row as it stands.
    if (!has_header || equal(header, nb::int_(0)))
        direct = read_cells_directly(source, sep, encoding, &*measured, has_header);
    if (direct) {
        raw_table = std::move(*direct);
    } else {
        measured.reset();
        const long long widest = check_columns(source, sep, encoding);
        frame = this_module.attr("pd").attr(names::read_csv)(source, nb::arg("sep") = sep,
                                                             nb::arg("encoding") = encoding, nb::arg("header") = header,
                                                             nb::arg("engine") = "python", nb::arg("na_filter") = false,
                                                             nb::arg("dtype") = import_attr("builtins", "str"));
        raw_table = cell_rows(frame);
        // pandas' labels (the header row's, renamed as pandas renames them) come first; row labels read from the
        // file are the first column, as the text shows them.
        nb::object labels = has_header ? to_list(frame.attr(names::columns)) : nb::object();
        row_labels = has_header && has_row_labels_of_its_own(frame, equal(header, nb::int_(0)), widest);
        if (row_labels) prepend_row_labels(frame, raw_table, labels);
        if (has_header) raw_table.insert(0, labels);
    }
    const Py_ssize_t row_count = PyList_GET_SIZE(raw_table.ptr());
    check_grid_size(
        static_cast<unsigned long long>(row_count),
        row_count ? static_cast<unsigned long long>(PyList_GET_SIZE(PyList_GET_ITEM(raw_table.ptr(), 0))) : 0ULL,
        cat("The delimited text file ", quoted(source)));
    if (measured)
        measured->check(cat("The delimited text file ", quoted(source)));
    else
        check_table_text(raw_table, cat("The delimited text file ", quoted(source)));
    // The frame of the rows is built only where the library renders it. A
    // frame pandas read with row labels of its own (a header row narrower
    // than the data: the first column labels the rows) is rendered with
    // them, its filled cells "" as in the rows.
    nb::str text = row_labels ? table::frame_to_markdown(frame.attr(names::fillna)(""))
                              : table::rows_frame_to_markdown(this_module.attr("pd").attr(names::data_frame), raw_table,
                                                              has_header);
    nb::dict fields = model::base_metadata_fields(base);
    fields["raw_table"] = raw_table;
    nb::object element_cls = this_module.attr("Element"), metadata_cls = this_module.attr("ElementMetadata");
    nb::str structure(model::structure::TABLE);
    nb::list elements;
    if (dumps_as_written(element_cls, metadata_cls, fields, text)) {
        // The mapping the record's dump would give, with the loader's own rows in it: they were made for this
        // result alone, so the dump's copy of every row is left out.
        elements.append(model::element_mapping(text, structure, fields));
        return elements;
    }
    elements.append(model::build_element(element_cls, text, structure, model::make_metadata(metadata_cls, fields)));
    return model::to_list_dict(elements);
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), model::source_type::CSV);
    nb::object encoding = kwarg(kwargs, names::encoding, nb::str("utf-8"));
    nb::object sep = kwarg(kwargs, names::sep, nb::none());
    nb::object header = kwarg(kwargs, names::header, nb::none());
    try {
        refuse_special_file(source, "read");
        if (sep.is_none()) sep = detect_separator_step.call(self, source, encoding);
        return read_table(source, sep, encoding, header, base);
    } catch (nb::python_error &e) {
        if (e.matches(PyExc_Exception))
            self.attr(names::logger)
                .attr("error")(str(cat("Error loading delimited text file: ", plain_text(e.value()))));
        throw;
    }
}

void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    bind_module_lazily(m, "pd", "pandas");
    m.attr("csv") = import("csv");
    m.attr("open") = import_attr("builtins", "open");
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata", "validate_file_extension"});
    m.attr("TABLE") = model::structure::TABLE;
    m.attr("CSV") = model::source_type::CSV;
    log::bind_logger_manager(m);
    nb::list variants;
    for (const char *ext : {"csv", "tsv", "psv", "ssv"}) variants.append(nb::str(ext));
    m.attr("CSV_VARIANTS") = variants;
    m.attr("MAX_FILE_SIZE") = nb::int_(kDefaultMaxFileSize);
    m.attr("MAX_COLUMNS") = nb::int_(kDefaultMaxColumns);

    m.def(
        "_read_cells",
        [](nb::handle source, nb::handle sep, nb::handle encoding) -> nb::object {
            std::optional<nb::list> rows = read_cells_directly(source, sep, encoding);
            return rows ? nb::object(std::move(*rows)) : nb::none();
        },
        nb::sig("def _read_cells(source: str, sep: str, encoding: str = 'utf-8') -> list[list[str]] | None"),
        nb::arg("source").none(), nb::arg("sep").none(), nb::arg("encoding").none() = nb::str("utf-8"),
        "The file's cells as the loader's pandas reading gives them, read without pandas; None when the file is "
        "one for pandas to read.");

    nb::object load_fn =
        load_method(&load,
                    "Loads the delimited text file into one table element.\n\n"
                    "Options (keyword arguments): ``original_source`` (default None): the source recorded in the "
                    "metadata, when given and not empty; ``sep`` (default None): the separator, detected when None; "
                    "``encoding`` (default \"utf-8\"): the text encoding; ``header`` (default None): the 0-based row "
                    "number of the header row, None for a file without one.");
    nb::object cls =
        ClassBuilder(m, "PandasLoader")
            .base(base)
            .doc("Loads a delimited text file (CSV, TSV, PSV, SSV) into one table element.")
            .def(
                "__init__",
                [](nb::handle self) {
                    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
                },
                nb::sig("def __init__(self) -> None"), "Sets the logger, named after the concrete class.")
            .method("load", with_file_extension_check(function(load_fn, nb::str(kModule), "PandasLoader.load"),
                                                      m.attr("CSV_VARIANTS"), nb::str("Pandas Loader")))
            .def("_detect_separator", &detect_separator,
                 nb::sig("def _detect_separator(self, source: str, encoding: str = 'utf-8') -> str"),
                 nb::arg("source").none(), nb::arg("encoding").none() = nb::str("utf-8"),
                 "The separator for the file: from its extension (tsv, psv, ssv), else sniffed from its "
                 "first 4096 characters, falling back to a comma.")
            .build();
    detect_separator_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::csv

VT_MODULE(vt::loader::csv::kModule, vt::loader::csv::init);
