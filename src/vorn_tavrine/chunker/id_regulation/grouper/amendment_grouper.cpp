// Amendment item grouping: the tagged elements of an amending regulation cut
// into the front matter, one lead-in group per roman article ("Pasal I"),
// one group per amendment item, and, when an item restates or inserts
// several articles, one group per target article with the item's directive
// (and, in an insert, the section header in force) repeated at its head.
// The explanation and annex groups of the whole list follow.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/chunker/id_regulation/grouper/grouping.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::chunker::id_regulation::grouper {
namespace {

// The same constant feeds this_module and VT_MODULE at the end, so the attribute lookups in this
// code and the module that init fills stay the same module.
constexpr const char *kModule = "vorn_tavrine.chunker.id_regulation.grouper.amendment_grouper";
// Helpers and bound names are looked up as attributes of this module when a call runs, so a name
// that init leaves out fails at the call, not at build time.
const ModuleHandle this_module{kModule};

namespace names {
const Name article_number{"regulation_article_number"}, target{"regulation_amendment_target"},
    item_number{"regulation_amendment_item_number"}, operation{"regulation_amendment_operation"},
    group_level{"regulation_amendment_group_level"}, text{"text"}, group_by_article{"group_by_article"};
}  // namespace names

using grouping::is_role;
using grouping::metadata_of;

// Matches one or more of the capital letters listed, with no check that they form a valid numeral:
// "IV" and "IIII" both pass, "12", "iv" and "IA" do not. The pattern is built on the first call
// and reused.
const re::Pattern &roman_re() {
    static const re::Pattern p{"^[IVXLCDM]+$"};
    return p;
}

// One instance lives for one grouping call. The current_* fields describe the group being
// gathered, and flush_current reads them to label it, so a handler that closes a group must flush
// before it changes them. The insert_* fields hold what may be repeated at the head of later
// groups of the same item.
struct State {
    nb::list preamble_elements;
    nb::object current_roman_article = nb::none();
    // The elements of the open group, in document order. flush_current leaves this list as it is,
    // so the code after a flush must put a new list here or the same elements would be grouped
    // twice.
    nb::list current_elements;
    nb::object current_item_number = nb::none();
    nb::object current_operation = nb::none();
    nb::object current_target = nb::none();
    // True once a target article header has opened a group in the current item, whatever the
    // item's operation is; a section header inside an insert sets it back to false.
    bool insert_pasal_seen = false;
    // The very element object that opened the item, not a copy: handle_target_article_split finds
    // it again in current_elements by identity.
    nb::object insert_directive = nb::none();
    nb::object insert_section = nb::none();
    bool reached_first_roman = false;
    bool section_used = false;  // whether insert_section stands in some group
    nb::list groups;
    // Looked up once per grouping call, as a new State is made for each, and then used for every
    // group that the amendment walk itself builds.
    nb::object make = this_module.attr("_make_amendment_group");
    nb::object insert = this_module.attr("AmendmentOperation").attr("INSERT");
};

nb::dict group_target_extras(nb::handle elements) {
    nb::list list = to_list(elements);
    nb::object keys = this_module.attr("AMENDMENT_GROUP_EXTRAS_KEYS");
    nb::object source = nb::none();
    // Walks from the back, so when several elements carry a group level the last one supplies all
    // the values; they are not mixed from different elements.
    for (Py_ssize_t i = static_cast<Py_ssize_t>(nb::len(list)) - 1; i >= 0; --i) {
        nb::object meta = metadata_of(list[i]);
        if (truthy(get_item(meta, names::group_level))) {
            source = meta;
            break;
        }
    }
    nb::dict extras;
    // Each key is present in the result even when no element carries a group level; its value is
    // then None. Otherwise a key "x" takes the value tagged "regulation_x".
    for (nb::handle key : keys)
        extras[key] = source.is_none() ? nb::none() : get_item(source, nb::str(nb::str("regulation_") + nb::str(key)));
    return extras;
}

// The group record, built in place while its class is the module's own.
const record::Builder article_group_class{this_module, "ArticleGroup"};

// Puts the item's number, operation and target first and the group-level values after them, so on
// an equal key the later update would win. The callback handed to group_fields answers None for
// whatever it is given.
nb::object make_amendment_group(nb::handle article_number, nb::handle elements, nb::handle item_number,
                                nb::handle operation, nb::handle target) {
    nb::dict extras;
    extras[this_module.attr("AMENDMENT_ITEM_NUMBER_KEY")] = item_number;
    extras[this_module.attr("OPERATION_KEY")] = operation;
    extras[this_module.attr("TARGET_ARTICLE_NUMBER_KEY")] = target;
    extras.update(this_module.attr("_group_target_extras")(elements));
    record::Builder::FieldList fields = grouping::group_fields(
        article_number, [](nb::handle) { return nb::object(nb::none()); }, elements);
    fields.emplace_back(grouping::amendment_extras_key.handle(), extras);
    return grouping::make_group(article_group_class, std::move(fields));
}

// Needs the article header role, a non-empty number made only of roman letters, and no amendment
// target. With number "I" and no target it is true; with number "I" and target "5" it is false,
// since such a header belongs to an item.
bool is_roman_article_header(nb::handle role, nb::handle article_num, nb::handle amendment_target) {
    if (!is_role(role, "article_header")) return false;
    if (!truthy(article_num)) return false;
    if (!roman_re().match(std::string_view(to_utf8(nb::str(article_num))))) return false;
    return !truthy(amendment_target);
}

// Does nothing while the open list is empty or before the first roman article, so callers need not
// test for that. The group gets its own copy of the list, labelled with the item number, operation
// and target as they stand at this moment.
void flush_current(State &s) {
    if (nb::len(s.current_elements) == 0 || s.current_roman_article.is_none()) return;
    s.groups.append(s.make(s.current_roman_article, grouping::copy_list(s.current_elements), s.current_item_number,
                           s.current_operation, s.current_target));
}

// The header becomes the first element of a lead-in group that has no item number, operation or
// target. All item state is cleared here, so the caller has to flush the previous item first.
void start_roman_article(State &s, nb::handle article_num, nb::handle element) {
    s.current_roman_article = nb::str(article_num);
    s.current_item_number = s.current_operation = s.current_target = nb::none();
    s.insert_pasal_seen = false;
    s.insert_directive = s.insert_section = nb::none();
    s.current_elements = nb::list();
    s.current_elements.append(element);
}

// Directive first, then section header; either may be missing, and the list is empty for an item
// that its own article header opened. The same element objects are put in each group, not copies.
nb::list insert_preamble(State &s) {
    nb::list preamble;
    if (!s.insert_directive.is_none()) preamble.append(s.insert_directive);
    if (!s.insert_section.is_none()) {
        preamble.append(s.insert_section);
        // Marks the section as placed, so that keep_unused_section does not add it a second time
        // as loose content.
        s.section_used = true;
    }
    return preamble;
}

// A recorded section header that no target header picked up is kept as
// content of the open accumulation, where it stands, instead of being lost
// when the next section header, item or roman article replaces it or the
// walk ends.
void keep_unused_section(State &s) {
    // Has to run before flush_current, because it appends to the list that the flush copies.
    // Setting section_used makes a second call for the same section do nothing.
    if (s.insert_section.is_none() || s.section_used) return;
    s.current_elements.append(s.insert_section);
    s.section_used = true;
}

// The marker element itself goes into no group; only its item number is kept. Elements that follow
// are gathered under that number with no operation or target, and if none follow, the empty list
// yields no group.
bool handle_skipped_item(State &s, nb::handle meta) {
    if (!is_role(grouping::role_of(meta), "amendment_item_skipped")) return false;
    keep_unused_section(s);
    flush_current(s);
    s.current_elements = nb::list();
    s.current_item_number = get_item(meta, names::item_number);
    s.current_operation = s.current_target = nb::none();
    s.insert_pasal_seen = false;
    s.insert_directive = s.insert_section = nb::none();
    return true;
}

// The item number an element holds alone ("23."), or -1.
long bare_item_number(nb::handle element) {
    nb::object raw = get_item(element, names::text);
    if (!is_str(raw)) return -1;
    std::string storage;
    return utils::bare_item_number(utf8_of(raw, storage));
}

// The operation an element's tags name, or None.
nb::object operation_of(nb::handle meta) {
    // An empty tag gives None; any other value is passed to AmendmentOperation, so the result can
    // be compared with the INSERT member held in State.
    nb::object operation = get_item(meta, names::operation);
    return truthy(operation) ? this_module.attr("AmendmentOperation")(operation) : nb::none();
}

// Closes the group open so far and opens item `item_number`'s with `element`;
// the item's number printed alone on the line before (the open group's last
// element) moves into the item's group.
void open_item(State &s, nb::handle meta, nb::handle element, nb::object item_number, nb::object target) {
    nb::object number_line;
    const Py_ssize_t open = static_cast<Py_ssize_t>(nb::len(s.current_elements));
    // The number line moves only if something else stays behind in the open group. With open
    // elements [header, "23."] and item 23, [header] is closed and the new item starts with "23."
    // followed by its own element. The integer test comes before the cast, so a missing number
    // never reaches it.
    if (open > 1 && nb::isinstance<nb::int_>(item_number) &&
        bare_item_number(s.current_elements[open - 1]) == nb::cast<long>(item_number)) {
        number_line = s.current_elements[open - 1];
        nb::list kept;
        for (Py_ssize_t i = 0; i + 1 < open; ++i) kept.append(s.current_elements[i]);
        // Taken out before the unused section is appended, while the number line is still the last
        // element; the other order would hide it behind the section header.
        s.current_elements = kept;
    }
    keep_unused_section(s);
    flush_current(s);
    // These three change only after the flush, which labels the outgoing item with the old values.
    // The insert_* fields are left for the caller to set.
    s.current_item_number = std::move(item_number);
    s.current_operation = operation_of(meta);
    s.current_target = std::move(target);
    s.current_elements = nb::list();
    if (number_line.is_valid()) s.current_elements.append(number_line);
    s.current_elements.append(element);
}

// Opens the item with the directive as its text. The target is whatever the directive's tags give,
// and it decides whether the first article header stays in this group or is handled as a new
// target.
bool handle_directive(State &s, nb::handle meta, nb::handle element) {
    if (!is_role(grouping::role_of(meta), "amendment_item_directive")) return false;
    open_item(s, meta, element, get_item(meta, names::item_number), get_item(meta, names::target));
    s.insert_pasal_seen = false;
    // Kept for the whole item, so that each later target group can start with it.
    s.insert_directive = nb::borrow(element);
    s.insert_section = nb::none();
    return true;
}

// True means the header has been placed in a group here. False leaves it to the walk, which
// appends it to the open group: that happens for other roles, for a header without a target, and
// for a header that repeats the target already open.
bool handle_target_article_split(State &s, nb::handle element, nb::handle meta, nb::handle role) {
    if (!is_role(role, "amendment_target_article_header")) return false;
    nb::object target = get_item(meta, names::target);
    if (!truthy(target)) return false;
    // A header that opens an item of its own, with no directive ("1." /
    // "Pasal 3" under a lead-in "Mengubah ... sebagai berikut:"): the item's
    // group, with the number printed alone above it.
    nb::object item_number = get_item(meta, names::item_number);
    // Only a number that differs from the open item's starts a new item. Under item 2 a header
    // tagged 3 opens item 3, while a header tagged 2 goes on to the target checks below.
    if (nb::isinstance<nb::int_>(item_number) && !equal(item_number, s.current_item_number)) {
        open_item(s, meta, element, item_number, target);
        // The header just placed counts as the item's first target, and there is no directive to
        // repeat, so a second target in this item closes the group and starts with the header
        // alone.
        s.insert_pasal_seen = true;
        s.insert_directive = s.insert_section = nb::none();
        return true;
    }
    // A directive with target "5" followed by the header of article 5 stays one group. A later
    // header for article 6 then differs, closes that group and opens its own.
    if (equal(target, s.current_target)) {
        // The walk appends the header; a section header that introduced it
        // goes in front of it.
        keep_unused_section(s);
        return false;
    }
    // The first header of an item takes what stands before it in the item:
    // the directive (with its number printed alone above it), and, in an
    // insert, whose directive names the articles it inserts next to rather
    // than a target, everything up to the header; elsewhere page matter only.
    bool opening = false;
    if (!s.insert_pasal_seen && !s.insert_directive.is_none()) {
        const Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(s.current_elements));
        // open_item puts the directive at index 0, or at index 1 behind its number line, so two
        // places are enough. It is no longer in the list once a section header has closed the
        // earlier group, and the header then takes the flush path.
        Py_ssize_t at = 0;
        while (at < n && at < 2 && s.current_elements[at].ptr() != s.insert_directive.ptr()) ++at;
        if (at < n && s.current_elements[at].ptr() == s.insert_directive.ptr()) {
            opening = true;
            // For an operation other than insert, one element after the directive with a role
            // other than "unknown" is enough to end this. ["23.", directive, unknown] is taken
            // over by the header; ["23.", directive, body] is closed as its own group and the
            // directive is repeated.
            if (!equal(s.current_operation, s.insert))
                for (Py_ssize_t i = at + 1; i < n && opening; ++i)
                    opening = is_role(grouping::role_of(metadata_of(s.current_elements[i])), "unknown");
        }
    }
    nb::list elements;
    if (opening) {
        // Nothing is flushed here: the elements gathered so far become the start of this target's
        // group, which is labelled with the header's target below.
        elements = grouping::copy_list(s.current_elements);
        if (!s.insert_section.is_none()) {
            elements.append(s.insert_section);
            s.section_used = true;
        }
    } else {
        // Closes the previous target's group while current_target still names it. In an insert of
        // 5A and 5B, the header of 5B closes the 5A group, then starts a list of directive,
        // section header if there is one, and itself.
        flush_current(s);
        elements = insert_preamble(s);
    }
    elements.append(element);
    s.current_elements = elements;
    s.current_target = target;
    s.insert_pasal_seen = true;
    return true;
}

// The group header role is enough by itself. Body text is stripped and tried against three
// patterns, any one of which decides; missing or empty text is tried as an empty string. Other
// roles are refused without looking at the text.
bool is_insert_section_header(nb::handle element, nb::handle role) {
    if (is_role(role, "amendment_group_header")) return true;
    if (!is_role(role, "body")) return false;
    nb::object raw = get_item(element, names::text);
    std::string text = to_utf8(truthy(raw) ? nb::object(nb::str(raw).attr("strip")()) : nb::object(nb::str("")));
    re::Subject subject(text);
    for (const char *name :
         {"INSERT_SECTION_HEADER_RES[0]", "INSERT_SECTION_HEADER_RES[1]", "INSERT_SECTION_HEADER_RES[2]"})
        if (utils::regulation_pattern(name).match(subject)) return true;
    return false;
}

// A section header inside an insert item: recorded, and repeated at the head
// of every group a target header opens after it.
bool handle_insert_section_header(State &s, nb::handle element, nb::handle role) {
    // The operation is that of the open item, so outside an insert the same header is left to the
    // walk and appended as ordinary content.
    if (!equal(s.current_operation, s.insert)) return false;
    if (!is_insert_section_header(element, role)) return false;
    // A target's group is open, and the new section does not belong to it, so it is closed.
    // Clearing the flag and the list makes what follows gather afresh until the next target
    // header.
    if (s.insert_pasal_seen) {
        flush_current(s);
        s.current_elements = nb::list();
        s.insert_pasal_seen = false;
    }
    // Saves an earlier section header that no target took, before the next line replaces it. The
    // new header is only recorded, not appended, so it reaches a group through a later target
    // header or through this same call.
    keep_unused_section(s);
    s.insert_section = nb::borrow(element);
    s.section_used = false;
    return true;
}

// Whether the elements hold an article header with a plain (not roman) number.
bool has_plain_article(nb::handle elements) {
    for (nb::handle element : elements) {
        nb::object meta = metadata_of(element);
        nb::object number = get_item(meta, names::article_number);
        if (is_role(grouping::role_of(meta), "article_header") && truthy(number) &&
            !roman_re().match(std::string_view(to_utf8(nb::str(number)))))
            return true;
    }
    return false;
}

// Before the first roman article everything collects in preamble_elements. After it, each element
// is offered to the handlers in turn; the first that returns true has dealt with it, and an
// element that none takes joins the open group. Groups come out in document order, with
// explanation and annex groups last.
nb::list group_by_article_amendment(nb::handle parsed_elements) {
    State s;
    nb::object stop_tags = this_module.attr("_STOP_TAGS");
    nb::list elements = to_list(parsed_elements);
    Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(elements));
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object element = elements[i];
        nb::object meta = metadata_of(element);
        nb::object role = grouping::role_of(meta);
        // The walk ends at the first stop tag, but the explanation and annex groupers below
        // receive the full list, so they still see what lies beyond it.
        if (contains(stop_tags, role)) {
            grouping::warn_left_out(elements, i, stop_tags);
            break;
        }
        nb::object article_num = get_item(meta, names::article_number);
        if (!s.reached_first_roman) {
            // None is passed for the target, so the first header with a roman number starts the
            // amendment part even if its tags name a target; later headers are checked with their
            // real target.
            if (is_roman_article_header(role, article_num, nb::none())) {
                s.reached_first_roman = true;
                // A document that begins directly with its roman article gets no empty
                // front-matter group.
                if (nb::len(s.preamble_elements) > 0) {
                    s.groups.append(s.make(nb::none(), grouping::copy_list(s.preamble_elements), nb::none(), nb::none(),
                                           nb::none()));
                    s.preamble_elements = nb::list();
                }
                start_roman_article(s, article_num, element);
            } else {
                s.preamble_elements.append(element);
            }
            continue;
        }
        if (handle_skipped_item(s, meta)) continue;
        if (is_roman_article_header(role, article_num, get_item(meta, names::target))) {
            // Order matters: the pending section joins the old item, the flush closes that item,
            // and only then does start_roman_article clear the state.
            keep_unused_section(s);
            flush_current(s);
            start_roman_article(s, article_num, element);
            continue;
        }
        if (handle_directive(s, meta, element)) continue;
        if (handle_target_article_split(s, element, meta, role)) continue;
        if (handle_insert_section_header(s, element, role)) continue;
        s.current_elements.append(element);
    }
    if (!s.reached_first_roman && has_plain_article(s.preamble_elements)) {
        // An amending regulation written in plain articles ("Pasal 1", no
        // "Pasal I"): its articles are grouped as articles.
        for (nb::handle g : this_module.attr(names::group_by_article)(s.preamble_elements)) s.groups.append(g);
    } else if (!s.reached_first_roman) {
        // With neither roman nor plain articles, all elements before the stop tag form one group
        // without an article number; if there are none, no group is made, but warn_no_article is
        // still called.
        if (nb::len(s.preamble_elements) > 0)
            s.groups.append(
                s.make(nb::none(), grouping::copy_list(s.preamble_elements), nb::none(), nb::none(), nb::none()));
        grouping::warn_no_article(elements, s.groups);
    } else {
        // The last item has no following header to close it, so it is closed here.
        keep_unused_section(s);
        flush_current(s);
    }
    for (nb::handle g : this_module.attr("group_explanation")(parsed_elements, nb::arg("is_amendment") = true))
        s.groups.append(g);
    for (nb::handle g : this_module.attr("group_annex")(parsed_elements)) s.groups.append(g);
    return s.groups;
}

void init(nb::module_ &m) {
    m.doc() = "Amendment item grouping: front matter, roman-article lead-ins, items and their target articles.";
    // Comes before the class and function definitions because the field types below read
    // AmendmentOperation from m, and the grouping code looks up all these names on the module when
    // it runs.
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"RegulationStructure", "AmendmentOperation", "AMENDMENT_ITEM_NUMBER_KEY", "OPERATION_KEY",
                "TARGET_ARTICLE_NUMBER_KEY", "AMENDMENT_GROUP_EXTRAS_KEYS", "INSERT_SECTION_HEADER_RES"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper.utils", {"ArticleGroup", "_STOP_TAGS"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper.explanation_grouper", {"group_explanation"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper.annex_grouper", {"group_annex"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper.standard_grouper", {"group_by_article"});
    // roman_re() holds its own copy of this pattern and does not read the attribute, so a change
    // to one has to be made in the other too.
    m.attr("_ROMAN_RE") = import_attr("re", "compile")("^[IVXLCDM]+$");

    nb::object s = nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::object optional = import_attr("typing", "Optional"), any = import_attr("typing", "Any");
    nb::object alias = import_attr("types", "GenericAlias");
    nb::object mapping = alias(builtin("dict"), nb::make_tuple(s, any));
    nb::object elements = alias(builtin("list"), nb::make_tuple(mapping));
    // Declares the Python class and its field types. The walk works on the C++ State, which has
    // further members, so a field changed in one does not change in the other.
    ClassBuilder b(m, "_AmendmentGroupingState");
    b.doc("The walk state of one amendment grouping call.");
    b.field("preamble_elements", elements);
    b.field("current_roman_article", optional[s]);
    b.field("current_elements", elements);
    b.field("current_item_number", optional[nb::borrow(reinterpret_cast<PyObject *>(&PyLong_Type))]);
    b.field("current_operation", optional[m.attr("AmendmentOperation")]);
    b.field("current_target", optional[s]);
    b.field("insert_pasal_seen", builtin("bool"));
    b.field("insert_directive", optional[mapping]);
    b.field("insert_section", optional[mapping]);
    b.field("reached_first_roman", builtin("bool"));
    // The result can be dropped because dataclass, called this way, adds its methods to the class
    // it is given and returns that same class.
    import_attr("dataclasses", "dataclass")(b.build());

    // Lets every argument below be passed by keyword and accept None.
    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("group_by_article_amendment", &group_by_article_amendment, a("parsed_elements"),
          nb::sig("def group_by_article_amendment(parsed_elements: list[dict[str, typing.Any]]) -> list[ArticleGroup]"),
          "The front-matter group, the roman-article lead-ins, amendment items (one group per target article), "
          "then the explanation and annex groups of the whole list.");
    // Python callers use the keyword regulation_structure for what the C++ function calls role,
    // and may leave out the target, which then counts as none.
    m.def("_is_roman_article_header", &is_roman_article_header, a("regulation_structure"), a("article_num"),
          a("amendment_target") = nb::none(),
          nb::sig("def _is_roman_article_header(regulation_structure: str | None, article_num: str | None, "
                  "amendment_target: str | None = None) -> bool"),
          "Whether an element opens a roman article (\"Pasal I\") of the amending regulation.");
    // State looks this function up by exactly this name, so renaming it here alone breaks each
    // grouping call.
    m.def("_make_amendment_group", &make_amendment_group, a("article_number"), a("elements"), a("item_number"),
          a("operation"), a("target"),
          nb::sig("def _make_amendment_group(article_number: str | None, elements: list[dict[str, typing.Any]], "
                  "item_number: int | None, operation: AmendmentOperation | None, target: str | None) -> ArticleGroup"),
          "An amendment group with its nine amendment extras.");
    m.def(
        "_is_insert_section_header", &is_insert_section_header, a("element"), a("regulation_structure"),
        nb::sig(
            "def _is_insert_section_header(element: dict[str, typing.Any], regulation_structure: str | None) -> bool"),
        "Whether an element is a quoted part, chapter or paragraph header.");
    // make_amendment_group reaches it through the module under this name, so the name must match
    // there as well.
    m.def("_group_target_extras", &group_target_extras, a("elements"),
          nb::sig("def _group_target_extras(elements: list[dict[str, typing.Any]]) -> dict[str, typing.Any]"),
          "The six amendment-group values of the last element that carries a group level.");
    // Placed after bind_names has put ArticleGroup on the module, since that is the class the
    // builder is tied to.
    article_group_class.remember(m);
}

}  // namespace
}  // namespace vt::chunker::id_regulation::grouper

VT_MODULE(vt::chunker::id_regulation::grouper::kModule, vt::chunker::id_regulation::grouper::init);
