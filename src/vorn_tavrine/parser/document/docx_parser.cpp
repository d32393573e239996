// `DOCXParser`: structures of DOCX elements from their paragraph style names.
#include <string_view>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::parser::document {
namespace {

namespace structure = model::structure;

constexpr const char *kModule = "vorn_tavrine.parser.document.docx_parser";
const ModuleHandle this_module{kModule};
constexpr std::string_view kHeadingPrefix = "Heading";

// The heading level named by what follows "Heading" in a style name: the rest,
// stripped, must be decimal digits (of any script) worth 1 to 6; 0 otherwise.
int heading_level(PyObject *style, Py_ssize_t from) {
    // `from` is the index just after the prefix. For "Heading 2" it is 7, stripping leaves "2" and
    // the level is 2. "Heading 12" adds up to 12 and "Heading 2a" holds a non-digit, so both give
    // 0.
    const StrChars chars{nb::handle(style)};
    Py_ssize_t begin = from, end = chars.size();
    strip_bounds(chars, begin, end);
    // A bare "Heading", or one followed by blanks only, names no level.
    if (begin == end) return 0;
    // Accumulation stops once the value exceeds 6, so it can reach 69 at most and a long run of
    // digits cannot overflow the int.
    int level = 0;
    for (Py_ssize_t i = begin; i < end; ++i) {
        const int digit = Py_UNICODE_TODECIMAL(chars[i]);
        if (digit < 0) return 0;
        // Past the deepest level the value can only grow; the remaining
        // characters must still be digits.
        if (level <= structure::MAX_HEADING_LEVEL) level = level * 10 + digit;
    }
    return level >= 1 && level <= structure::MAX_HEADING_LEVEL ? level : 0;
}

bool starts_with_heading(PyObject *style) {
    // The length test keeps the reads below inside the string.
    const Py_ssize_t n = PyUnicode_GET_LENGTH(style);
    if (n < static_cast<Py_ssize_t>(kHeadingPrefix.size())) return false;
    // CPython stores a string with 1, 2 or 4 bytes per character, so characters must be read
    // through the string's kind. The comparison is case-sensitive: "heading 1" does not match.
    const int kind = PyUnicode_KIND(style);
    const void *data = PyUnicode_DATA(style);
    for (size_t i = 0; i < kHeadingPrefix.size(); ++i)
        if (PyUnicode_READ(kind, data, i) != static_cast<Py_UCS4>(kHeadingPrefix[i])) return false;
    return true;
}

bool equals(PyObject *style, const char *name) { return str_equals(nb::handle(style), name); }

// The structure of an uncategorized paragraph with the given style name.
const char *structure_for_style(nb::handle style_name) {
    PyObject *style = style_name.ptr();
    // A missing style, None or an empty value means an ordinary paragraph. This precedes the type
    // check, so only a truthy value that is not a string raises.
    if (!truthy(style)) return structure::PARAGRAPH;
    if (!PyUnicode_Check(style))
        raise(PyExc_TypeError, cat("style_name must be a string or null, not ", Py_TYPE(style)->tp_name));
    // Once the prefix matches, the exact names below are not tried. "Heading1" gives level 1, as
    // the blank is optional, while "Heading 7" falls back to a paragraph.
    if (starts_with_heading(style)) {
        const int level = heading_level(style, static_cast<Py_ssize_t>(kHeadingPrefix.size()));
        // `HEADING` is indexed by the level itself; 0 stands for "no level" and must not be used
        // as an index here.
        return level ? structure::HEADING[level] : structure::PARAGRAPH;
    }
    if (equals(style, "Header")) return structure::HEADER;
    if (equals(style, "Title")) return structure::TITLE;
    if (equals(style, "Footer")) return structure::FOOTER;
    return structure::PARAGRAPH;
}

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs) {
    nb::object element_cls = this_module.get().attr("Element");
    nb::object elements = element_cls.attr("from_list_dict")(loaded_elements);
    for (nb::handle element : elements) {
        // Elements that already carry a structure, for instance from an earlier parser, keep it.
        if (!model::is_uncategorized(element)) continue;
        static const Name style_name{"style_name"};
        nb::object style = record::get_or(element.attr("metadata"), style_name, nb::none());
        nb::setattr(element, "structure", nb::str(structure_for_style(style)));
    }
    // Called through `self`, so a subclass can replace the filter. It applies to the whole list,
    // including elements skipped by the loop above.
    nb::object kept = self.attr("_remove_empty_elements")(elements);
    return element_cls.attr("to_list_dict")(kept);
}

void init(nb::module_ &m) {
    m.doc() = "The DOCX parser: titles, headings, headers and footers from paragraph style names.";
    // `parse` reads `Element` from this module at call time, so the binding is needed beyond the
    // class definition.
    bind_names(m, "vorn_tavrine.model.element", {"Element", "HEADING", "MAX_HEADING_LEVEL"});
    m.attr("BaseParser") = import_attr("vorn_tavrine.parser.base_parser", "BaseParser");

    ClassBuilder(m, "DOCXParser")
        .base(m.attr("BaseParser"))
        .doc("Gives DOCX elements their structure from the paragraph style name and drops blank elements.")
        .def("parse", &parse,
             nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                     "list[dict[str, typing.Any]]"),
             nb::arg("loaded_elements").none(), nb::arg("kwargs"),
             "Structures uncategorized elements from their paragraph style name (titles, headings, list\n"
             "items, ...) and drops the elements whose text is blank. No options.")
        .def(
            "_remove_empty_elements",
            [](nb::handle, nb::handle elements) { return model::without_blank_texts(elements); },
            nb::sig("def _remove_empty_elements(self, elements: list[Element]) -> list[Element]"), nb::arg("elements"),
            "The elements whose text is not blank, in order.")
        .build();
}

}  // namespace
}  // namespace vt::parser::document

VT_MODULE("vorn_tavrine.parser.document.docx_parser", vt::parser::document::init);
