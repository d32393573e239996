// Standard article grouping: the tagged elements of a regulation that amends
// nothing cut into the front matter, one group per article (with the chapter,
// part and paragraph headers that precede it), and then the explanation and
// annex groups of the whole list.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/chunker/id_regulation/grouper/grouping.hpp"

namespace vt::chunker::id_regulation::grouper {
namespace {

// Walks the tagged elements once in document order and cuts them into group records. A State value
// carries the walk: front matter collects until the first article header, an open article collects
// its elements, and a buffer holds headings and text met while no article is open. process_element
// routes an element by its role to one of these, and flush_trailing must follow the loop to close
// what is still open. The explanation and annex groupers then run on the full input, and their
// groups are appended last.
constexpr const char *kModule = "vorn_tavrine.chunker.id_regulation.grouper.standard_grouper";
const ModuleHandle this_module{kModule};

namespace names {
const Name article_number{"regulation_article_number"};
}  // namespace names

using grouping::metadata_of;

// The state of one call. An article is open exactly while current_elements is non-empty;
// current_article cannot tell, since a header without a number leaves it null.
struct State {
    nb::object current_article = nb::none();
    nb::object current_context = nb::dict();
    nb::list current_elements;
    nb::list pending_structural;
    nb::list front_matter_elements;
    bool first_article_seen = false;
    nb::list groups;
    // Looked up on the module when a call starts, so a _make_article_group replaced there is used
    // for the groups of the whole call.
    nb::object make = this_module.attr("_make_article_group");
};

// The context keys and the metadata keys they are read from, interned.
struct ContextKey {
    nb::handle key, meta_key;
};
// Pairs a context key with its prefixed metadata key: chapter_number is read from
// regulation_chapter_number. Built on the first call and kept for later ones.
const std::vector<ContextKey> &context_keys() {
    static const std::vector<ContextKey> keys = [] {
        std::vector<ContextKey> out;
        for (const Name &key : grouping::hierarchy_keys)
            out.push_back({key.handle(), nb::handle(intern(cat("regulation_", key.c_str()).c_str()))});
        return out;
    }();
    return keys;
}

// The hierarchy comes from the article header's own metadata, not from the headings walked past,
// so the tagger must have stamped it on that element.
nb::dict context_from_meta(nb::handle meta) {
    nb::dict context;
    for (const ContextKey &k : context_keys()) context[k.key] = get_item(meta, k.meta_key);
    return context;
}

// The group record, built in place while its class is the module's own.
const record::Builder article_group_class{this_module, "ArticleGroup"};

// Leaves amendment_extras, section_type and annex_number at their defaults. With no section type
// set, the chunker's _resolve_section_type works one out: "front_matter" for a null article
// number, else by the group's text.
nb::object make_article_group(nb::handle article_number, nb::handle context, nb::handle elements) {
    return grouping::make_group(article_group_class,
                                grouping::group_fields(
                                    article_number, [&](nb::handle key) { return get_item(context, key); }, elements));
}

// Appends the group but resets nothing; the caller must replace the open article's fields
// afterwards, or the same elements would be grouped twice.
void close_open_article(State &s) { s.groups.append(s.make(s.current_article, s.current_context, s.current_elements)); }

// A heading ends the open article, so it and what follows it wait in the buffer for the next
// article header. Consecutive headings, such as a chapter header and its title, simply pile up
// there.
void handle_structural_header(nb::handle element, State &s) {
    if (nb::len(s.current_elements) > 0) {
        close_open_article(s);
        // A new list, not a cleared one: the group just made was handed the old list, and clearing
        // it could empty that group.
        s.current_elements = nb::list();
        // Without this reset, an article header after the heading that repeats the closed
        // article's number would count as equal and open no group.
        s.current_article = nb::none();
        s.current_context = nb::dict();
    }
    s.pending_structural.append(element);
}

// The article's group starts with what was buffered since the previous
// article, less the chapter, part, paragraph and subparagraph headings and
// titles: they belong to their level, which the group's hierarchy fields name,
// not to the text of the level's first article.
void handle_article_header(nb::handle element, nb::handle meta, State &s, nb::handle structural_tags) {
    nb::object number = get_item(meta, names::article_number);
    if (equal(number, s.current_article)) return;
    // Must run before the number and context below are overwritten, because the closing group is
    // labelled with them.
    if (nb::len(s.current_elements) > 0) close_open_article(s);
    s.current_article = number;
    s.current_context = context_from_meta(meta);
    nb::list elements;
    // With article 4 open, a chapter header, its title, a paragraph and then the header of article
    // 5 close article 4 at the chapter header. The buffer holds three elements, and group 5 starts
    // as the paragraph followed by its own header.
    for (nb::handle buffered : s.pending_structural)
        if (!contains(structural_tags, grouping::role_of(metadata_of(buffered)))) elements.append(buffered);
    elements.append(element);
    s.current_elements = elements;
    // Emptied so that neither the next article nor flush_trailing puts these elements in a second
    // group.
    s.pending_structural = nb::list();
}

void process_element(nb::handle element, State &s, nb::handle structural_tags) {
    nb::object meta = metadata_of(element);
    nb::object role = grouping::role_of(meta);
    bool structural = contains(structural_tags, role);
    bool header = grouping::is_role(role, "article_header");
    // Headings skip this branch even before the first article: they go to the buffer, so a chapter
    // heading ahead of article 1 does not land in the front matter.
    if (!s.first_article_seen && !structural) {
        if (header) {
            s.first_article_seen = true;
            // The front matter becomes a group of its own ahead of the first article; when there
            // is none, no empty group is made. Control then goes on to open the article.
            if (nb::len(s.front_matter_elements) > 0) {
                s.groups.append(s.make(nb::none(), nb::dict(), s.front_matter_elements));
                s.front_matter_elements = nb::list();
            }
        } else {
            s.front_matter_elements.append(element);
            return;
        }
    }
    if (structural)
        handle_structural_header(element, s);
    else if (header)
        handle_article_header(element, meta, s, structural_tags);
    else if (nb::len(s.current_elements) > 0)
        // The text after an article header without a number stays with it
        // (its article number is null, but the article is open).
        s.current_elements.append(element);
    else
        s.pending_structural.append(element);
}

// Front matter is still present here only when the walk met no article header, since the first
// header empties that list. Headings after the last article have already closed it, so they come
// out as a group with a null article number.
void flush_trailing(State &s) {
    if (nb::len(s.current_elements) > 0) {
        close_open_article(s);
    } else if (nb::len(s.front_matter_elements) > 0) {
        s.groups.append(s.make(nb::none(), nb::dict(), s.front_matter_elements));
    }
    // Buffered elements that no article took are never dropped.
    if (nb::len(s.pending_structural) > 0) s.groups.append(s.make(nb::none(), nb::dict(), s.pending_structural));
}

nb::list group_by_article(nb::handle parsed_elements) {
    State s;
    // Both tag sets are read once per call. An element without a role is in neither, so it is
    // treated as ordinary text.
    nb::object stop_tags = this_module.attr("_STOP_TAGS"), structural = this_module.attr("_STRUCTURAL_HEADER_TAGS");
    nb::list elements = to_list(parsed_elements);
    Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(elements));
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object element = elements[i];
        // The walk ends at the first stop role, and the stop element itself is not processed.
        // Later elements are left to the explanation and annex groupers, or counted in the
        // warning.
        if (contains(stop_tags, grouping::role_of(metadata_of(element)))) {
            grouping::warn_left_out(elements, i, stop_tags);
            break;
        }
        process_element(element, s, structural);
    }
    flush_trailing(s);
    // Has to stay between the flush and the loops below: the last article must already be in the
    // groups, and a numbered group from the explanation or annexes would silence the warning.
    grouping::warn_no_article(elements, s.groups);
    for (nb::handle g : this_module.attr("group_explanation")(parsed_elements, nb::arg("is_amendment") = false))
        s.groups.append(g);
    for (nb::handle g : this_module.attr("group_annex")(parsed_elements)) s.groups.append(g);
    return s.groups;
}

void init(nb::module_ &m) {
    m.doc() = "Standard article grouping: front matter, one group per article, then explanation and annex groups.";
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"RegulationStructure"});
    // group_by_article and the record builder read these names from this module at call time, so
    // they must be bound here even though they are defined elsewhere.
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper.utils", {"ArticleGroup", "_STOP_TAGS"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper.explanation_grouper", {"group_explanation"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper.annex_grouper", {"group_annex"});
    nb::object rs = m.attr("RegulationStructure");
    nb::list tags;
    for (const char *member : {"CHAPTER_HEADER", "CHAPTER_TITLE", "PART_HEADER", "PART_TITLE", "PARAGRAPH_HEADER",
                               "PARAGRAPH_TITLE", "SUBPARAGRAPH_HEADER", "SUBPARAGRAPH_TITLE"})
        tags.append(rs.attr(member));
    m.attr("_STRUCTURAL_HEADER_TAGS") = builtin("frozenset")(tags);

    nb::object s = nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::object optional = import_attr("typing", "Optional"), any = import_attr("typing", "Any");
    nb::object alias = import_attr("types", "GenericAlias"), field = import_attr("dataclasses", "field");
    nb::object mapping = alias(builtin("dict"), nb::make_tuple(s, any));
    nb::object elements = alias(builtin("list"), nb::make_tuple(mapping));
    // dataclass refuses a plain list or dict as a default; a factory gives each instance its own.
    auto factory = [&](const char *type) { return field(nb::arg("default_factory") = builtin(type)); };
    ClassBuilder b(m, "_GroupingState");
    b.doc("The walk state of one standard grouping call.");
    b.field("current_article", optional[s], nb::none());
    b.field("current_context", mapping, factory("dict"));
    b.field("current_elements", elements, factory("list"));
    b.field("pending_structural", elements, factory("list"));
    b.field("front_matter_elements", elements, factory("list"));
    b.field("first_article_seen", builtin("bool"), nb::bool_(false));
    import_attr("dataclasses", "dataclass")(b.build());

    // nanobind turns None away for an argument not marked like this, and the front matter group is
    // made with None as its article number.
    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("group_by_article", &group_by_article, a("parsed_elements"),
          nb::sig("def group_by_article(parsed_elements: list[dict[str, typing.Any]]) -> list[ArticleGroup]"),
          "The front-matter group, one group per article in document order, the trailing groups, then the "
          "explanation and annex groups of the whole list.");
    m.def("_make_article_group", &make_article_group, a("article_number"), a("context"), a("elements"),
          nb::sig("def _make_article_group(article_number: str | None, context: dict[str, typing.Any], "
                  "elements: list[dict[str, typing.Any]]) -> ArticleGroup"),
          "An article group with the hierarchy read from a context mapping.");
    m.def("_context_from_meta", &context_from_meta, a("meta"),
          nb::sig("def _context_from_meta(meta: dict[str, typing.Any]) -> dict[str, typing.Any]"),
          "The eight hierarchy values of an element's metadata.");
    article_group_class.remember(m);
}

}  // namespace
}  // namespace vt::chunker::id_regulation::grouper

VT_MODULE(vt::chunker::id_regulation::grouper::kModule, vt::chunker::id_regulation::grouper::init);
