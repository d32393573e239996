// The nested walk: a page body becomes a nested tag tree, one node per kept
// node of the page. Base elements (tables, media, frames, inputs, line
// breaks) get their whole node from their handler; every other element gets
// its node from the element handler and its children below it. The walk
// keeps its own stack, so page depth never grows the C++ stack.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/extras.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/nested/html_nested.hpp"
#include "vorn_tavrine/loader/html/utils/removed_components.hpp"
#include "vorn_tavrine/loader/html/utils/string_utils.hpp"

namespace vt::loader::html::nested {
namespace {

constexpr const char *kBaseTags[] = {"table", "br", "img", "input", "svg", "audio", "video", "iframe", "embed"};

const ModuleHandle this_module{kBaseHandlerModule};

namespace names {
const Name attrib{"attrib"}, get{"get"}, DictionaryUtils{"DictionaryUtils"}, add_or_skip_value{"add_or_skip_value"},
    TableUtils{"TableUtils"}, get_table{"get_table"}, _handle_source{"_handle_source"}, css{"css"},
    create_text_dict{"create_text_dict"}, RemovedComponents{"RemovedComponents"},
    is_removed_component{"is_removed_component"}, get_handler{"get_handler"}, get_element{"get_element"},
    HtmlLoadException{"HtmlLoadException"};
// The tag values every node of their kind carries: one shared str each, not a
// new one per node.
const Name text{"text"}, br{"br"}, table{"table"}, img{"img"}, source{"source"}, input{"input"}, svg{"svg"},
    iframe{"iframe"}, embed{"embed"};
}  // namespace names

// The module functions the walk calls by name: run directly while they are
// the module's own, a host's replacement is called instead.
const ModuleStep walk_step{this_module, "get_element_content"};
const ModuleStep is_base_step{this_module, "is_base_element"};
const ModuleStep handle_base_step{this_module, "handle_base_element"};
// What the base-element steps call by name: while all are the module's own
// (and the removed-components test is the class's own), a child read from
// the page's parse tree is handled from the tree, without a selector of its
// own unless its handler needs one.
const ModuleStep get_element_step{this_module, "get_element"};
const ModuleStep create_text_step{this_module, "create_text_dict"};
const ModuleStep get_handler_step{this_module, "get_handler"};
const ModuleStep handle_br_step{this_module, "_handle_br"};
const ModuleStep removed_test_step{this_module, "RemovedComponents.is_removed_component"};

nb::object name_of(nb::handle node) { return node_name(node); }
nb::object attribute(nb::handle node, const char *name) { return node_attribute(node, name); }
bool present(nb::handle value) { return !value.is_none() && truthy(value); }

nb::dict node_of(const Name &tag) {
    nb::dict out;
    out["tag"] = tag.handle();
    return out;
}

nb::object add_or_skip(nb::handle node, const char *k, nb::handle value) {
    return this_module.get().attr(names::DictionaryUtils).attr(names::add_or_skip_value)(node, k, value);
}

nb::dict create_text_dict(nb::handle message) {
    nb::dict out;
    out["tag"] = names::text.handle();
    out["content"] = message;
    return out;
}

nb::dict handle_br(nb::handle) {
    nb::dict out;
    out["tag"] = names::br.handle();
    out["content"] = "\n";
    return out;
}

nb::dict handle_table(nb::handle node) {
    nb::dict out = node_of(names::table);
    nb::object table = this_module.get().attr(names::TableUtils)(node).attr(names::get_table)();
    nb::list content;
    content.append(table);
    out["content"] = content;
    return out;
}

nb::object handle_img(nb::handle node) {
    nb::dict out = node_of(names::img);
    add_or_skip(out, "alt", attribute(node, "alt"));
    nb::object src = attribute(node, "src");
    if (!present(src)) return nb::none();
    out["src"] = src;
    return out;
}

nb::object handle_source(nb::handle node) {
    nb::dict out = node_of(names::source);
    nb::object attrs = node.attr(names::attrib);
    nb::object src = attrs.attr(names::get)("src");
    if (!present(src)) return nb::none();
    nb::object type = attrs.attr(names::get)("type");
    if (!present(type)) return nb::none();
    out["src"] = src;
    out["type"] = type;
    return out;
}

nb::dict handle_media(nb::handle node) {
    nb::dict out;
    out["tag"] = name_of(node);
    add_or_skip(out, "src", attribute(node, "src"));
    nb::object source = this_module.get().attr(names::_handle_source)(node.attr(names::css)(":scope > *"));
    if (!out.contains("src") && !source.is_none()) out["src"] = source["src"];
    return out;
}

nb::object handle_frame(nb::handle node, const Name &tag) {
    nb::dict out = node_of(tag);
    return add_or_skip(out, "src", attribute(node, "src"));
}
nb::object handle_iframe(nb::handle node) { return handle_frame(node, names::iframe); }
nb::object handle_embed(nb::handle node) { return handle_frame(node, names::embed); }

nb::object handle_input(nb::handle node) {
    nb::object placeholder = attribute(node, "placeholder");
    nb::object value = attribute(node, "value");
    nb::object text = present(placeholder) ? placeholder : value;
    if (text.is_none()) return nb::none();
    nb::dict out = node_of(names::input);
    nb::list content;
    content.append(this_module.get().attr(names::create_text_dict)(text));
    out["content"] = content;
    return out;
}

nb::dict handle_svg(nb::handle node) {
    nb::dict out = node_of(names::svg);
    out["content"] = utils::clean_text(node.attr(names::get)());
    return out;
}

nb::object get_handler(nb::handle tag) {
    nb::handle m = this_module.get();
    nb::dict table;
    for (auto [t, name] : {std::pair{"table", "_handle_table"},
                           {"img", "_handle_img"},
                           {"input", "_handle_input"},
                           {"svg", "_handle_svg"},
                           {"audio", "_handle_media"},
                           {"video", "_handle_media"},
                           {"iframe", "_handle_iframe"},
                           {"embed", "_handle_embed"},
                           {"br", "_handle_br"}})
        table[t] = m.attr(name);
    // An unhashable tag fails as a mapping lookup does.
    nb::handle v = dict_value(table, tag);
    return v.is_valid() ? nb::borrow(v) : nb::object(nb::none());
}

bool removed(nb::handle tag, nb::handle class_, nb::handle removed_components) {
    return truthy(this_module.get()
                      .attr(names::RemovedComponents)
                      .attr(names::is_removed_component)(tag, class_, removed_components));
}

bool is_base_element(nb::handle node, nb::handle removed_components) {
    return is_base_node(node, kBaseTags,
                        [&](nb::handle tag, nb::handle class_) { return removed(tag, class_, removed_components); });
}

nb::list one(nb::handle node) {
    nb::list out;
    out.append(node);
    return out;
}

nb::list handle_base_element(nb::handle node, nb::handle removed_components) {
    nb::handle m = this_module.get();
    if (node.is_none()) return nb::list();
    if (is_str(node)) return one(m.attr(names::create_text_dict)(utils::clean_text(node)));
    nb::object tag;
    try {
        tag = name_of(node);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        tag = nb::none();
    }
    if (tag.is_none()) {
        nb::str cleaned = utils::clean_text(node.attr(names::get)());
        if (nb::len(cleaned) == 0) return nb::list();
        return one(m.attr(names::create_text_dict)(cleaned));
    }
    nb::object class_ = attribute(node, "class");
    if (removed(tag, class_, removed_components)) return nb::list();
    nb::object handler = m.attr(names::get_handler)(tag);
    nb::object result = handler(node);
    if (result.is_none()) return nb::list();
    result["class"] = class_;
    return one(result);
}

bool is_base(nb::handle node, nb::handle removed_components) {
    if (is_base_step.is_own()) return is_base_element(node, removed_components);
    return truthy(is_base_step.call(node, removed_components));
}

nb::object handle_base(nb::handle node, nb::handle removed_components) {
    if (handle_base_step.is_own()) return handle_base_element(node, removed_components);
    return handle_base_step.call(node, removed_components);
}

// The parse-tree elements whose children the node's children query gives:
// the node's own for a page selector over the tree, each member's for a
// selection of the page's own list class whose members all are (with the
// same namespaces); nothing otherwise.
std::optional<nb::list> tree_roots(nb::handle node) {
    nb::list roots;
    if (nb::object root = detail::tree_element(node); root.is_valid()) {
        roots.append(root);
        return roots;
    }
    if (!detail::is_page_list_with_own_query(node)) return std::nullopt;
    static const Name namespaces_name{"namespaces"};
    nb::object namespaces;
    for (nb::handle member : node) {
        nb::object root = detail::tree_element(member);
        if (!root.is_valid()) return std::nullopt;
        // The children's selectors carry the first member's namespaces.
        nb::object own = member.attr(namespaces_name);
        if (!namespaces.is_valid())
            namespaces = own;
        else if (!equal(own, namespaces))
            return std::nullopt;
        roots.append(root);
    }
    return roots;
}

// Whether the walk may handle children read from the parse tree directly.
bool tree_steps_are_own() {
    return is_base_step.is_own() && handle_base_step.is_own() && get_element_step.is_own() &&
           create_text_step.is_own() && get_handler_step.is_own() && handle_br_step.is_own() &&
           removed_test_step.is_own() && tree_nodes_are_own() && detail::page_queries_are_own() &&
           detail::page_get_is_own();
}

struct Frame {
    nb::object node;
    nb::object element;
    nb::list children;
    Py_ssize_t next = 0;
    std::optional<detail::TreeChildren> tree;  // the children, read from the parse tree
    std::optional<detail::ChildSelectors> selectors;
    nb::list content;
};

void extend(nb::list &into, nb::handle nodes) {
    for (nb::handle n : nodes) into.append(n);
}

nb::list get_element_content(nb::handle content_selector, nb::handle removed_components) {
    nb::handle m = this_module.get();
    std::vector<Frame> stack;
    // The deepest element met, to tell a page the parser cut short.
    const size_t start_depth = element_depth(content_selector);
    size_t most_frames = 0;
    nb::list result;
    std::optional<utils::RemovedLists> lists;
    if (walk_step.is_own() && tree_steps_are_own()) {
        // Lists that cannot be asked for are asked node by node, as the
        // test asks them: the children then go through their selectors.
        try {
            lists.emplace(removed_components);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
        }
    }
    const bool direct = lists.has_value();
    // A frame's children from the parse tree when the walk handles them so,
    // else its selectors.
    auto open = [&](Frame &frame, nb::handle node) {
        if (direct)
            if (std::optional<nb::list> roots = tree_roots(node)) {
                // A selection's members are selectors of one page, with its
                // namespaces.
                if (roots->size() > 0)
                    frame.selectors.emplace(detail::tree_element(node).is_valid() ? nb::borrow(node) : item(node, 0));
                frame.tree.emplace(std::move(*roots));
                return;
            }
        frame.children = child_nodes(node);
    };
    auto enter = [&](nb::handle node) -> std::optional<nb::object> {
        if (is_base(node, removed_components)) return handle_base(node, removed_components);
        Frame frame;
        frame.node = nb::borrow(node);
        frame.element = m.attr(names::get_element)(node);
        open(frame, node);
        stack.push_back(std::move(frame));
        most_frames = std::max(most_frames, stack.size());
        return std::nullopt;
    };
    // A child read from the parse tree, as `enter` would handle its selector.
    auto enter_tree = [&](Frame &parent, nb::handle child) -> std::optional<nb::object> {
        static const Name tag_name{"tag"}, get_name{"get"};
        if (is_str(child)) {
            nb::str cleaned = utils::clean_text(child);
            if (nb::len(cleaned) == 0) return nb::list();
            return one(create_text_dict(cleaned));
        }
        nb::object tag = child.attr(tag_name);
        // A namespaced tag is named by the selector.
        if (!is_exact_str(tag) || utf8_starts_with_brace(tag)) return enter(parent.selectors->make(child));
        nb::object class_ = child.attr(get_name)("class");
        if (lists->removed(tag, class_)) return nb::list();
        for (const char *base : kBaseTags)
            if (str_equals(tag, base)) {
                if (str_equals(tag, "br")) {
                    nb::dict node = handle_br(nb::none());
                    node["class"] = class_;
                    return one(node);
                }
                return handle_base_element(parent.selectors->make(child), removed_components);
            }
        Frame frame;
        frame.node = nb::borrow(child);
        frame.element = tree_element_node(child, tag);
        nb::list roots;
        roots.append(child);
        frame.tree.emplace(std::move(roots));
        // The selectors of the page's children all carry the page's
        // namespaces: the parent's maker makes the child's children too.
        frame.selectors = parent.selectors;
        stack.push_back(std::move(frame));
        most_frames = std::max(most_frames, stack.size());
        return std::nullopt;
    };
    // Every level of the walk wraps the error once on its way out.
    auto wrap_all = [&](nb::python_error &first, size_t levels) -> void {
        nb::object error = nb::borrow(first.value());
        for (size_t i = 0; i < levels; ++i)
            error = chained_error(m.attr(names::HtmlLoadException),
                                  cat("Failed to get element content: ", plain_text(error)), error);
        raise_instance(error);
    };
    try {
        std::optional<nb::object> done = enter(content_selector);
        if (done) return nb::borrow<nb::list>(*done);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        wrap_all(e, 1);
    }
    while (!stack.empty()) {
        Frame &top = stack.back();
        try {
            nb::object child;
            if (top.tree) {
                child = top.tree->next();
            } else if (top.next < static_cast<Py_ssize_t>(top.children.size())) {
                // The frame lets go of each child as it is visited, so a
                // wide tag does not keep all its selectors to the end.
                const size_t slot = static_cast<size_t>(top.next++);
                child = top.children[slot];
                top.children[slot] = nb::none();
            }
            if (child.is_valid()) {
                if (!walk_step.is_own()) {
                    extend(top.content, walk_step.call(child, removed_components));
                    continue;
                }
                const size_t depth = stack.size();
                try {
                    std::optional<nb::object> done = top.tree ? enter_tree(top, child) : enter(child);
                    if (done) extend(stack.back().content, *done);
                } catch (nb::python_error &e) {
                    if (!is_ordinary_error(e)) throw;
                    // The child's own level wraps first.
                    if (stack.size() == depth) {
                        wrap_all(e, 1);
                    }
                    throw;
                }
                continue;
            }
            top.element["content"] = top.content;
            nb::object element = top.element;
            stack.pop_back();
            if (stack.empty())
                result = one(element);
            else
                stack.back().content.append(element);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            wrap_all(e, stack.size());
        }
    }
    if (start_depth > 0 && most_frames > 0) check_parser_depth(start_depth + most_frames - 1);
    return result;
}

void init(nb::module_ &m) {
    vt::bind_names_lazily(m, "parsel", {"Selector", "SelectorList"});
    vt::bind_names(m, "vorn_tavrine.loader.html.exception", {"HtmlLoadException"});
    vt::bind_names(m, "vorn_tavrine.loader.html.utils.removed_components", {"RemovedComponents"});
    vt::bind_names(m, "vorn_tavrine.loader.html.utils.string_utils", {"StringUtils"});
    vt::bind_names(m, "vorn_tavrine.loader.html.utils.table_utils", {"TableUtils"});
    vt::bind_names(m, "vorn_tavrine.loader.html.nested.dictionary_utils", {"DictionaryUtils"});
    vt::bind_names(m, "vorn_tavrine.loader.html.nested.html_nested_element_handler", {"get_element"});
    vt::bind_names(m, "vorn_tavrine.utils.html_constants", {"ContentDataKeys", "HTMLTags"});

    m.def("get_element_content", &get_element_content, nb::arg("content_selector").none(),
          nb::arg("removed_components").none(),
          nb::sig("def get_element_content(content_selector: Selector | SelectorList | str | None, "
                  "removed_components: RemovedComponents | None) -> list[dict]"),
          "The tree nodes of one page node and everything below it (no node or one).");
    m.def("is_base_element", &is_base_element, nb::arg("content_selector").none(), nb::arg("removed_components").none(),
          nb::sig("def is_base_element(content_selector: Selector | SelectorList | str | None, "
                  "removed_components: RemovedComponents | None) -> bool"),
          "Whether the walk stops descending at this node.");
    m.def("handle_base_element", &handle_base_element, nb::arg("content_selector").none(),
          nb::arg("removed_components").none(),
          nb::sig("def handle_base_element(content_selector: Selector | str | None, "
                  "removed_components: RemovedComponents | None) -> list[dict]"),
          "The node of a base element, as a list of no node or one.");
    m.def("get_handler", &get_handler, nb::arg("tag").none(),
          nb::sig("def get_handler(tag: str | None) -> Callable | None"), "The handler of a base tag, or None.");
    m.def("create_text_dict", &create_text_dict, nb::arg("message").none(),
          nb::sig("def create_text_dict(message: str) -> dict"), "A text node holding the message.");
    m.def("_handle_br", &handle_br, nb::arg("_").none());
    m.def("_handle_table", &handle_table, nb::arg("content_selector"));
    m.def("_handle_img", &handle_img, nb::arg("content_selector"));
    m.def("_handle_media", &handle_media, nb::arg("content_selector"));
    m.def("_handle_source", &handle_source, nb::arg("content_selector"));
    m.def("_handle_iframe", &handle_iframe, nb::arg("content_selector"));
    m.def("_handle_embed", &handle_embed, nb::arg("content_selector"));
    m.def("_handle_input", &handle_input, nb::arg("content_selector"));
    m.def("_handle_svg", &handle_svg, nb::arg("content_selector"));
    walk_step.remember(m);
    is_base_step.remember(m);
    handle_base_step.remember(m);
    get_element_step.remember(m);
    create_text_step.remember(m);
    get_handler_step.remember(m);
    handle_br_step.remember(m);
    removed_test_step.remember(m);
}

}  // namespace
}  // namespace vt::loader::html::nested

VT_MODULE(vt::loader::html::nested::kBaseHandlerModule, vt::loader::html::nested::init);
