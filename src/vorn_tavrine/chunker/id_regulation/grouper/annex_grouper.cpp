// Annex grouping: one group per annex heading ("LAMPIRAN", "LAMPIRAN II"),
// holding the heading and the annex content after it, wherever the annex
// elements stand in the element list.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::chunker::id_regulation::grouper {
namespace {

// Walks a regulation's parsed elements once and gathers those whose metadata carries an annex role
// into ArticleGroup objects. group_annex keeps one open list, closed by the next heading or by the
// end of the input, and builds each group through the module attribute _make_annex_group. init has
// to run first, since it binds the role set and the classes that the walk looks up on the module.
constexpr const char *kModule = "vorn_tavrine.chunker.id_regulation.grouper.annex_grouper";
const ModuleHandle this_module{kModule};

namespace names {
const Name metadata{"metadata"}, regulation_structure{"regulation_structure"},
    regulation_annex_number{"regulation_annex_number"};
}  // namespace names

// The hierarchy fields are all None, so only section_type and annex_number mark the group as an
// annex.
nb::object make_annex_group(nb::handle annex_number, nb::handle elements) {
    nb::object none = nb::none();
    return this_module.attr("ArticleGroup")(
        nb::arg("article_number") = none, nb::arg("chapter_number") = none, nb::arg("chapter_title") = none,
        nb::arg("part_number") = none, nb::arg("part_title") = none, nb::arg("paragraph_number") = none,
        nb::arg("paragraph_title") = none, nb::arg("subparagraph_number") = none, nb::arg("subparagraph_title") = none,
        nb::arg("elements") = elements, nb::arg("amendment_extras") = none, nb::arg("section_type") = "annex",
        nb::arg("annex_number") = annex_number);
}

// Annex content met before the first annex heading is not dropped: it goes,
// in document order, into the group of the first heading (or, with no
// heading at all, into one group without a number).
nb::list group_annex(nb::handle parsed_elements) {
    nb::list groups, current, orphans;
    nb::object current_number = nb::none();
    nb::object tags = this_module.attr("_ANNEX_TAGS"),
               header = this_module.attr("RegulationStructure").attr("ANNEX_HEADER");
    nb::object make = this_module.attr("_make_annex_group");
    for (nb::handle element : parsed_elements) {
        nb::object meta = get_item(element, names::metadata);
        if (!truthy(meta)) continue;
        nb::object structure = get_item(meta, names::regulation_structure);
        if (!contains(tags, structure)) continue;
        if (equal(structure, header)) {
            if (nb::len(current) > 0) groups.append(make(current_number, current));
            current_number = get_item(meta, names::regulation_annex_number);
            // The closed group was given the old list, so a new one is started instead of emptying
            // that one.
            current = nb::list();
            if (nb::len(orphans) > 0) {
                current = orphans;
                // Without a fresh list here the orphans would still count as left over and be
                // emitted again at the end, as a group without a number.
                orphans = nb::list();
            }
            current.append(element);
        } else if (nb::len(current) > 0) {
            current.append(element);
        } else {
            orphans.append(element);
        }
    }
    // The last heading has no successor to close its group.
    if (nb::len(current) > 0) groups.append(make(current_number, current));
    if (nb::len(orphans) > 0) groups.append(make(nb::none(), orphans));
    return groups;
}

void init(nb::module_ &m) {
    m.doc() = "Annex grouping: one article group per annex heading with the annex content after it.";
    // The names must be bound before the role set below can read RegulationStructure from the
    // module.
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"RegulationStructure"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper.utils", {"ArticleGroup"});
    nb::object rs = m.attr("RegulationStructure");
    nb::list tags;
    tags.append(rs.attr("ANNEX_HEADER"));
    tags.append(rs.attr("ANNEX"));
    m.attr("_ANNEX_TAGS") = builtin("frozenset")(tags);
    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("group_annex", &group_annex, a("parsed_elements"),
          nb::sig("def group_annex(parsed_elements: list[dict[str, typing.Any]]) -> list[ArticleGroup]"),
          "One annex group per annex heading, in input order; other elements are passed over.");
    m.def("_make_annex_group", &make_annex_group, a("annex_number"), a("elements"),
          nb::sig(
              "def _make_annex_group(annex_number: str | None, elements: list[dict[str, typing.Any]]) -> ArticleGroup"),
          "The annex group of one heading's elements.");
}

}  // namespace
}  // namespace vt::chunker::id_regulation::grouper

VT_MODULE(vt::chunker::id_regulation::grouper::kModule, vt::chunker::id_regulation::grouper::init);
