// `RemovedComponents`: the page components that HTML loading drops (by
// default script and style elements). Hosts change the lists by overriding
// the three list operations in a subclass.
#include "vorn_tavrine/loader/html/utils/removed_components.hpp"

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::html::utils {
namespace {

namespace names {
const Name split{"split"}, get_html_tags{"get_html_tags"}, get_partial_class{"get_partial_class"},
    get_full_class{"get_full_class"};
}  // namespace names

constexpr const char *kModule = "vorn_tavrine.loader.html.utils.removed_components";

// Splits `message` with Python's argument-less `split()` and compares whole words, whatever the
// name suggests: for "ad-box main" the entry "main" matches and "ad" does not. The split comes
// before the walk over `check_list`, so `message` needs a `split` method even when the list is
// empty.
bool check_list_in_substring(nb::handle message, nb::handle check_list) {
    nb::object words = message.attr(names::split)();
    for (nb::handle entry : check_list)
        if (contains(words, entry)) return true;
    return false;
}

// Builds a new list on each call, so a host that changes the list it got does not change the
// defaults for later calls.
nb::list default_tags(nb::handle) {
    nb::list out;
    out.append("script");
    out.append("style");
    return out;
}

}  // namespace

// Asks the three lists through attribute lookup on the object, which is what lets a subclass's
// override take effect. Without removed components nothing is dropped.
bool is_removed_component(nb::handle tag, nb::handle class_, nb::handle removed_components) {
    if (removed_components.is_none()) return false;
    nb::object tags = removed_components.attr(names::get_html_tags)();
    // A matching tag does not end the test: with a class value given, the class lists are still
    // asked, so overrides run for such elements too.
    const bool removed_tag = contains(tags, tag);
    bool removed_class = false;
    if (!class_.is_none()) {
        nb::object partial = removed_components.attr(names::get_partial_class)();
        removed_class = check_list_in_substring(class_, partial);
        // The full-class list is asked only when no single class matched. It is compared with the
        // undivided value: "nav top" matches the entry "nav top" but not the entry "nav".
        if (!removed_class) removed_class = contains(removed_components.attr(names::get_full_class)(), class_);
    }
    return removed_tag || removed_class;
}

nb::object removed_components_class() { return import_attr(kModule, "RemovedComponents"); }

namespace {

// A list operation's answer, kept for the walk: as it is when it can be read
// again (a list, tuple, str, set or mapping), else its items.
nb::object kept(nb::object answer) {
    // A generator from an override would be used up by the first element tested, so anything
    // outside these types is copied into a list. A list that passes is the host's own object, not
    // a copy, so changes made to it during the walk show in later answers.
    if (is_exact_list(answer) || is_tuple(answer) || is_exact_str(answer) || nb::isinstance<nb::set>(answer) ||
        nb::isinstance<nb::frozenset>(answer) || is_exact_dict(answer))
        return answer;
    return to_list(answer);
}

}  // namespace

// For None the three lists stay unset, which is why `removed` and `reads_class` test `source_`
// before they touch them. Otherwise each operation is called exactly once, here. Holding a
// reference in `source_` keeps the object alive, so the identity test in `of` cannot match a new
// object at a reused address.
RemovedLists::RemovedLists(nb::handle removed_components) : source_(nb::borrow(removed_components)) {
    if (removed_components.is_none()) return;
    tags_ = kept(removed_components.attr(names::get_html_tags)());
    partial_ = kept(removed_components.attr(names::get_partial_class)());
    full_ = kept(removed_components.attr(names::get_full_class)());
}

bool RemovedLists::removed(nb::handle tag, nb::handle class_) const {
    if (source_.is_none()) return false;
    const bool removed_tag = contains(tags_, tag);
    bool removed_class = false;
    if (!class_.is_none()) {
        // No class name to look for: the class value is not split.
        if (!(is_exact_list(partial_) && nb::len(partial_) == 0))
            removed_class = check_list_in_substring(class_, partial_);
        // The same order as in `is_removed_component`: the whole class value is looked up only
        // when none of its words matched.
        if (!removed_class) removed_class = contains(full_, class_);
    }
    return removed_tag || removed_class;
}

// Only exact empty lists count as empty. An empty tuple from an override gives true, which costs a
// needless read of the class but does not change the answer. With the default operations both
// class lists are [], so this is false and the tag alone decides.
bool RemovedLists::reads_class() const {
    if (source_.is_none()) return false;
    return !(is_exact_list(partial_) && nb::len(partial_) == 0 && is_exact_list(full_) && nb::len(full_) == 0);
}

namespace {

// The list operations are instance methods, so that subclasses can override them, while the two
// tests are static and get what they need as arguments.
void init(nb::module_ &m) {
    vt::ClassBuilder(m, "RemovedComponents")
        .doc(
            "The page components that loading drops: elements by tag name, and elements whose class matches "
            "one of two class lists. Override the three list operations to change them.")
        .def(
            "get_partial_class", [](nb::handle) { return nb::list(); },
            nb::sig("def get_partial_class(self) -> list[str]"),
            "Single class names; an element with one of them among its classes is dropped.")
        .def(
            "get_full_class", [](nb::handle) { return nb::list(); }, nb::sig("def get_full_class(self) -> list[str]"),
            "Whole class attribute values; an element whose class value equals one is dropped.")
        .def("get_html_tags", &vt::loader::html::utils::default_tags, nb::sig("def get_html_tags(self) -> list[str]"),
             "Tag names of the elements that are dropped.")
        .def_static("is_removed_component", &vt::loader::html::utils::is_removed_component, nb::arg("tag").none(),
                    nb::arg("class_").none(), nb::arg("removed_components").none(),
                    nb::sig("def is_removed_component(tag: str | None, class_: str | None, "
                            "removed_components: RemovedComponents | None) -> bool"),
                    "Whether an element with this tag name and class attribute is dropped.")
        .def_static("check_list_in_substring", &vt::loader::html::utils::check_list_in_substring, nb::arg("message"),
                    nb::arg("check_list"),
                    nb::sig("def check_list_in_substring(message: str, check_list: list[str]) -> bool"),
                    "Whether an entry of `check_list` equals one of the white-space separated words of `message`.")
        .build();
}

}  // namespace
}  // namespace vt::loader::html::utils

VT_MODULE("vorn_tavrine.loader.html.utils.removed_components", vt::loader::html::utils::init);
