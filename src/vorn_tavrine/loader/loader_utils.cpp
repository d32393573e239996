// The helpers every loader shares: the file-extension guard, the base element
// metadata and table trimming.
#include "vorn_tavrine/loader/loader_utils.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/function.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/loader/exception/unsupported_file_extension_error.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.loader_utils";
const ModuleHandle this_module{kModule};
// Whole seconds and no time zone, as in "2024-03-05 14:07:09".
constexpr const char *kDatetimeFormat = "%Y-%m-%d %H:%M:%S";

namespace names {
const Name source{"source"}, module{"__module__"}, qualname{"__qualname__"};
}  // namespace names

// The text after the last "." of the source (the whole source without one).
nb::object extension_of(nb::handle source) {
    if (is_exact_str(source)) {
        // Searching from the right keeps just the last part: in "report.tar.gz" the dot is at 10
        // and the result is "gz". A source ending in "." gives an empty extension.
        Py_ssize_t dot = str_rfind(source, '.');
        if (dot < 0) return nb::borrow(source);
        return substring(source, dot + 1, str_length(source));
    }
    // Anything else splits as it can: a path object or None has no `split`,
    // bytes cannot be split at a text ".".
    nb::object pieces = source.attr("split")(".");
    return pieces[nb::len(pieces) - 1];
}

// Tells whether the source names an existing regular file. Objects that are not text go to
// os.path.isfile, which also accepts path objects.
bool is_regular_file(nb::handle source) {
    if (!is_str(source)) return nb::cast<bool>(import_attr("os.path", "isfile")(source));
    // A name that cannot be encoded or holds a NUL names no file.
    std::optional<std::string> path = fs_path_if_valid(source);
    if (!path) return false;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as one, while directories,
    // FIFOs and missing names do not.
    return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Relies on str_rfind giving -1 when there is no "/": the slice then starts at 0 and the whole
// name is kept. For "/tmp/a.json" the slash is at 4 and the slice from 5 is "a.json".
nb::object base_name(nb::handle source) {
    if (!is_str(source)) return import_attr("os.path", "basename")(source);
    return substring(source, str_rfind(source, '/') + 1, str_length(source));
}

}  // namespace

// Returns quietly when the extension matches and raises otherwise. Both sides are put in upper
// case, so "Json" matches "json".
void check_file_extension(nb::handle source, nb::handle expected_extensions, nb::handle loader_name) {
    nb::object extension = extension_of(source);
    nb::object upper = extension.attr("upper")();
    bool passes = false;
    // Only a list is read as several extensions; any other value is taken as one extension and has
    // to offer upper() itself.
    if (PyList_Check(expected_extensions.ptr())) {
        nb::list expected = nb::borrow<nb::list>(expected_extensions);
        nb::list uppered;
        // The whole list is put in upper case before the first comparison, so an entry without
        // upper() raises even if an earlier entry would have matched.
        for (nb::handle entry : expected) uppered.append(entry.attr("upper")());
        for (nb::handle entry : uppered)
            if (equal(upper, entry)) {
                passes = true;
                break;
            }
    } else {
        passes = equal(upper, expected_extensions.attr("upper")());
    }
    if (passes) return;
    // The error carries the extension as the source spells it, not the upper-case form used for
    // comparing.
    nb::object error = exception::unsupported_file_extension_error_class()(extension, loader_name);
    raise_instance(error);
}

// Builds the function that stands in for a loader's `load`: it finds the source among the
// arguments, checks it, then forwards the call unchanged.
nb::object with_file_extension_check(nb::handle load, nb::handle expected_extensions, nb::handle loader_name) {
    this_module.get();  // the helpers' module is imported before a loader that uses them
    // The parameters are borrowed handles, but the lambda outlives this call, so it captures
    // owning references instead.
    nb::object func = nb::borrow(load), expected = nb::borrow(expected_extensions), name = nb::borrow(loader_name);
    nb::object native = nb::cpp_function(
        [func, expected, name](nb::args args, nb::kwargs kwargs) {
            nb::object source;
            // args[0] is the loader itself, so the source is args[1]: loader.load("a.json")
            // arrives as (loader, "a.json"). With fewer positional arguments it has to come as the
            // `source` keyword, else a KeyError is raised.
            if (nb::len(args) >= 2) {
                source = args[1];
            } else {
                source = kwarg(kwargs, names::source);
                if (!source.is_valid()) raise(PyExc_KeyError, "source");
            }
            // The check comes before the forwarded call, so a refused source does not reach the
            // loader's own code.
            check_file_extension(source, expected, name);
            return call(func, args, kwargs);
        },
        nb::name("load"), nb::arg("args"), nb::arg("kwargs"));
    // A function as `functools.wraps` makes one: the wrapped function's names,
    // docstring and signature (`help`, `inspect`), binding as a method does.
    nb::object guard = function(native, nb::getattr(load, names::module.handle(), nb::none()),
                                plain_text(nb::getattr(load, names::qualname.handle(), nb::str("load"))));
    // update_wrapper also sets __wrapped__ on the guard, and inspect follows that to report the
    // signature of the wrapped function.
    import_attr("functools", "update_wrapper")(guard, load);
    return guard;
}

nb::object create_base_element_metadata(nb::handle source, nb::handle source_type) {
    // Only an existing regular file is shortened to its base name. A URL, a missing path or raw
    // text is recorded whole, since cutting it at its last "/" would lose information.
    nb::object recorded = is_regular_file(source) ? base_name(source) : nb::borrow(source);
    // The clock is reached through this module's `datetime` attribute, set in init, so a
    // substitute placed there is the one used.
    nb::object now = this_module.attr("datetime").attr("now")();
    nb::dict fields;
    fields["source"] = recorded;
    fields["source_type"] = source_type;
    fields["loaded_datetime"] = now.attr("strftime")(kDatetimeFormat);
    return model::make_metadata(model::element_metadata_class(), fields);
}

nb::object create_base_element_metadata(nb::handle source, const char *source_type) {
    return create_base_element_metadata(source, nb::str(source_type));
}

// Chooses what the metadata records as the source. An unset handle and None both mean no options,
// and an original_source that is false in Python, such as "", falls back to the source itself.
nb::object metadata_source(nb::handle source, nb::handle kwargs) {
    if (kwargs.is_valid() && !kwargs.is_none()) {
        nb::object original = get_item(kwargs, "original_source");
        if (truthy(original)) return original;
    }
    return nb::borrow(source);
}

// Keeps special files from being opened at all, since opening a FIFO can block until something
// writes to it. `done` completes the error sentence, as "sniffed" does for sniff_mime_type.
void refuse_special_file(nb::handle path, const char *done) {
    nb::object st;
    try {
        st = import("os").attr("stat")(path);
    } catch (nb::python_error &e) {
        // Errors that do not count as ordinary are passed on; only ordinary ones are swallowed.
        if (!is_ordinary_error(e)) throw;
        return;  // the reader reports a missing or unreadable path itself
    }
    const long long mode = as_long_long(st.attr("st_mode"));
    // Directories pass on purpose of the test: only other kinds, such as FIFOs, sockets and
    // devices, are refused here.
    if (!S_ISREG(mode) && !S_ISDIR(mode))
        raise(PyExc_OSError, cat(quoted(path), " is not a regular file (a FIFO, socket or device) and is not ", done));
}

nb::object sniff_mime_type(nb::handle magic, nb::handle path) {
    // Has to run before from_file, which opens the path to read its first bytes.
    refuse_special_file(path, "sniffed");
    return magic.attr("from_file")(path, nb::arg("mime") = true);
}

// Works in two passes: the first cuts blank cells off the row ends and drops blank rows, the
// second pads. [["a", "", ""], ["", ""], ["b", "c", ""]] becomes [["a"], ["b", "c"]], then [["a",
// ""], ["b", "c"]]. The input rows are not changed.
nb::list trim_table_empty_cells(nb::handle table) {
    nb::list result;
    size_t width = 0;
    for (nb::handle row : table) {
        nb::object cells = nb::steal(PySequence_Fast(row.ptr(), "a table row must be a sequence of cells"));
        if (!cells) throw nb::python_error();
        Py_ssize_t n = PySequence_Fast_GET_SIZE(cells.ptr());
        PyObject **items = PySequence_Fast_ITEMS(cells.ptr());
        Py_ssize_t last = n - 1;
        while (last >= 0 && is_blank(items[last])) --last;
        // last is -1 for an empty row and for one with nothing but blank cells; both are left out.
        if (last < 0) continue;
        nb::object kept = nb::steal(PyList_New(last + 1));
        if (!kept) throw nb::python_error();
        for (Py_ssize_t i = 0; i <= last; ++i) {
            // PyList_SET_ITEM takes over a reference, while the items are only borrowed from the
            // source row, so each needs one of its own first.
            Py_INCREF(items[i]);
            PyList_SET_ITEM(kept.ptr(), i, items[i]);
        }
        width = std::max(width, static_cast<size_t>(last + 1));
        result.append(kept);
    }
    nb::str empty("");
    // Padding waits until all rows are read, because a later row may still raise the width.
    for (nb::handle row : result)
        for (size_t i = nb::len(row); i < width; ++i)
            if (PyList_Append(row.ptr(), empty.ptr()) < 0) throw nb::python_error();
    return result;
}

// Returns new metadata and leaves the given one alone, as model_dump makes a separate dict. A key
// already present raises; since each added key is stored before the next is tested, a key listed
// twice in `extra` raises too.
nb::object extend_metadata(nb::handle metadata, std::initializer_list<std::pair<const char *, nb::handle>> extra) {
    nb::object dumped = metadata.attr("model_dump")();
    for (auto &[key, value] : extra) {
        if (has_key(dumped, key))
            raise(PyExc_TypeError, cat("ElementMetadata() got multiple values for keyword argument '", key, "'"));
        set_item(dumped, str(key), value);
    }
    return model::make_metadata(model::element_metadata_class(), dumped);
}

// ------------------------------------------------------------------ limits --

namespace {

constexpr long long kMiB = 1LL << 20;
// These are starting values only: init publishes them as module attributes, and limit_setting
// reads the attributes, so a value changed from Python takes effect. 256 MiB is 268,435,456 bytes.
constexpr long long kDefaultMemberSize = 256 * kMiB;
constexpr long long kDefaultPackageSize = 1024 * kMiB;
constexpr long long kDefaultTableCells = 10'000'000;
constexpr long long kDefaultTableText = 256 * kMiB;
constexpr long long kDefaultJsonFileSize = 256 * kMiB;
constexpr long long kDefaultPdfStreamSize = 128 * kMiB;

// Reads one limit from the module and insists on a non-negative integer. Zero is allowed; a value
// that is no integer becomes -1 here and ends in the ValueError below.
long long limit_setting(nb::handle module, const char *name) {
    nb::object value = module.attr(name);
    int overflow = 0;
    long long n = PyLong_Check(value.ptr()) ? PyLong_AsLongLongAndOverflow(value.ptr(), &overflow) : -1;
    // -1 is both a possible value and the C API's sign of failure, so only a pending exception
    // tells them apart.
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    // An integer too large for 64 bits is cut to the largest long long rather than refused, so a
    // huge setting works as practically no limit.
    if (overflow > 0) return std::numeric_limits<long long>::max();
    // bool is a subclass of int and passes PyLong_Check, so True and False need a test of their
    // own. Integers too far below zero show up as a negative overflow.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()) || overflow < 0 || n < 0)
        raise(PyExc_ValueError, cat("loader_utils.", name, " must be a non-negative integer, not ", quoted(value)));
    return n;
}

std::string number(unsigned long long n) { return std::to_string(n); }

// ---- a small scanner over the XML of spreadsheet members ----

// Column letters and row digits of a cell reference ("$B$12" included).
bool parse_cell_ref(std::string_view ref, unsigned long long &row, unsigned long long &col) {
    // A "$" may stand before the letters and again before the digits: "$B$12" gives column 2 and
    // row 12.
    size_t i = 0;
    if (i < ref.size() && ref[i] == '$') ++i;
    col = 0;
    size_t letters = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        // Letters count in base 26 with A as 1, there being no zero letter: "AB" is 1 * 26 + 2 =
        // 28.
        col = col * 26 + static_cast<unsigned long long>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        // Six letters at most keep the column at or below 321,272,406, and the twelve-digit cap
        // below does the same for the row, so neither value can overflow.
        if (++letters > 6) return false;
        ++i;
    }
    if (i < ref.size() && ref[i] == '$') ++i;
    row = 0;
    size_t digits = 0;
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) {
        row = row * 10 + static_cast<unsigned long long>(ref[i] - '0');
        if (++digits > 12) return false;
        ++i;
    }
    // The whole text has to be used up and both parts present, so "A", "12" and "A1x" all fail.
    return i == ref.size() && letters > 0 && digits > 0;
}

// What a scan reports back: kind None means nothing was found, and `cells` is filled in only for
// LargeMerge.
struct SheetFinding {
    enum Kind { None, LargeMerge, NegativeIndex } kind = None;
    std::string detail;  // the range or the index text
    unsigned long long cells = 0;
};

// A single forward pass over raw XML text, without building a tree, that stops at its first
// finding. It keeps only a view of the text, so the caller has to hold the bytes until run
// returns, and it uses no Python objects, which lets check_package run it without the GIL.
class XmlScan {
  public:
    XmlScan(std::string_view xml, unsigned long long max_cells) : x_(xml), max_cells_(max_cells) {}

    SheetFinding run() {
        size_t i = 0;
        while ((i = x_.find('<', i)) != std::string_view::npos) {
            // Comments and CDATA have to be tested before the general "!" case, since their text
            // may contain ">" or something that looks like a cell. Each branch moves past the
            // current "<", so the loop comes to an end.
            if (starts(i, "<!--")) {
                i = skip_past(i, "-->");
            } else if (starts(i, "<![CDATA[")) {
                i = skip_past(i, "]]>");
            } else if (i + 1 < x_.size() && (x_[i + 1] == '?' || x_[i + 1] == '!' || x_[i + 1] == '/')) {
                i = skip_past(i, ">");
            } else {
                // Only the tag itself is consumed, so elements nested inside it are met by later
                // turns of this loop.
                i = start_tag(i + 1);
                if (found_.kind != SheetFinding::None) return found_;
            }
        }
        return found_;
    }

  private:
    bool starts(size_t i, std::string_view what) const { return x_.substr(i, what.size()) == what; }
    size_t skip_past(size_t i, std::string_view end) const {
        size_t at = x_.find(end, i);
        // A construct that is not closed jumps to the end of the text, where the next find fails
        // and the scan finishes.
        return at == std::string_view::npos ? x_.size() : at + end.size();
    }
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // Reads a start tag from just after its "<"; returns the position after it.
    size_t start_tag(size_t i) {
        size_t name_start = i;
        while (i < x_.size() && !space(x_[i]) && x_[i] != '>' && x_[i] != '/') ++i;
        // The namespace prefix is cut off, so "x:c" is handled like "c".
        std::string_view name = local(x_.substr(name_start, i - name_start));
        const bool cell = name == "c", merge = name == "mergeCell";
        std::string_view t, ref;
        while (i < x_.size() && x_[i] != '>') {
            if (space(x_[i]) || x_[i] == '/') {
                ++i;
                continue;
            }
            size_t attr_start = i;
            while (i < x_.size() && x_[i] != '=' && !space(x_[i]) && x_[i] != '>') ++i;
            std::string_view attr = local(x_.substr(attr_start, i - attr_start));
            while (i < x_.size() && space(x_[i])) ++i;
            // An attribute without "=" is passed over; i already stands after its name, so the
            // loop still advances.
            if (i >= x_.size() || x_[i] != '=') continue;
            ++i;
            while (i < x_.size() && space(x_[i])) ++i;
            if (i >= x_.size() || (x_[i] != '"' && x_[i] != '\'')) continue;
            char quote = x_[i++];
            size_t value_start = i;
            // The value runs to the same kind of quote that opened it, so a ">" or "/" inside
            // quotes does not end the tag.
            size_t end = x_.find(quote, i);
            // With the closing quote missing, the value takes the rest of the text and i becomes
            // one more than its size, which is why the uses of i after the loop are bounded.
            if (end == std::string_view::npos) end = x_.size();
            std::string_view value = x_.substr(value_start, end - value_start);
            i = end + 1;
            if (cell && attr == "t") t = value;
            if (merge && attr == "ref") ref = value;
        }
        const bool empty_element = i > 0 && i <= x_.size() && x_[i - 1] == '/';
        size_t after = std::min(i + 1, x_.size());
        if (merge) check_merge(ref);
        // An empty element such as <c t="s"/> has no value of its own; searching on from it would
        // read the "v" of a later cell.
        if (cell && t == "s" && !empty_element) check_shared_index(after);
        return after;
    }

    static std::string_view local(std::string_view name) {
        size_t colon = name.rfind(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }

    void check_merge(std::string_view ref) {
        size_t colon = ref.find(':');
        // Without a colon the reference names a single cell, so there is no range to measure.
        // References that do not parse are passed over in the same way.
        if (colon == std::string_view::npos) return;
        unsigned long long r1, c1, r2, c2;
        if (!parse_cell_ref(ref.substr(0, colon), r1, c1) || !parse_cell_ref(ref.substr(colon + 1), r2, c2)) return;
        // The corners may come in either order, and both ends belong to the range, hence the + 1:
        // "B2:D5" is 4 rows by 3 columns, 12 cells.
        unsigned long long rows = (r1 > r2 ? r1 - r2 : r2 - r1) + 1, cols = (c1 > c2 ? c1 - c2 : c2 - c1) + 1;
        // Twelve row digits and six column letters allow about 3.2e20 cells, more than 64 bits
        // hold, so the product is taken in 128 bits.
        const unsigned __int128 cells = static_cast<unsigned __int128>(rows) * cols;
        if (cells > max_cells_) {
            found_.kind = SheetFinding::LargeMerge;
            found_.detail = std::string(ref);
            // The reported count is capped at the largest 64-bit value, because the field cannot
            // hold the full product.
            found_.cells =
                (cells >> 64) ? std::numeric_limits<unsigned long long>::max() : static_cast<unsigned long long>(cells);
        }
    }

    // The value of a shared-string cell: the text of its first child "v".
    void check_shared_index(size_t i) {
        while ((i = x_.find('<', i)) != std::string_view::npos) {
            size_t name_start = i + 1;
            const bool closing = name_start < x_.size() && x_[name_start] == '/';
            if (closing) ++name_start;
            size_t j = name_start;
            while (j < x_.size() && !space(x_[j]) && x_[j] != '>' && x_[j] != '/') ++j;
            std::string_view name = local(x_.substr(name_start, j - name_start));
            // Reaching the end of the cell first means it has no "v", so the search must stop
            // before it enters the next cell.
            if (closing && name == "c") return;
            if (!closing && name == "v") {
                size_t text_start = x_.find('>', j);
                // A "v" without a closing ">" or written as <v/> has no text to judge.
                if (text_start == std::string_view::npos || x_[text_start - 1] == '/') return;
                size_t text_end = x_.find('<', text_start + 1);
                std::string_view text = x_.substr(
                    text_start + 1, (text_end == std::string_view::npos ? x_.size() : text_end) - text_start - 1);
                size_t k = 0;
                while (k < text.size() && space(text[k])) ++k;
                // A minus sign counts only with a non-zero digit after it: "-1" is reported, "-0"
                // is not. Leading white space has been skipped by then.
                if (k < text.size() && text[k] == '-' && text.find_first_of("123456789", k) != std::string_view::npos) {
                    found_.kind = SheetFinding::NegativeIndex;
                    // At most 40 characters are kept, so that a very long value does not fill the
                    // error message.
                    found_.detail = std::string(text.substr(k, std::min<size_t>(text.size() - k, 40)));
                }
                return;
            }
            i = j;
        }
    }

    std::string_view x_;
    unsigned long long max_cells_;
    SheetFinding found_;
};

}  // namespace

long long max_pdf_stream_size() { return limit_setting(this_module.get(), "MAX_PDF_STREAM_SIZE"); }

// The settings are read again on each call, so a limit changed from Python applies to the next
// check without a reload.
Limits limits() {
    nb::handle module = this_module.get();
    return {limit_setting(module, "MAX_PACKAGE_MEMBER_SIZE"), limit_setting(module, "MAX_PACKAGE_SIZE"),
            limit_setting(module, "MAX_TABLE_CELLS"), limit_setting(module, "MAX_TABLE_TEXT_SIZE")};
}

// Raises when an archive is over the size limits or, for a spreadsheet, when its XML holds an
// oversized merge or a negative shared-string index. Returning normally also covers sources that
// do not open as a zip.
void check_package(nb::handle source, bool spreadsheet) {
    const Limits limit = limits();
    nb::object zipfile = import("zipfile");
    // An open file object is read through its own position, which has to be put back for the
    // reader that uses it next; a path needs no such care.
    const bool file_object = nb::hasattr(source, "read") && nb::hasattr(source, "seek");
    nb::object position;
    if (file_object) position = source.attr("tell")();
    nb::object archive;
    try {
        archive = zipfile.attr("ZipFile")(source);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        // Trying to open the archive has already moved the position, so it is restored on this way
        // out too.
        if (file_object) source.attr("seek")(position);
        return;  // the reader reports what is wrong with the file
    }
    // The destructor runs on every way out from here, including the raises below. It closes the
    // archive, then returns a file object to its saved position, which closing the archive does
    // not do. It goes through the C API because a C++ exception must not leave a destructor.
    struct Close {
        nb::handle archive, source, position;
        ~Close() {
            PyObject *r = PyObject_CallMethod(archive.ptr(), "close", nullptr);
            Py_XDECREF(r);
            if (position.is_valid()) {
                r = PyObject_CallMethod(source.ptr(), "seek", "O", position.ptr());
                Py_XDECREF(r);
            }
            if (!r) PyErr_Clear();
        }
    } close{archive, source, position};

    const std::string where = plain_text(source);
    nb::list members = nb::borrow<nb::list>(archive.attr("infolist")());
    long long total = 0;
    for (nb::handle info : members) {
        nb::object name = info.attr("filename");
        // This is the size stated in the archive's directory, so the loop judges the members
        // without inflating them.
        long long size = nb::cast<long long>(nb::int_(info.attr("file_size")));
        if (size > limit.member_size)
            raise(PyExc_ValueError, cat("The member ", quoted(name), " of ", where, " inflates to ", number(size),
                                        " bytes, more than the limit of ", number(limit.member_size),
                                        " bytes a member (loader_utils.MAX_PACKAGE_MEMBER_SIZE)."));
        total += size;
        // Reaching the limit exactly still passes: with the defaults, four members of 256 MiB add
        // up to 1024 MiB and are accepted, and one more byte in a fifth member raises.
        if (total > limit.package_size)
            raise(PyExc_ValueError, cat(where, " inflates to more than the limit of ", number(limit.package_size),
                                        " bytes a package (loader_utils.MAX_PACKAGE_SIZE); the limit is passed at "
                                        "the member ",
                                        quoted(name), "."));
    }
    if (!spreadsheet) return;
    // A second loop, so that the stated sizes of all members have passed before the first one is
    // inflated and read.
    for (nb::handle info : members) {
        nb::object name = info.attr("filename");
        std::string text = plain_text(name);
        // Shorter names cannot end in ".xml", and the subtraction on the next line would wrap
        // around for them.
        if (text.size() < 4) continue;
        std::string tail = text.substr(text.size() - 4);
        for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail != ".xml") continue;
        nb::object data = archive.attr("read")(info);
        if (!PyBytes_Check(data.ptr())) continue;
        std::string_view xml(PyBytes_AS_STRING(data.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
        SheetFinding found;
        {
            // The scan can take long on a large sheet, so other Python threads may run meanwhile.
            // `data` keeps the immutable bytes alive, and the errors are raised only after this
            // block has taken the GIL back.
            nb::gil_scoped_release unlocked;
            found = XmlScan(xml, static_cast<unsigned long long>(limit.table_cells)).run();
        }
        if (found.kind == SheetFinding::LargeMerge)
            raise(PyExc_ValueError, cat("The merged range ", found.detail, " in ", quoted(name), " of ", where,
                                        " covers ", number(found.cells), " cells, more than the limit of ",
                                        number(static_cast<unsigned long long>(limit.table_cells)),
                                        " cells (loader_utils.MAX_TABLE_CELLS)."));
        if (found.kind == SheetFinding::NegativeIndex)
            raise(PyExc_ValueError, cat("A cell in ", quoted(name), " of ", where, " refers to the shared string ",
                                        found.detail, "; shared-string indexes start at 0."));
    }
}

namespace {

// Takes the row count as text because refuse_grid_rows passes on a Python value that need not fit
// 64 bits.
[[noreturn]] void refuse_grid(const std::string &rows, unsigned long long cols, const std::string &what) {
    const unsigned long long max = static_cast<unsigned long long>(limits().table_cells);
    raise(PyExc_ValueError,
          cat(what, " would make a grid of ", rows, " rows and ", number(cols), " columns, more than the limit of ",
              number(max), " cells (loader_utils.MAX_TABLE_CELLS)."));
}

}  // namespace

void check_grid_size(unsigned long long rows, unsigned long long cols, const std::string &what) {
    const unsigned long long max = static_cast<unsigned long long>(limits().table_cells);
    // Also keeps the division below from dividing by zero. As the limit is read first, an invalid
    // setting raises even for an empty grid.
    if (rows == 0 || cols == 0) return;
    // Dividing first avoids overflow in rows * cols, which is evaluated only when the first test
    // fails. With a limit of 10,000,000 and 3 columns the quotient is 3,333,333, so 3,333,334 rows
    // are refused.
    if (rows > max / cols || rows * cols > max) refuse_grid(number(rows), cols, what);
}

void refuse_grid_rows(nb::handle rows, unsigned long long cols, const std::string &what) {
    refuse_grid(plain_text(rows), cols, what);
}

// Folds one row into the running totals: the row count, the number of characters, and the widest
// cell seen in each column. Rows may differ in length; columns that first appear here start at
// width 1.
void TableTextMeasure::add_row(PyObject *const *items, Py_ssize_t n) {
    ++count_;
    if (widths_.size() < static_cast<size_t>(n)) widths_.resize(static_cast<size_t>(n), 1);
    // Taken after the resize, which may move the vector's storage.
    unsigned long long *widest = widths_.data();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *cell = items[i];
        unsigned long long width =
            PyUnicode_Check(cell) ? static_cast<unsigned long long>(PyUnicode_GET_LENGTH(cell)) : 1;
        characters_ += width;
        if (width > widest[i]) widest[i] = width;
    }
}

// Compares an estimate of the rendered table with the limit, using only the totals from add_row.
// One very wide cell weighs on each line, so a table with little text can still be refused.
void TableTextMeasure::check(const std::string &what) const {
    const unsigned long long max = static_cast<unsigned long long>(limits().table_text);
    // Each line of the rendered table holds every column at its widest cell
    // (with its borders), and there are two lines more than rows.
    unsigned long long line = 0;
    // For the rows ["ab", "c"] and ["d", "efgh"] the widths are 2 and 4, giving 5 + 7 = 12; the
    // next step adds 8 and one digit for the row count, making 21. Four lines of 21 come to 84
    // characters.
    for (unsigned long long w : widths_) line += w + 3;
    line += 8 + std::to_string(count_).size();
    const unsigned long long lines = count_ + 2;
    // The division is tested before lines * line is computed, so the product cannot overflow.
    const bool too_large = characters_ > max || (line > 0 && lines > max / line) || lines * line > max;
    if (too_large)
        raise(PyExc_ValueError, cat(what, " would render as a table of more than ", number(max),
                                    " characters (loader_utils.MAX_TABLE_TEXT_SIZE): ", number(count_), " rows of ",
                                    number(line), " characters."));
}

void check_table_text(nb::handle rows, const std::string &what) {
    // A list of lists or tuples is read in place in one pass (measuring runs no Python code that could change
    // it); other rows are taken as sequences, from the first row again once one is found.
    TableTextMeasure measure;
    PyObject *const *row_items = nullptr, *const *items = nullptr;
    Py_ssize_t count = 0, n = 0;
    bool in_place = is_exact_list(rows) && sequence_items(rows, row_items, count);
    // The assignment inside the condition is intended: the first row that cannot be read in place
    // clears in_place and ends the loop.
    for (Py_ssize_t r = 0; r < count && in_place; ++r)
        if ((in_place = sequence_items(row_items[r], items, n))) measure.add_row(items, n);
    if (!in_place) {
        // Rows measured before the fast path gave up are walked again here, so the totals have to
        // start from nothing or they would count twice.
        measure = TableTextMeasure();
        for (nb::handle row : rows) {
            nb::object cells = nb::steal(PySequence_Fast(row.ptr(), "a table row must be a sequence of cells"));
            if (!cells) throw nb::python_error();
            // PySequence_Fast has returned a list or tuple, whose items are borrowed; `cells` has
            // to stay alive until add_row is done with them.
            sequence_items(cells, items, n);
            measure.add_row(items, n);
        }
    }
    measure.check(what);
}

}  // namespace vt::loader

namespace {

void init(nb::module_ &m) {
    m.attr("datetime") = vt::import_attr("datetime", "datetime");
    m.attr("ElementMetadata") = vt::model::element_metadata_class();
    m.attr("UnsupportedFileExtensionError") = vt::loader::exception::unsupported_file_extension_error_class();
    // limit_setting looks these attributes up by the same spelling, and its error messages name
    // them too, so a rename has to be made in both places.
    m.attr("MAX_PACKAGE_MEMBER_SIZE") = vt::loader::kDefaultMemberSize;
    m.attr("MAX_PACKAGE_SIZE") = vt::loader::kDefaultPackageSize;
    m.attr("MAX_TABLE_CELLS") = vt::loader::kDefaultTableCells;
    m.attr("MAX_TABLE_TEXT_SIZE") = vt::loader::kDefaultTableText;
    m.attr("MAX_JSON_FILE_SIZE") = vt::loader::kDefaultJsonFileSize;
    m.attr("MAX_PDF_STREAM_SIZE") = vt::loader::kDefaultPdfStreamSize;

    m.def(
        "validate_file_extension",
        [](nb::object expected_extensions, nb::object loader_name) {
            // The lambda holds its own references to the extensions and the loader name, so one
            // decorator can be kept and applied to several functions.
            nb::object decorator = nb::cpp_function(
                [expected_extensions, loader_name](nb::handle func) {
                    return vt::loader::with_file_extension_check(func, expected_extensions, loader_name);
                },
                nb::name("decorator"), nb::arg("func"),
                nb::sig("def decorator(func: collections.abc.Callable[..., typing.Any]) -> "
                        "collections.abc.Callable[..., typing.Any]"),
                "Wraps `func` (a loader's `load`) with the file-extension check.");
            // Wrapped again to carry the module and the qualified name that a nested Python
            // function would have.
            return vt::function(decorator, nb::str("vorn_tavrine.loader.loader_utils"),
                                "validate_file_extension.<locals>.decorator");
        },
        nb::sig("def validate_file_extension(expected_extensions: str | list[str], loader_name: str) -> "
                "collections.abc.Callable[[collections.abc.Callable[..., typing.Any]], "
                "collections.abc.Callable[..., typing.Any]]"),
        nb::arg("expected_extensions"), nb::arg("loader_name"),
        "Decorator factory: guards a loader's `load` with a file-extension check.\n\n"
        "The wrapper takes the source from the first positional argument after the loader, or else from the\n"
        "`source` option, and passes when the text after its last \".\" equals one of `expected_extensions`\n"
        "(one extension or a list, without the dot, any letter case); otherwise it raises\n"
        "UnsupportedFileExtensionError(extension, loader_name) and `func` is not called.");
    m.def(
        "create_base_element_metadata",
        [](nb::handle source, nb::handle source_type) {
            return vt::loader::create_base_element_metadata(source, source_type);
        },
        nb::sig("def create_base_element_metadata(source: str, source_type: str) -> ElementMetadata"),
        nb::arg("source").none(), nb::arg("source_type").none(),
        "The base `ElementMetadata` of one load: `source` (the base name when it names an existing file),\n"
        "`source_type` and `loaded_datetime` (local time now, \"%Y-%m-%d %H:%M:%S\").");
    m.def(
        "trim_table_empty_cells", [](nb::handle table) { return vt::loader::trim_table_empty_cells(table); },
        nb::sig("def trim_table_empty_cells(table: list[list[str]]) -> list[list[str]]"), nb::arg("table"),
        "A copy of the table without the blank cells at the end of each row and without blank rows, every row\n"
        "padded with \"\" to the longest one.");
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.loader_utils", init);
