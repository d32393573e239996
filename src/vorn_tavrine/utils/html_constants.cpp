// The HTML vocabulary shared by the HTML loaders and parsers: tag names, keys
// of the mappings they exchange, inline formatting templates, fixed error
// texts, table keys and the tag-to-structure lookup.
#include <array>
#include <string_view>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::utils {
namespace {

namespace structure = model::structure;

using Pair = std::pair<const char *, const char *>;

// Fixed HTML strings become Python class attributes here, and one lookup turns a tag into a
// structure name. Two compile-time tables hold the tag data: the formatting table is copied into a
// Python dict when the module is set up, while the structure table is read directly by the lookup.
// Groups made only of strings go through one small helper, and the tag names, which include
// sequences, are assembled by hand. The lookup does not consult the Python-side tag names, so a
// new tag needs its own entry in the structure table.
constexpr std::array<Pair, 16> kFormattingTags{{
    {"strong", "**{}**"},
    {"cite", "*{}*"},
    {"var", "*{}*"},
    {"em", "*{}*"},
    {"mark", "=={}=="},
    {"dfn", "*{}*"},
    {"q", "\"{}\""},
    {"b", "**{}**"},
    {"code", "```{}```"},
    {"kbd", "```{}```"},
    {"sub", "~{}~"},
    {"sup", "^{}^"},
    {"s", "~~{}~~"},
    {"del", "~~{}~~"},
    {"samp", "```{}```"},
    {"blockquote", "> {}"},
}};

// Tag -> structure name; built from the element model's names.
constexpr std::array<Pair, 14> kTagStructures{{
    {"h1", structure::HEADING[1]},
    {"h2", structure::HEADING[2]},
    {"h3", structure::HEADING[3]},
    {"h4", structure::HEADING[4]},
    {"h5", structure::HEADING[5]},
    {"h6", structure::HEADING[6]},
    {"audio", structure::AUDIO},
    {"video", structure::VIDEO},
    {"footer", structure::FOOTER},
    {"header", structure::HEADER},
    {"title", structure::TITLE},
    {"table", structure::TABLE},
    {"img", structure::IMAGE},
    {"svg", structure::IMAGE},
}};

// The class argument is ignored, so a subclass gets the same answers. Tags outside the table, such
// as "iframe", give None just as a None tag does.
nb::object get_structure(nb::handle, nb::handle tag) {
    PyObject *o = tag.ptr();
    if (!PyUnicode_Check(o)) {
        // A mapping lookup: unhashable keys fail, other keys are simply absent.
        if (PyObject_Hash(o) == -1) throw nb::python_error();
        return nb::none();
    }
    const std::string_view text = utf8(nb::handle(o));
    // A linear scan is enough for a table this small. "h2" stops at the second entry and yields
    // HEADING[2]; "img" and "svg" end at the same image structure.
    for (const auto &[name, value] : kTagStructures)
        if (text == name) return nb::str(value);
    return nb::none();
}

// A constant holder: a plain class whose members are class attributes.
void holder(nb::module_ &m, const char *name, const char *doc, std::initializer_list<Pair> members) {
    ClassBuilder b(m, name);
    b.doc(doc);
    // Attributes are added in list order, and each value becomes a Python string. A group that
    // needs a list or tuple as a value cannot use this helper.
    for (const auto &[key, value] : members) b.attr(key, nb::str(value));
    b.build();
}

void init(nb::module_ &m) {
    // The structure names the tag lookup maps to, as the element model defines them.
    bind_names(m, "vorn_tavrine.model.element",
               {"HEADING", "AUDIO", "VIDEO", "FOOTER", "HEADER", "TITLE", "TABLE", "IMAGE"});

    nb::dict formatting;
    // Each template has one `{}` slot in the style of `str.format`: "**{}**" filled with "x" gives
    // "**x**". Dict order follows the table.
    for (const auto &[tag, tpl] : kFormattingTags) formatting[tag] = nb::str(tpl);
    m.attr("FORMATTING_TAGS") = formatting;
    m.attr("SPACING") = "    ";

    // The values are mapping keys and not always the HTML spelling: HTTP_EQUIV is "http_equiv"
    // with an underscore, where the HTML attribute has a hyphen.
    holder(m, "MetaDataKeys", "Keys of web-page metadata.",
           {{"CHARSET", "charset"},
            {"PROPERTY", "property"},
            {"CONTENT", "content"},
            {"NAME", "name"},
            {"HTTP_EQUIV", "http_equiv"},
            {"URL", "url"},
            {"TITLE", "title"},
            {"METADATA", "metadata"},
            {"SOURCE", "source"},
            {"SOURCE_TYPE", "source_type"},
            {"LOADED_DATETIME", "loaded_datetime"}});

    // CONTENT and SOURCE repeat strings held by MetaDataKeys as separate literals, so changing a
    // value in one class leaves the other as it was.
    holder(m, "ContentDataKeys", "Keys of the content entries that the HTML element handlers produce.",
           {{"TAG", "tag"},
            {"CONTENT", "content"},
            {"SOURCE", "source"},
            {"TYPE", "type"},
            {"SRC", "src"},
            {"PLACEHOLDER", "placeholder"},
            {"TABLE", "table"},
            {"HREF", "href"},
            {"ALT", "alt"},
            {"CLASS", "class"},
            {"VALUE", "value"}});

    holder(m, "ItemDataKeys", "Keys of the item data that the HTML loaders and parsers exchange.",
           {{"ELEMENTS", "elements"},
            {"TEXT", "text"},
            {"STRUCTURE", "structure"},
            {"ELEMENT_ID", "element_id"},
            {"INDEX", "index"},
            {"LINK", "link"},
            {"FORMATS", "formats"},
            {"COMBINE_PREV", "combine_prev"},
            {"LIST_TYPE", "list_type"},
            {"IS_LIST_FIRST_ITEM", "is_list_first_item"},
            {"METADATA", "metadata"},
            {"URL", "url"},
            {"GROUP_ID", "group_id"},
            {"PARENT_ID", "parent_id"},
            {"LINE_BREAK", "line_break"},
            {"HTML_TAGS", "html_tags"},
            {"ROW_ITEM", "row_item"},
            {"COLSPAN", "colspan"},
            {"ROWSPAN", "rowspan"}});

    // HTMLTags mixes plain names with three sequences; members in declaration order.
    {
        // The builder is used directly because H, MEDIA_TAGS and IMAGE_TAGS are not plain strings.
        // The string members are split into several runs around them to keep the declaration
        // order.
        ClassBuilder b(m, "HTMLTags");
        b.doc("HTML tag names.");
        for (const auto &[key, value] : std::initializer_list<Pair>{{"IMG", "img"},
                                                                    {"INPUT", "input"},
                                                                    {"SVG", "svg"},
                                                                    {"SOURCE", "source"},
                                                                    {"TABLE", "table"},
                                                                    {"A", "a"},
                                                                    {"VIDEO", "video"},
                                                                    {"AUDIO", "audio"},
                                                                    {"IFRAME", "iframe"},
                                                                    {"EMBED", "embed"},
                                                                    {"TEXT", "text"},
                                                                    {"UL", "ul"},
                                                                    {"OL", "ol"},
                                                                    {"LI", "li"},
                                                                    {"P", "p"},
                                                                    {"BR", "br"}})
            b.attr(key, nb::str(value));
        // None fills index 0 so that the index equals the heading level: H[1] is "h1" and H[6] is
        // "h6". Code that loops over the list meets None first and has to skip it.
        b.attr("H", nb::list(nb::make_tuple(nb::none(), "h1", "h2", "h3", "h4", "h5", "h6")));
        b.attr("HEADER", nb::str("header"));
        b.attr("TITLE", nb::str("title"));
        b.attr("FOOTER", nb::str("footer"));
        // This tuple repeats "img" and "svg" from IMAGE_TAGS as its own literals, so a new image
        // tag has to be added to both, and to kTagStructures if it should have a structure.
        b.attr("MEDIA_TAGS", nb::make_tuple("img", "video", "svg", "audio", "iframe", "embed"));
        for (const auto &[key, value] : std::initializer_list<Pair>{
                 {"TR", "tr"}, {"TD", "td"}, {"TH", "th"}, {"TBODY", "tbody"}, {"TFOOT", "tfoot"}, {"THEAD", "thead"}})
            b.attr(key, nb::str(value));
        b.attr("IMAGE_TAGS", nb::make_tuple("img", "svg"));
        b.build();
    }

    holder(m, "ErrorMessage", "Fixed error texts.",
           {{"ERROR_FAILED_SAVE_JSON", "Failed to save to JSON"},
            {"ERROR_FAILED_SAVE_CSV", "Failed to save to CSV"},
            {"ERROR_FAILED_EXTRACT_DATA", "Failed to extract data"},
            {"ERROR_MISSING_KEY", "Missing key in dictionary"},
            {"ERROR_FAILED_TO_PROCESS_ITEM", "Failed to process item"},
            {"ERROR_FAILED_TO_OPEN_SPIDER", "Failed to open spider"},
            {"ERROR_UNKNOWN_SOURCE", "unknown source"}});

    // HEADER, BODY and FOOTER are values for the kind of a row, not keys. BODY is "body", which
    // differs from the tag name "tbody" in HTMLTags.
    holder(m, "TableConstants", "Keys of the table mapping that the HTML table utilities build, and the row kinds.",
           {{"TABLE_META_KEY", "table_meta"},
            {"TABLE_CONTENT_KEY", "table_content"},
            {"TABLE_ROW_TYPE_KEY", "table_row_type"},
            {"MAX_CHAR_COUNT_PER_COLUMN", "max_char_count_per_column"},
            {"HEADER", "header"},
            {"BODY", "body"},
            {"FOOTER", "footer"}});

    // Unlike the constant groups, this class carries behaviour. It is bound as a class method, so
    // callers need no instance, and the lookup receives the class as its first argument.
    ClassBuilder(m, "Structure")
        .doc("Maps an HTML tag to the name of its element structure.")
        .def_classmethod("get_structure", &get_structure,
                         nb::sig("def get_structure(cls, tag: str | None) -> str | None"), nb::arg("cls"),
                         nb::arg("tag").none(),
                         "The structure name for an HTML tag (exact, case-sensitive), or None when the tag has none.")
        .build();
}

}  // namespace
}  // namespace vt::utils

// The name is written out in place because no function here looks its own module up again.
VT_MODULE("vorn_tavrine.utils.html_constants", vt::utils::init);
