// What the regulation groupers share: reading an element's metadata and a
// key of it, role comparison by string value, and building an ArticleGroup.
#pragma once
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::chunker::id_regulation::grouper::grouping {

inline const Name metadata_key{"metadata"}, structure_key{"regulation_structure"};

// What a group's element texts are joined with (`ELEMENT_JOIN_SEPARATOR`).
inline constexpr const char *element_join_separator = "\n\n";

// The element's metadata mapping; absent, null or empty reads as an empty dict.
inline nb::object metadata_of(nb::handle element) {
    nb::object meta = get_item(element, metadata_key);
    return truthy(meta) ? meta : nb::object(nb::dict());
}

inline nb::object role_of(nb::handle meta) { return get_item(meta, structure_key); }

// Whether a role (a plain string or a RegulationStructure member) is `value`.
inline bool is_role(nb::handle role, const char *value) { return str_equals(role, value); }

// `list(source)`: a new list holding the same mappings.
inline nb::list copy_list(nb::handle source) { return to_list(source); }

inline const Name article_number_key{"article_number"}, elements_key{"elements"},
    amendment_extras_key{"amendment_extras"}, section_type_key{"section_type"}, annex_number_key{"annex_number"};
inline const Name hierarchy_keys[] = {Name("chapter_number"),      Name("chapter_title"),     Name("part_number"),
                                      Name("part_title"),          Name("paragraph_number"),  Name("paragraph_title"),
                                      Name("subparagraph_number"), Name("subparagraph_title")};

// `ArticleGroup(**fields)`, `fields` its leading fields in declared order;
// built in place while the class is the module's own, the fields after them
// given their defaults.
inline nb::object make_group(const record::Builder &group_class, record::Builder::FieldList fields) {
    return group_class.run().make_leading(std::move(fields));
}

// The leading fields of a group: its article number, its hierarchy (`context(key)`) and its elements.
template <class Context>
record::Builder::FieldList group_fields(nb::handle article_number, Context &&context, nb::handle elements) {
    record::Builder::FieldList fields;
    fields.reserve(13);
    fields.emplace_back(article_number_key.handle(), nb::borrow(article_number));
    for (const Name &key : hierarchy_keys) fields.emplace_back(key.handle(), context(key.handle()));
    fields.emplace_back(elements_key.handle(), nb::borrow(elements));
    return fields;
}

// A group without hierarchy context.
inline nb::object flat_group(const record::Builder &group_class, nb::handle article_number, nb::handle elements,
                             nb::handle amendment_extras, nb::handle section_type) {
    record::Builder::FieldList fields = group_fields(
        article_number, [](nb::handle) { return nb::object(nb::none()); }, elements);
    fields.emplace_back(amendment_extras_key.handle(), nb::borrow(amendment_extras));
    fields.emplace_back(section_type_key.handle(), nb::borrow(section_type));
    return make_group(group_class, std::move(fields));
}

}  // namespace vt::chunker::id_regulation::grouper::grouping

namespace vt::chunker::id_regulation::grouper::grouping {

// After an article walk stopped at `stop_index`, the number of later
// elements that no grouper takes: those whose role is not a stop role
// (explanation, enactment tail and annex elements are grouped elsewhere or
// left out on purpose). When there are any, a warning names the stop element
// and the count.
inline void warn_left_out(nb::handle elements, Py_ssize_t stop_index, nb::handle stop_tags) {
    Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(elements)), left_out = 0;
    for (Py_ssize_t i = stop_index + 1; i < n; ++i)
        if (!contains(stop_tags, role_of(metadata_of(item(elements, i))))) ++left_out;
    if (left_out == 0) return;
    nb::object stop = item(elements, stop_index);
    nb::object text = get_item(stop, "text");
    nb::object snippet = truthy(text) ? slice(nb::str(text).attr("strip")(), 0, 80) : nb::object(nb::str(""));
    import_attr("vorn_tavrine.chunker.id_regulation.grouper.utils", "logger")
        .attr("warning")("Article walk stopped at element %d (%s: %r); %d later article elements are in no group",
                         stop_index, nb::str(role_of(metadata_of(stop))), snippet, left_out);
}

// After an article walk whose groups (`groups`, before the explanation and
// annex groups are added) hold no article: when elements outside the
// explanation and the annexes print an article heading at the start of a
// line ("Pasal 5", or an amending article's "Pasal II"), their articles end
// the road in no article chunk, and a warning says how many such elements
// there are and names the first.
inline const Name text_key{"text"}, strip_name{"strip"}, warning_name{"warning"};

inline void warn_no_article(nb::handle elements, nb::handle groups) {
    for (nb::handle group : groups)
        if (!group.attr(article_number_key).is_none()) return;
    const re::Pattern &heading = utils::regulation_pattern("ARTICLE_SPLIT_RE");
    static const re::Pattern *roman =
        new re::Pattern(R"re((?m)^Pasal\s+[IVXLCDM]+(?!\w)(?!\s+(?i:angka|ayat|huruf)\b))re");
    Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(elements)), printed = 0, first = -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object element = item(elements, i);
        nb::object role = role_of(metadata_of(element));
        bool outside = false;
        for (const char *value : {"explanation", "explanation_article_header", "explanation_amendment_item",
                                  "explanation_body", "annex_header", "annex"})
            outside = outside || is_role(role, value);
        if (outside) continue;
        nb::object text = get_item(element, text_key);
        if (!truthy(text) || !is_str(text)) continue;
        std::string utf8 = to_utf8(text);
        if (!heading.search(utf8) && !roman->search(utf8)) continue;
        if (first < 0) first = i;
        ++printed;
    }
    if (printed == 0) return;
    nb::object element = item(elements, first);
    nb::object snippet = slice(get_item(element, text_key).attr(strip_name)(), 0, 80);
    import_attr("vorn_tavrine.chunker.id_regulation.grouper.utils", "logger")
        .attr(warning_name)(
            "Article walk made no article group, yet %d elements print an article heading (first at element %d, %s: "
            "%r); their articles are in no article chunk",
            printed, first, nb::str(role_of(metadata_of(element))), snippet);
}

}  // namespace vt::chunker::id_regulation::grouper::grouping
