// `PythonDOCXLoader`: a DOCX document, read with python-docx, section by
// section: the header's paragraphs, the body's paragraphs and tables in
// document order, the footer's paragraphs. Paragraphs carry their style's
// name; tables carry the trimmed cell grid and its Markdown rendering.
//
// A body without section properties is read as one section. A cell span
// wider than its table is clamped first (grid_spans.hpp). During a load the
// blocks of every section come from one walk over the body, as python-docx's
// `Section.iter_inner_content` gives them (its own query looks at every
// earlier block for each section and grows with the square of the body), and
// the name of each paragraph style is looked up once, not once a paragraph.
#include <string>
#include <utility>
#include <vector>

#include "core/function.hpp"
#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/docx/docx_elements.hpp"
#include "vorn_tavrine/loader/docx/grid_spans.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::docx {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.docx.python_docx_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name text{"text"}, style{"style"}, name{"name"}, paragraphs{"paragraphs"}, rows{"rows"}, cells{"cells"};
const Name tag{"tag"}, find{"find"}, p{"_p"}, rstrip{"rstrip"}, tr{"_tr"}, strip{"strip"}, header{"header"},
    iter_inner_content{"iter_inner_content"}, footer{"footer"}, element{"element"}, body{"body"}, sections{"sections"},
    get_or_add_sectPr{"get_or_add_sectPr"};
const Name tc_lst{"tc_lst"};
}  // namespace names

const Step extract_text_element_step{"_extract_text_element"};
const Step extract_table_element_step{"_extract_table_element"};
const Step extract_element_per_section_step{"_extract_element_per_section"};

// What one load call knows about its document: the blocks of each section
// (the section properties element and its paragraphs and tables) and the
// style names found so far, by style id.
struct LoadContext {
    std::vector<std::pair<nb::object, nb::list>> sections;
    nb::dict style_names;
};
thread_local LoadContext *t_load = nullptr;

// The body's paragraphs and tables, section by section: the blocks up to and
// including the paragraph that holds a section's properties, or, for the
// properties at the end of the body, the blocks before them; each section
// without the blocks of the sections before it.
std::vector<std::pair<nb::object, nb::list>> section_blocks(nb::handle body) {
    const std::string p = grid_spans::tag_name("p"), tbl = grid_spans::tag_name("tbl"),
                      sect = grid_spans::tag_name("sectPr");
    const nb::str p_sect = str(cat(grid_spans::tag_name("pPr"), "/", sect));
    nb::list blocks;
    std::vector<std::pair<nb::object, size_t>> ends;  // properties and the blocks up to them
    for (nb::handle child : body) {
        nb::object kind = child.attr(names::tag);
        if (!is_str(kind)) continue;  // comments and processing instructions
        std::string name = to_utf8(kind);
        if (name == p || name == tbl) {
            blocks.append(child);
            if (name == p) {
                nb::object props = child.attr(names::find)(p_sect);
                if (!props.is_none()) ends.emplace_back(props, nb::len(blocks));
            }
        } else if (name == sect) {
            ends.emplace_back(nb::borrow(child), nb::len(blocks));
        }
    }
    std::vector<std::pair<nb::object, nb::list>> out;
    size_t from = 0;
    for (auto &[props, end] : ends) {
        nb::list own;
        for (size_t i = from; i < end; ++i) own.append(blocks[i]);
        out.emplace_back(props, own);
        from = std::max(from, end);
    }
    return out;
}

nb::object structure_or_default(nb::handle structure) {
    return structure.is_none() || !truthy(structure) ? nb::object(nb::str(model::structure::UNCATEGORIZED_TEXT))
                                                     : nb::borrow(structure);
}

// A python-docx paragraph's text as `Paragraph.text` gives it: the text of its
// runs and of the runs of its hyperlinks, each run's text the `str` of its
// breaks, tabs and text children, in document order. python-docx finds them
// with two uncompiled queries for every paragraph and run, which costs a
// millisecond a paragraph in real documents; one compiled query finds the same
// children in the same order.
nb::object paragraph_text(nb::handle p) {
    static constinit const LazyObject query;
    const nb::handle compiled = query.get([] {
        const char *leaves =
            "*[self::w:br or self::w:cr or self::w:noBreakHyphen or self::w:ptab or self::w:t or "
            "self::w:tab]";
        return import_attr("lxml.etree", "XPath")(str(cat("w:r/", leaves, " | w:hyperlink/w:r/", leaves)),
                                                  nb::arg("namespaces") = import_attr("docx.oxml.ns", "nsmap"));
    });
    std::string text;
    for (nb::handle leaf : compiled(p)) text += to_utf8(nb::str(leaf));
    return str(text);
}

bool is_python_docx_paragraph(nb::handle element) {
    return Py_TYPE(element.ptr()) == reinterpret_cast<PyTypeObject *>(this_module.attr("Paragraph").ptr());
}

nb::object extract_text_element(nb::handle, nb::handle element, nb::handle element_metadata, nb::handle structure) {
    const bool fast = t_load && is_python_docx_paragraph(element);
    nb::object text = fast ? paragraph_text(element.attr(names::p)) : nb::object(element.attr(names::text));
    if (text.is_none()) return nb::none();
    nb::object stripped = text.attr(names::rstrip)();
    // A python-docx paragraph's style depends on its style id alone: within a
    // load its name is looked up once per id.
    nb::object style_id;
    if (fast) {
        style_id = element.attr(names::p).attr(names::style);
        if (nb::handle known = dict_value(t_load->style_names, style_id))
            return model::build_element(this_module.attr("Element"), stripped, structure_or_default(structure),
                                        metadata_with(this_module.get(), element_metadata, "style_name", known));
    }
    nb::object style_name = nb::none();
    nb::object style = attr_if_present(element, "style");
    if (style.is_valid() && !style.is_none()) {
        nb::object style_label = attr_if_present(style, "name");
        if (style_label.is_valid()) style_name = style_label;
    }
    if (style_id.is_valid()) t_load->style_names[style_id] = style_name;
    return model::build_element(this_module.attr("Element"), stripped, structure_or_default(structure),
                                metadata_with(this_module.get(), element_metadata, "style_name", style_name));
}

nb::object extract_table_element(nb::handle, nb::handle element, nb::handle element_metadata) {
    nb::list grid;
    nb::object cell_type = this_module.attr("_Cell");
    for (nb::handle row : element.attr(names::rows)) {
        nb::object cells;
        try {
            cells = row.attr(names::cells);
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_IndexError)) throw;
            nb::list own;
            for (nb::handle tc : row.attr(names::tr).attr(names::tc_lst)) own.append(cell_type(tc, row));
            cells = own;
        }
        nb::list values;
        for (nb::handle cell : cells) values.append(cell.attr(names::text).attr(names::strip)());
        grid.append(values);
    }
    return table_element(this_module.get(), grid, element_metadata);
}

nb::list extract_element_per_section(nb::handle self, nb::handle section, nb::handle element_metadata) {
    nb::list out;
    nb::str header_kind(model::structure::HEADER), footer_kind(model::structure::FOOTER);
    for (nb::handle paragraph : section.attr(names::header).attr(names::paragraphs)) {
        nb::object e = extract_text_element_step.call(self, paragraph, element_metadata, header_kind);
        if (!e.is_none()) out.append(e);
    }
    nb::object paragraph_type = this_module.attr("Paragraph"), table_type = this_module.attr("Table");
    nb::object blocks;
    if (t_load) {
        nb::object props = attr_if_present(section, "_sectPr");
        for (auto &[known, own] : t_load->sections)
            if (props.is_valid() && known.ptr() == props.ptr()) {
                nb::list wrapped;
                nb::str p = grid_spans::tag("p");
                for (nb::handle block : own)
                    wrapped.append(equal(block.attr(names::tag), p) ? paragraph_type(block, section)
                                                                    : table_type(block, section));
                blocks = wrapped;
                break;
            }
    }
    if (!blocks.is_valid()) blocks = section.attr(names::iter_inner_content)();
    for (nb::handle block : blocks) {
        nb::object e;
        if (is_instance(block, paragraph_type))
            e = extract_text_element_step.call(self, block, element_metadata);
        else if (is_instance(block, table_type))
            e = extract_table_element_step.call(self, block, element_metadata);
        else
            continue;
        if (!e.is_none() && truthy(e.attr(names::text))) out.append(e);
    }
    for (nb::handle paragraph : section.attr(names::footer).attr(names::paragraphs)) {
        nb::object e = extract_text_element_step.call(self, paragraph, element_metadata, footer_kind);
        if (!e.is_none()) out.append(e);
    }
    return out;
}

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    check_package(source, false);
    nb::object document = this_module.attr("Document")(source);
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), model::source_type::DOCX);
    nb::object root = document.attr(names::element), body = root.attr(names::body);
    grid_spans::clamp(body, this_module.attr("logger"));
    // A body without section properties is one section all the same.
    if (nb::len(nb::object(document.attr(names::sections))) == 0) body.attr(names::get_or_add_sectPr)();
    LoadContext context{section_blocks(body), nb::dict()};
    struct Scope {
        LoadContext *outer;
        explicit Scope(LoadContext *c) : outer(t_load) { t_load = c; }
        ~Scope() { t_load = outer; }
    } scope(&context);
    nb::list result;
    for (nb::handle section : document.attr(names::sections)) {
        nb::object elements = extract_element_per_section_step.call(self, section, base);
        for (nb::handle e : elements) result.append(e);
    }
    return model::to_list_dict(result);
}

void init(nb::module_ &m) {
    nb::object base = bind_document_loader_names(m, kModule, false);
    m.attr("Document") = import_attr("docx", "Document");
    m.attr("Table") = import_attr("docx.table", "Table");
    m.attr("_Cell") = import_attr("docx.table", "_Cell");
    m.attr("Paragraph") = import_attr("docx.text.paragraph", "Paragraph");

    nb::object load_fn =
        load_method(&load,
                    "Loads the DOCX document section by section: header paragraphs, body paragraphs and tables, "
                    "footer paragraphs.\n\n"
                    "Options (keyword arguments): ``original_source`` (default None): the source recorded in the "
                    "metadata, when given and not empty.");
    nb::object cls =
        ClassBuilder(m, "PythonDOCXLoader")
            .base(base)
            .doc("Loads a DOCX document with python-docx into header, text, table and footer elements.")
            .method("load", with_file_extension_check(function(load_fn, nb::str(kModule), "PythonDOCXLoader.load"),
                                                      nb::str("DOCX"), nb::str("PythonDOCX Loader")))
            .def("_extract_text_element", &extract_text_element,
                 nb::sig("def _extract_text_element(self, element: typing.Any, element_metadata: ElementMetadata, "
                         "structure: str | None = None) -> Element | None"),
                 nb::arg("element").none(), nb::arg("element_metadata").none(),
                 nb::arg("structure").none() = nb::none(),
                 "The text element of one paragraph (trailing white space removed, with its style's name), "
                 "or None when it has no text.")
            .def("_extract_table_element", &extract_table_element,
                 nb::sig("def _extract_table_element(self, element: typing.Any, element_metadata: ElementMetadata) "
                         "-> Element"),
                 nb::arg("element").none(), nb::arg("element_metadata").none(),
                 "The table element of one table: the trimmed grid of stripped cell texts; an element with "
                 "empty text for a table without content.")
            .def("_extract_element_per_section", &extract_element_per_section,
                 nb::sig("def _extract_element_per_section(self, section: typing.Any, element_metadata: "
                         "ElementMetadata) -> list[Element]"),
                 nb::arg("section").none(), nb::arg("element_metadata").none(),
                 "The elements of one section: header paragraphs, body blocks that hold text, footer paragraphs.")
            .build();
    extract_text_element_step.remember(cls);
    extract_table_element_step.remember(cls);
    extract_element_per_section_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::docx

VT_MODULE(vt::loader::docx::kModule, vt::loader::docx::init);
