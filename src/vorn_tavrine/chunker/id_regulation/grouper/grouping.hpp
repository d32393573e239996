// What the regulation groupers share: reading an element's metadata and a
// key of it, role comparison by string value, and building an ArticleGroup.
#pragma once
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::chunker::id_regulation::grouper::grouping {

inline const Name metadata_key{"metadata"}, structure_key{"regulation_structure"};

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

// A group without hierarchy context.
inline nb::object flat_group(nb::handle article_group_class, nb::handle article_number, nb::handle elements,
                             nb::handle amendment_extras, nb::handle section_type) {
    nb::object none = nb::none();
    return article_group_class(nb::arg("article_number") = article_number, nb::arg("chapter_number") = none,
                               nb::arg("chapter_title") = none, nb::arg("part_number") = none,
                               nb::arg("part_title") = none, nb::arg("paragraph_number") = none,
                               nb::arg("paragraph_title") = none, nb::arg("subparagraph_number") = none,
                               nb::arg("subparagraph_title") = none, nb::arg("elements") = elements,
                               nb::arg("amendment_extras") = amendment_extras, nb::arg("section_type") = section_type);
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

}  // namespace vt::chunker::id_regulation::grouper::grouping
