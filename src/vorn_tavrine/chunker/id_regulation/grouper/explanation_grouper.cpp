// Explanation grouping: the elucidation (PENJELASAN) of a regulation cut into
// a general group and one group per explained article, or, for an amending
// regulation, per amendment item and amended article. Only the roles and a
// few keys the tagger wrote are read; no text is matched.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/chunker/id_regulation/grouper/grouping.hpp"

namespace vt::chunker::id_regulation::grouper {
namespace {

// Turns the elucidation elements of a regulation into ArticleGroup objects in one forward walk
// over a shared State. group_explanation sends each element with an explanation role to
// process_standard or process_amendment, which add it to the open article, to a buffer of
// amendment markers waiting for their article, or to the general list. flush_article closes the
// open article into a group and has to run before the amendment context changes, because the group
// takes its numbers from that context. The general group, if there is one, comes first in the
// result.
constexpr const char *kModule = "vorn_tavrine.chunker.id_regulation.grouper.explanation_grouper";
const ModuleHandle this_module{kModule};

namespace names {
const Name article_number{"regulation_article_number"}, item_number{"regulation_amendment_item_number"},
    inline_body{"regulation_amendment_item_inline_body"}, target{"regulation_amendment_target"},
    item_key{"amendment_item_number"}, operation_key{"operation"}, target_key{"target_article_number"};
}  // namespace names

using grouping::is_role;
using grouping::metadata_of;

// Between elements at most one of current_elements and pending_prefix holds anything, and
// current_article is set only while current_elements is non-empty. pending_roman and pending_angka
// outlive a flush, so several articles under one item share them; in a standard walk they stay
// None.
struct State {
    nb::list general_elements;
    nb::object current_article = nb::none();
    nb::list current_elements;
    nb::list pending_prefix;
    nb::object pending_roman = nb::none();
    nb::object pending_angka = nb::none();
    nb::list groups;
    nb::object group_class = this_module.attr("_make_article_group");
};

// The group record, built in place while its class is the module's own.
const record::Builder article_group_class{this_module, "ArticleGroup"};

nb::object make_article_group(nb::handle article_number, nb::handle elements, nb::handle amendment_extras) {
    return grouping::flat_group(article_group_class, article_number, elements, amendment_extras,
                                nb::str("explanation"));
}

// With a pending roman the group is filed under that number and the explained article moves into
// the extras: roman "II", item 3 and article "5" give article_number "II" with
// amendment_item_number 3 and target_article_number "5". Otherwise the article's own number is
// used, without extras. Nothing is emitted when no element is open.
void flush_article(State &s) {
    if (nb::len(s.current_elements) == 0) return;
    if (!s.pending_roman.is_none()) {
        nb::dict extras;
        extras[names::item_key.handle()] = s.pending_angka;
        extras[names::operation_key.handle()] = nb::none();
        extras[names::target_key.handle()] = s.current_article;
        s.groups.append(s.group_class(s.pending_roman, s.current_elements, extras));
    } else {
        s.groups.append(s.group_class(s.current_article, s.current_elements, nb::none()));
    }
    s.current_elements = nb::list();
    s.current_article = nb::none();
}

// Turns markers still in the buffer into a group of their own, provided at least one of them has
// no item number. It reuses flush_article, so the open article must already be flushed or its
// elements would be overwritten.
void flush_orphan_markers(State &s) {
    bool has_roman = false;
    for (nb::handle marker : s.pending_prefix)
        if (get_item(metadata_of(marker), names::item_number).is_none()) has_roman = true;
    if (!has_roman) return;
    s.current_elements = s.pending_prefix;
    s.pending_prefix = nb::list();
    flush_article(s);
}

// A marker without a usable number string leaves the earlier roman in force, while the item number
// is overwritten even with None. That reset lets the next numbered item join the roman marker in
// front of it.
void record_amendment_context(nb::handle meta, State &s, nb::handle item_number) {
    nb::object roman = get_item(meta, names::article_number);
    if (truthy(roman) && PyUnicode_Check(roman.ptr())) s.pending_roman = roman;
    s.pending_angka = nb::borrow(item_number);
}

void apply_amendment_item(nb::handle element, nb::handle meta, State &s) {
    // Close the previous article while the roman and item number still describe it.
    flush_article(s);
    nb::object item_number = get_item(meta, names::item_number);
    // True for a numbered item right after a buffered marker without a number: roman "I", then
    // item 1, are buffered together. At item 2 the pending number is already 1, so that buffer is
    // flushed and a new one starts with item 2.
    bool keeps = !item_number.is_none() && s.pending_angka.is_none() && nb::len(s.pending_prefix) > 0;
    if (truthy(get_item(meta, names::inline_body))) {
        nb::list prefix = keeps ? s.pending_prefix : nb::list();
        // Must come before the context is recorded, so that the older markers are grouped under
        // their own numbers.
        if (!keeps) flush_orphan_markers(s);
        record_amendment_context(meta, s, item_number);
        s.current_article = get_item(meta, names::target);
        nb::list elements = grouping::copy_list(prefix);
        elements.append(element);
        s.current_elements = elements;
        s.pending_prefix = nb::list();
        return;
    }
    if (keeps) {
        nb::list buffered = grouping::copy_list(s.pending_prefix);
        buffered.append(element);
        s.pending_prefix = buffered;
    } else {
        flush_orphan_markers(s);
        nb::list buffered;
        buffered.append(element);
        s.pending_prefix = buffered;
    }
    record_amendment_context(meta, s, item_number);
}

void process_standard(nb::handle element, nb::handle meta, nb::handle role, State &s) {
    if (is_role(role, "explanation_article_header")) {
        nb::object number = get_item(meta, names::article_number);
        // A repeated header with the number of the open article continues it instead of splitting
        // it into two groups.
        if (nb::len(s.current_elements) > 0 && equal(number, s.current_article)) {
            s.current_elements.append(element);
            return;
        }
        flush_article(s);
        s.current_article = number;
        s.current_elements = nb::list();
        s.current_elements.append(element);
    } else if (is_role(role, "explanation_body")) {
        (nb::len(s.current_elements) > 0 ? s.current_elements : s.general_elements).append(element);
    } else {
        s.general_elements.append(element);
    }
}

void process_amendment(nb::handle element, nb::handle meta, nb::handle role, State &s) {
    if (is_role(role, "explanation_amendment_item")) {
        apply_amendment_item(element, meta, s);
    } else if (is_role(role, "explanation_article_header")) {
        flush_article(s);
        s.current_article = get_item(meta, names::target);
        // Buffered markers go in front of the header; a second article under the same item finds
        // the buffer empty and starts with its header alone.
        nb::list elements = grouping::copy_list(s.pending_prefix);
        elements.append(element);
        s.current_elements = elements;
        s.pending_prefix = nb::list();
    } else if (is_role(role, "explanation_body")) {
        // A body behind a marker without an item number opens a group from the buffer: roman "I"
        // and the body become one group with no item and no target article.
        if (nb::len(s.current_elements) == 0 && nb::len(s.pending_prefix) > 0 && s.pending_angka.is_none()) {
            nb::list elements = grouping::copy_list(s.pending_prefix);
            elements.append(element);
            s.current_elements = elements;
            s.pending_prefix = nb::list();
        } else {
            (nb::len(s.current_elements) > 0 ? s.current_elements : s.general_elements).append(element);
        }
    } else {
        s.general_elements.append(element);
    }
}

nb::list group_explanation(nb::handle parsed_elements, nb::handle is_amendment) {
    State s;
    bool amendment = truthy(is_amendment);
    nb::object tags = this_module.attr("_EXPLANATION_TAGS");
    for (nb::handle element : parsed_elements) {
        nb::object meta = metadata_of(element);
        nb::object role = grouping::role_of(meta);
        if (!contains(tags, role)) continue;
        if (amendment)
            process_amendment(element, meta, role, s);
        else
            process_standard(element, meta, role, s);
    }
    flush_article(s);
    flush_orphan_markers(s);
    nb::list result;
    // Built directly rather than through flush_article, so it never picks up the amendment
    // numbers.
    if (nb::len(s.general_elements) > 0) result.append(s.group_class(nb::none(), s.general_elements, nb::none()));
    for (nb::handle g : s.groups) result.append(g);
    return result;
}

void init(nb::module_ &m) {
    m.doc() = "Explanation grouping: the general explanation and one group per explained article or amendment item.";
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"RegulationStructure"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper.utils", {"ArticleGroup"});
    nb::object rs = m.attr("RegulationStructure");
    nb::list tags;
    for (const char *member :
         {"EXPLANATION", "EXPLANATION_ARTICLE_HEADER", "EXPLANATION_AMENDMENT_ITEM", "EXPLANATION_BODY"})
        tags.append(rs.attr(member));
    m.attr("_EXPLANATION_TAGS") = builtin("frozenset")(tags);

    nb::object s = nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::object optional = import_attr("typing", "Optional"), any = import_attr("typing", "Any");
    nb::object alias = import_attr("types", "GenericAlias"), field = import_attr("dataclasses", "field");
    nb::object elements = alias(builtin("list"), nb::make_tuple(alias(builtin("dict"), nb::make_tuple(s, any))));
    // dataclass rejects a plain list as a default value, so each instance gets its own through a
    // factory.
    auto new_list = [&] { return field(nb::arg("default_factory") = builtin("list")); };
    ClassBuilder b(m, "_ExplanationGroupingState");
    b.doc("The walk state of one explanation grouping call.");
    b.field("general_elements", elements, new_list());
    b.field("current_article", optional[s], nb::none());
    b.field("current_elements", elements, new_list());
    b.field("pending_prefix", elements, new_list());
    b.field("pending_roman", optional[s], nb::none());
    b.field("pending_angka", optional[nb::borrow(reinterpret_cast<PyObject *>(&PyLong_Type))], nb::none());
    // dataclass changes the class in place, so its return value can be dropped.
    import_attr("dataclasses", "dataclass")(b.build());

    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("group_explanation", &group_explanation, a("parsed_elements"), a("is_amendment") = false,
          nb::sig("def group_explanation(parsed_elements: list[dict[str, typing.Any]], is_amendment: bool = False) "
                  "-> list[ArticleGroup]"),
          "The general explanation group, then one group per explained article (or, with is_amendment, per "
          "amendment item and amended article); elements of other roles are passed over.");
    m.def("_make_article_group", &make_article_group, a("article_number"), a("elements"),
          a("amendment_extras") = nb::none(),
          nb::sig("def _make_article_group(article_number: str | None, elements: list[dict[str, typing.Any]], "
                  "amendment_extras: dict[str, typing.Any] | None = None) -> ArticleGroup"),
          "An explanation group without hierarchy context.");
    article_group_class.remember(m);
}

}  // namespace
}  // namespace vt::chunker::id_regulation::grouper

VT_MODULE(vt::chunker::id_regulation::grouper::kModule, vt::chunker::id_regulation::grouper::init);
