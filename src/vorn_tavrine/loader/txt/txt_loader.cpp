// `TXTLoader`: one element per line of a UTF-8 text file, and the content
// probe `is_text_file` that tells whether a file reads as UTF-8 text.
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::txt {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.txt.txt_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name text{"text"}, structure{"structure"}, metadata{"metadata"}, logger{"logger"},
    TEXT_SAMPLE_SIZE{"_TEXT_SAMPLE_SIZE"}, is_text_file{"is_text_file"}, error{"error"},
    create_base_element_metadata{"create_base_element_metadata"}, model_dump{"model_dump"};
}  // namespace names
constexpr Py_ssize_t kTextSampleSize = 8192;
constexpr size_t kBlockSize = 8192;

// Decodes a prefix of `bytes` as strict UTF-8 (the whole of it when `final`);
// returns the decoded text and removes the consumed bytes.
nb::object decode_utf8(std::string &bytes, bool final) {
    Py_ssize_t consumed = 0;
    PyObject *text = PyUnicode_DecodeUTF8Stateful(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict",
                                                  final ? nullptr : &consumed);
    if (!text) throw nb::python_error();
    if (final)
        bytes.clear();
    else
        bytes.erase(0, static_cast<size_t>(consumed));
    return nb::steal(text);
}

// Counts the characters that the text reader hands back with universal line
// breaks: CR LF is one character, and a CR that ends the decoded text waits
// for the next block to tell whether a LF follows it.
class CharacterCount {
  public:
    void add(nb::handle text) {
        const StrChars chars(text);
        const Py_ssize_t n = chars.size();
        if (n == 0) return;
        if (pending_cr_) count_ += chars[0] != '\n';
        for (Py_ssize_t i = 0; i + 1 < n; ++i) count_ += chars[i] != '\r' || chars[i + 1] != '\n';
        pending_cr_ = chars[n - 1] == '\r';
        count_ += !pending_cr_;
    }
    Py_ssize_t value() const { return count_; }

  private:
    Py_ssize_t count_ = 0;
    bool pending_cr_ = false;
};

// Reads the start of the file as strict UTF-8 until `sample` characters are
// decoded or the file ends. Raises the decoding or operating-system error.
void read_text_sample(nb::handle source, Py_ssize_t sample) {
    RegularFile file(source);
    std::string pending;
    CharacterCount decoded;
    while (decoded.value() < sample) {
        if (file.read(pending, kBlockSize) == 0) {
            decode_utf8(pending, true);
            return;
        }
        decoded.add(decode_utf8(pending, false));
    }
}

bool is_text_file(nb::handle self, nb::handle source) {
    nb::object sample_setting = self.attr(names::TEXT_SAMPLE_SIZE);
    Py_ssize_t sample = PyNumber_AsSsize_t(sample_setting.ptr(), PyExc_OverflowError);
    if (sample == -1 && PyErr_Occurred()) throw nb::python_error();
    try {
        read_text_sample(source, sample);
        return true;
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_UnicodeDecodeError) && !e.matches(PyExc_OSError)) throw;
        log::info(self.attr(names::logger),
                  cat("File ", plain_text(source), " is not readable as text: ", plain_text(e.value())));
        return false;
    }
}

// The lines of the text with universal line breaks: LF, CR LF and a lone CR
// each end a line and come back as one "\n".
nb::list split_lines(nb::handle text) {
    const StrChars chars(text);
    const Py_ssize_t n = chars.size();
    nb::list lines;
    nb::str newline("\n");
    Py_ssize_t start = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = chars[i];
        if (c == '\n') {
            lines.append(substring(text, start, i + 1));
            start = i + 1;
        } else if (c == '\r') {
            lines.append(substring(text, start, i) + newline);
            if (i + 1 < n && chars[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < n) lines.append(substring(text, start, n));
    return lines;
}

nb::str read_whole_text(nb::handle source) {
    RegularFile file(source);
    std::string bytes;
    while (file.read(bytes, 1 << 16) > 0) {}
    return vt::decode_utf8(bytes);
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    if (!truthy(self.attr(names::is_text_file)(source))) {
        self.attr(names::logger).attr(names::error)(str(cat("File ", plain_text(source), " is not a text file.")));
        raise(PyExc_ValueError, "File is not a text file.");
    }
    nb::object metadata =
        this_module.attr(names::create_base_element_metadata)(metadata_source(source, kwargs), model::source_type::TXT);
    nb::list lines = split_lines(read_whole_text(source));

    // Every element of the load shares one metadata record; each mapping gets
    // its own dump of it, exactly as `Element.to_list_dict` writes it.
    nb::object dumped = metadata.attr(names::model_dump)();
    nb::str structure(model::structure::UNCATEGORIZED_TEXT);
    nb::list out;
    for (nb::handle line : lines) {
        nb::dict element;
        element[names::text.handle()] = line;
        element[names::structure.handle()] = structure;
        element[names::metadata.handle()] = dict_copy(dumped);
        out.append(element);
    }
    return out;
}

void init(nb::module_ &m) {
    nb::object base = bind_loader_classes(m, false);
    m.attr("create_base_element_metadata") =
        import_attr("vorn_tavrine.loader.loader_utils", "create_base_element_metadata");
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("TXT") = model::source_type::TXT;
    log::bind_logger_manager(m);

    ClassBuilder(m, "TXTLoader")
        .base(base)
        .doc("Loads a UTF-8 text file into one element per line.")
        .attr("_TEXT_SAMPLE_SIZE", nb::int_(kTextSampleSize))
        .def(
            "__init__",
            [](nb::handle self) {
                nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
            },
            nb::sig("def __init__(self) -> None"), "Creates the loader's logger.")
        .method(
            "load",
            load_method(
                &load,
                "One element mapping per line of the UTF-8 text file at `source` (LF, CR LF and a lone CR end a\n"
                "line, which keeps a final \"\\n\"); `loaded_elements` is not read. A file that is not UTF-8 text is\n"
                "a ValueError.\n\n"
                "Options (keyword arguments):\n"
                "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
                "    metadata instead of `source`."))
        .def("is_text_file", &is_text_file, nb::sig("def is_text_file(self, source: str) -> bool"),
             nb::arg("source").none(),
             "Whether the start of the file (`_TEXT_SAMPLE_SIZE` characters) reads as UTF-8; a file that cannot\n"
             "be read is not text (logged at info).")
        .build();
}

}  // namespace
}  // namespace vt::loader::txt

VT_MODULE(vt::loader::txt::kModule, vt::loader::txt::init);
