// The nested tag tree's node of every element that is not a base element:
// its tag, its class and, for a link, its target.
#include "core/extras.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/nested/html_nested.hpp"

namespace vt::loader::html::nested {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.html.nested.html_nested_element_handler";

const ModuleHandle this_module{kModule};

namespace names {
const Name attrib{"attrib"}, get{"get"}, DictionaryUtils{"DictionaryUtils"}, add_or_skip_value{"add_or_skip_value"},
    _handle_a{"_handle_a"}, _handle_common{"_handle_common"}, get_handler{"get_handler"}, tag{"tag"};
}  // namespace names

// The names `get_element` makes its node with: while all are the module's
// own, the node of a parse-tree element is made directly.
const ModuleStep get_handler_step{this_module, "get_handler"};
const ModuleStep handle_a_step{this_module, "_handle_a"};
const ModuleStep handle_common_step{this_module, "_handle_common"};
const ModuleStep add_or_skip_step{this_module, "DictionaryUtils.add_or_skip_value"};

nb::object name_of(nb::handle node) { return node_name(node); }

nb::dict handle_a(nb::handle node) {
    nb::dict out;
    out["tag"] = "a";
    nb::object href = nb::object(node.attr(names::attrib)).attr(names::get)("href");
    return nb::borrow<nb::dict>(
        this_module.get().attr(names::DictionaryUtils).attr(names::add_or_skip_value)(out, "href", href));
}

nb::dict handle_common(nb::handle node) {
    nb::dict out;
    out["tag"] = name_of(node);
    return out;
}

nb::object get_handler(nb::handle tag) {
    nb::handle m = this_module.get();
    if (str_equals(tag, "a")) return m.attr(names::_handle_a);
    return m.attr(names::_handle_common);
}

}  // namespace

nb::object get_element(nb::handle node) {
    nb::handle m = this_module.get();
    nb::object class_ = node_attribute(node, "class");
    nb::object tag = name_of(node);
    nb::object element = m.attr(names::get_handler)(tag)(node);
    element["class"] = class_;
    return element;
}

bool tree_nodes_are_own() {
    return get_handler_step.is_own() && handle_a_step.is_own() && handle_common_step.is_own() &&
           add_or_skip_step.is_own();
}

nb::dict tree_element_node(nb::handle element, nb::handle tag) {
    static const Name get_name{"get"};
    nb::object get = element.attr(get_name);
    nb::object class_ = get("class");
    nb::dict node;
    // The tree gives a new str for each element's tag: the node keeps the
    // one shared str of that name.
    node["tag"] = interned(tag);
    if (str_equals(tag, "a")) {
        nb::object href = get("href");
        if (!href.is_none()) node["href"] = href;
    }
    node["class"] = class_;
    return node;
}

namespace {

void init(nb::module_ &m) {
    vt::bind_names_lazily(m, "parsel", {"Selector", "SelectorList"});
    vt::bind_names(m, "vorn_tavrine.loader.html.nested.dictionary_utils", {"DictionaryUtils"});
    vt::bind_names(m, "vorn_tavrine.utils.html_constants", {"ContentDataKeys", "HTMLTags"});
    m.def("get_element", &get_element, nb::arg("content_selector"),
          nb::sig("def get_element(content_selector: Selector | SelectorList) -> dict"),
          "The node of an element that is not a base element: its tag, a link's href, and its class.");
    m.def("get_handler", &get_handler, nb::arg("tag").none(), nb::sig("def get_handler(tag: str | None) -> Callable"),
          "The node builder for a tag name.");
    m.def("_handle_a", &handle_a, nb::arg("content_selector"));
    m.def("_handle_common", &handle_common, nb::arg("content_selector"));
    get_handler_step.remember(m);
    handle_a_step.remember(m);
    handle_common_step.remember(m);
    add_or_skip_step.remember(m);
}

}  // namespace
}  // namespace vt::loader::html::nested

VT_MODULE("vorn_tavrine.loader.html.nested.html_nested_element_handler", vt::loader::html::nested::init);
