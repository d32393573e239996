// Helpers shared by the HTML loading code: printing a line the way `print`
// does, and the tag name of a page node.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/step.hpp"

namespace nb = nanobind;

namespace vt::loader::html {

// `print(text)` through the interpreter's own `print`, so that a replaced
// standard output sees it.
inline void print_line(const std::string &text) { builtin("print")(vt::str(text)); }

// Text of a str that is not empty (a null handle, None or "" give false).
inline bool non_empty_str(nb::handle value) { return value.is_valid() && is_str(value) && nb::len(value) > 0; }

// Whether a tag name is namespaced ("{uri}name").
inline bool utf8_starts_with_brace(nb::handle tag) {
    std::string storage;
    const std::string_view text = utf8_view(tag, storage);
    return !text.empty() && text.front() == '{';
}

// The XPath `name()` of a page node, first result (None for a text node or an
// empty selection): `node.xpath("name()").get()`. For a selector over the
// page's own parse tree the name is the element's tag, read from the tree
// directly; anything else asks the selector.
namespace detail {
nb::object tree_element(nb::handle node);
std::optional<nb::list> tree_selection(nb::handle node);
}  // namespace detail

inline nb::object node_name(nb::handle node) {
    static constinit const LazyImport selector_type{"parsel", "Selector"};
    static constinit const LazyImport element_type{"lxml.etree", "_Element"};
    static const Name root_name{"root"}, tag_name{"tag"}, xpath_name{"xpath"}, get_name{"get"};
    nb::object selector = nb::borrow(node);
    // A selection of the page's own list class asks each of its selectors and
    // gives the first answer: with every selector one over an element of the
    // page's tree, that is the first one's name (none for an empty selection).
    if (std::optional<nb::list> members = detail::tree_selection(node)) {
        if (members->size() == 0) return nb::none();
        selector = (*members)[0];
    }
    if (is_instance(selector, selector_type)) {
        nb::object root = selector.attr(root_name);
        if (is_str(root)) return nb::none();
        if (is_instance(root, element_type)) {
            nb::object tag = root.attr(tag_name);
            // A namespaced tag ("{uri}name") is left to the selector.
            if (is_str(tag) && !utf8_starts_with_brace(tag)) return tag;
        }
    }
    return node.attr(xpath_name)("name()").attr(get_name)();
}

// `element in elements`. An element of the built `Element` class, whose
// equality is pydantic's own (it compares the records' fields, the text
// among them), equals no element of that class whose text is another str:
// those are passed over without the comparison.
inline bool holds_element(nb::handle elements, nb::handle element) {
    static constinit const LazyImport element_type{"vorn_tavrine.model.element", "Element"};
    static const LibraryFunction model_eq{"pydantic", "BaseModel.__eq__"};
    static const Name text_name{"text"}, eq_name{"__eq__"};
    auto of_element_type = [](nb::handle o) {
        return Py_TYPE(o.ptr()) == reinterpret_cast<PyTypeObject *>(element_type.ptr());
    };
    if (!of_element_type(element) || !model_eq.is_own(nb::handle(element_type).attr(eq_name)))
        return contains(elements, element);
    nb::object text = element.attr(text_name);
    for (nb::handle candidate : elements) {
        if (candidate.is(element)) return true;
        if (of_element_type(candidate)) {
            nb::object other = candidate.attr(text_name);
            if (is_exact_str(text) && is_exact_str(other) && !equal(text, other)) continue;
        }
        if (equal(candidate, element)) return true;
    }
    return false;
}

namespace detail {

inline constexpr const char *kChildQuery = ":scope::text, :scope > *";

// The page's own selector class (scrapy's), and whether its queries are
// still the library's own.
inline nb::handle page_selector_class() {
    static constinit const LazyImport page_selector{"scrapy", "Selector"};
    return page_selector;
}

// The page's own selection class (scrapy's), and whether a node is one whose
// children query (`css`) is still the library's own.
inline nb::handle page_list_class() {
    static constinit const LazyImport list_class{"scrapy.selector", "SelectorList"};
    return list_class;
}

inline bool is_page_list_with_own_query(nb::handle node) {
    static const LibraryFunction list_css{"parsel", "SelectorList.css"};
    static const Name css_name{"css"};
    return Py_TYPE(node.ptr()) == reinterpret_cast<PyTypeObject *>(page_list_class().ptr()) &&
           list_css.is_own(page_list_class().attr(css_name));
}

inline bool page_queries_are_own() {
    static const LibraryFunction css{"parsel", "Selector.css"}, xpath{"parsel", "Selector.xpath"};
    static const Name css_name{"css"}, xpath_name{"xpath"};
    nb::handle cls = page_selector_class();
    return css.is_own(cls.attr(css_name)) && xpath.is_own(cls.attr(xpath_name));
}

// Whether the page selector's `get` is still the library's own: a text node's
// selector then answers with its text.
inline bool page_get_is_own() {
    static const LibraryFunction get{"parsel", "Selector.get"};
    static const Name get_name{"get"};
    return get.is_own(page_selector_class().attr(get_name));
}

// Whether the page selector's CSS-to-XPath translation is still the library's own.
inline bool page_translation_is_own() {
    static const LibraryFunction translate{"parsel", "Selector._css2xpath"};
    static const Name translate_name{"_css2xpath"};
    return translate.is_own(page_selector_class().attr(translate_name));
}

// The parse-tree element under `node` when its children can be read from the
// tree: `node` is exactly of the page's own selector class, its queries the
// library's own, and it selects an element of an HTML parse tree.
inline nb::object tree_element(nb::handle node) {
    static constinit const LazyImport element_type{"lxml.etree", "_Element"};
    static const Name root_name{"root"}, type_name{"type"};
    if (Py_TYPE(node.ptr()) != reinterpret_cast<PyTypeObject *>(page_selector_class().ptr()) || !page_queries_are_own())
        return nb::object();
    nb::object root = node.attr(root_name);
    if (!is_instance(root, element_type) || !str_equals(node.attr(type_name), "html")) return nb::object();
    return root;
}

// The selectors of a selection of the page's own list class (its `xpath` and
// `get`, and its selectors' `get`, the library's own) when every one of them
// selects an element of the page's parse tree (as `tree_element`); nothing
// for anything else.
inline std::optional<nb::list> tree_selection(nb::handle node) {
    static const Name xpath_name{"xpath"}, get_name{"get"};
    static const LibraryFunction list_xpath{"parsel", "SelectorList.xpath"}, list_get{"parsel", "SelectorList.get"};
    nb::handle cls = page_list_class();
    if (Py_TYPE(node.ptr()) != reinterpret_cast<PyTypeObject *>(cls.ptr())) return std::nullopt;
    if (!list_xpath.is_own(cls.attr(xpath_name)) || !list_get.is_own(cls.attr(get_name)) || !page_get_is_own())
        return std::nullopt;
    nb::list members = to_list(node);
    for (nb::handle member : members)
        if (!tree_element(member).is_valid()) return std::nullopt;
    return members;
}

// Whether the page selector's `attrib` is still the library's own (the
// element's attributes as a new dict).
inline bool page_attrib_is_own() {
    static const LibraryFunction attrib{"parsel", "Selector.attrib"};
    static const Name attrib_name{"attrib"};
    return attrib.is_own(page_selector_class().attr(attrib_name));
}

// Makes the selectors that the children query gives the children of one
// node: `Selector(root=child, _expr=..., namespaces=node.namespaces,
// type="html")` of the page's own class. While the class is built as the
// library builds it (its `__new__`, both `__init__`s, its attribute setting
// and the root-type rule the library's own), a selector is made by the
// class's `__new__` (which also enters it in the library's live-reference
// tracking) and given the attributes that `__init__` gives it; otherwise the
// class is called.
class ChildSelectors {
  public:
    explicit ChildSelectors(nb::handle node) {
        static const Name namespaces_name{"namespaces"}, css2xpath_name{"_css2xpath"};
        if (page_translation_is_own()) {
            // The library's translation of the query is the same every time.
            static constinit const LazyObject expr;
            expr_ = nb::borrow(expr.get([&] { return node.attr(css2xpath_name)(kChildQuery); }));
        } else {
            expr_ = node.attr(css2xpath_name)(kChildQuery);
        }
        namespaces_ = node.attr(namespaces_name);
        direct_ = built_as_the_library_builds();
    }

    // The selectors that `node.xpath(expr)` gives the elements it finds.
    ChildSelectors(nb::handle node, nb::handle expr) {
        static const Name namespaces_name{"namespaces"};
        expr_ = nb::borrow(expr);
        namespaces_ = node.attr(namespaces_name);
        direct_ = built_as_the_library_builds();
    }

    nb::object make(nb::handle child_root) {
        static const Name new_name{"__new__"}, response{"response"}, root{"root"}, type{"type"},
            namespaces{"namespaces"}, expr{"_expr"}, huge_tree{"_huge_tree"}, text{"_text"},
            default_namespaces{"_default_namespaces"};
        nb::handle cls = page_selector_class();
        if (!direct_) {
            nb::dict kw;
            kw["root"] = child_root;
            kw["_expr"] = expr_;
            kw["namespaces"] = namespaces_;
            kw["type"] = "html";
            return call_kw(cls, kw);
        }
        nb::object selector = cls.attr(new_name)(cls);
        nb::dict own_namespaces = dict_copy(cls.attr(default_namespaces));
        own_namespaces.update(namespaces_);
        nb::setattr(selector, response, nb::none());
        nb::setattr(selector, root, child_root);
        nb::setattr(selector, type, nb::str("html"));
        nb::setattr(selector, namespaces, own_namespaces);
        nb::setattr(selector, expr, expr_);
        nb::setattr(selector, huge_tree, nb::bool_(true));
        nb::setattr(selector, text, nb::none());
        return selector;
    }

  private:
    static bool built_as_the_library_builds() {
        static const Name new_name{"__new__"}, init_name{"__init__"}, setattr_name{"__setattr__"},
            root_type_name{"_get_root_type"};
        static const LibraryFunction own_new{"scrapy", "object_ref.__new__"}, own_init{"scrapy", "Selector.__init__"},
            own_base_init{"parsel", "Selector.__init__"}, own_root_type{"parsel", "_get_root_type"};
        static constinit const LazyImport base{"parsel", "Selector"};
        // The built-in type's slot cannot be replaced, so it is told by identity.
        static constinit const LazyObject object_setattr_entry;
        const nb::handle object_setattr =
            object_setattr_entry.get([] { return nb::object(builtin("object").attr("__setattr__")); });
        static constinit const LazyImport parsel_module{"parsel.selector"};
        nb::handle cls = page_selector_class();
        return own_new.is_own(cls.attr(new_name)) && own_init.is_own(cls.attr(init_name)) &&
               own_base_init.is_own(base.attr(init_name)) && cls.attr(setattr_name).is(object_setattr) &&
               own_root_type.is_own(parsel_module.attr(root_type_name));
    }

    nb::object expr_, namespaces_;
    bool direct_ = false;
};

// The children of parse-tree elements in document order, as the children
// query gives them: each element's text, then each element child (comments
// and processing instructions are left out) and its tail. `next` gives a str
// (a text) or an element, and an invalid object after the last; `root` is
// the index of the element the last one came from. Each element is let go
// of once its children are being read.
class TreeChildren {
  public:
    TreeChildren() = default;
    explicit TreeChildren(nb::list roots) : roots_(std::move(roots)) {}

    nb::object next() {
        static const Name text_name{"text"}, tail_name{"tail"}, tag_name{"tag"};
        for (;;) {
            if (pending_.is_valid()) return std::move(pending_);
            if (!children_.is_valid()) {
                if (index_ >= roots_.size()) return nb::object();
                nb::object root = roots_[index_];
                roots_[index_++] = nb::none();
                nb::object text = root.attr(text_name);
                if (!text.is_none()) pending_ = std::move(text);
                children_ = nb::iter(root);
                continue;
            }
            nb::object child = nb::borrow(*children_);
            if (!child.is_valid()) {
                children_ = nb::iterator();
                continue;
            }
            ++children_;
            nb::object tail = child.attr(tail_name);
            if (!tail.is_none()) pending_ = std::move(tail);
            if (is_str(child.attr(tag_name))) return child;
        }
    }

    size_t root() const { return index_ - 1; }

  private:
    nb::list roots_;
    size_t index_ = 0;
    nb::object pending_;     // a text to give before the next child
    nb::iterator children_;  // the tree's iterator over the element's children
};

}  // namespace detail

// `node.attrib.get(name)`: read from the parse tree for a selector of the
// page's own class over an element of the tree (its `attrib` the library's
// own, which copies the element's attributes), else asked of the node.
inline nb::object node_attribute(nb::handle node, const char *name) {
    static constinit const LazyImport element_type{"lxml.etree", "_Element"};
    static const Name root_name{"root"}, attrib_name{"attrib"}, get_name{"get"};
    if (Py_TYPE(node.ptr()) == reinterpret_cast<PyTypeObject *>(detail::page_selector_class().ptr()) &&
        detail::page_attrib_is_own()) {
        nb::object root = node.attr(root_name);
        if (is_instance(root, element_type)) return root.attr(get_name)(name);
    }
    return nb::object(node.attr(attrib_name)).attr(get_name)(name);
}

// Whether a page node goes to a base handler whole: none, a str, a text
// node, a node that `removed(tag, class)` takes for a removed component, an
// element whose tag is one of `base_tags`, or a node whose tag or class
// cannot be read (an ordinary error).
template <size_t N, class Removed>
bool is_base_node(nb::handle node, const char *const (&base_tags)[N], Removed &&removed) {
    static const Name root_name{"root"};
    if (node.is_none() || is_str(node)) return true;
    try {
        nb::object tag = node_name(node);
        // A text node has no attributes: reading them would fail, which makes
        // it a base element.
        if (tag.is_none()) {
            nb::object root = attr_if_present(node, root_name.ptr());
            if (root.is_valid() && is_str(root)) return true;
        }
        nb::object class_ = node_attribute(node, "class");
        if (removed(tag, class_)) return true;
        for (const char *base : base_tags)
            if (str_equals(tag, base)) return true;
        return false;
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return true;
    }
}

// The children of a page node in document order, as
// `node.css(":scope::text, :scope > *")` gives them: its text nodes and
// element children. For a selector of the page's own class (its queries the
// library's own) over an element of the page's parse tree, the children are
// read from the tree directly and each gets the selector the query would
// give it (same class, expression, namespaces and type); anything else asks
// the selector.
inline nb::list child_nodes(nb::handle node) {
    static const Name css_name{"css"};
    if (nb::object root = detail::tree_element(node); root.is_valid()) {
        detail::ChildSelectors selectors(node);
        nb::list roots, out;
        roots.append(root);
        detail::TreeChildren children(std::move(roots));
        for (nb::object child = children.next(); child.is_valid(); child = children.next())
            out.append(selectors.make(child));
        return out;
    }
    return to_list(node.attr(css_name)(detail::kChildQuery));
}

// The children of a page node as `child_nodes` gives them, one at a time.
// Read from the parse tree, each child's selector is made only when the child
// is asked for (a wide tag never holds all its children's selectors at once),
// and a text child can be asked for as its text alone; otherwise the list of
// `child_nodes` is taken up front and each child let go of once given. A
// selection of the page's own list class (its query the library's own) whose
// selectors can all be read so is read selector after selector, as its query
// joins theirs.
class ChildCursor {
  public:
    ChildCursor() = default;

    explicit ChildCursor(nb::handle node) {
        if (nb::object root = detail::tree_element(node); root.is_valid()) {
            nb::list roots;
            roots.append(root);
            sources_.append(node);
            tree_ = detail::TreeChildren(std::move(roots));
            return;
        }
        if (detail::is_page_list_with_own_query(node)) {
            nb::list members = to_list(node), roots;
            for (nb::handle member : members) {
                nb::object root = detail::tree_element(member);
                if (!root.is_valid()) break;
                roots.append(root);
            }
            if (roots.size() == members.size()) {
                sources_ = members;
                tree_ = detail::TreeChildren(std::move(roots));
                return;
            }
        }
        list_ = child_nodes(node);
    }

    // The next child, or an invalid object after the last one. With
    // `text_as_str`, a text child read from the tree comes as its text (a
    // str) in place of its selector, while the selector's `get` would answer
    // with that text (the library's own), and `gave_text` tells so.
    nb::object next(bool text_as_str) {
        gave_text_ = false;
        if (sources_.size() == 0) {
            if (index_ >= list_.size()) return nb::object();
            nb::object child = list_[index_];
            list_[index_++] = nb::none();
            return child;
        }
        nb::object child = tree_.next();
        if (!child.is_valid()) return child;
        if (!selectors_ || selected_ != tree_.root()) {
            // The first child of the next selector of the selection.
            selected_ = tree_.root();
            selectors_.emplace(sources_[selected_]);
            sources_[selected_] = nb::none();
        }
        if (PyUnicode_Check(child.ptr())) {
            gave_text_ = text_as_str && detail::page_get_is_own();
            if (gave_text_) return child;
        }
        return selectors_->make(child);
    }

    bool gave_text() const { return gave_text_; }

  private:
    nb::list sources_;           // the selectors whose children are read from the tree
    detail::TreeChildren tree_;  // their elements' children
    nb::list list_;              // or the children, taken up front
    size_t index_ = 0;
    std::optional<detail::ChildSelectors> selectors_;
    size_t selected_ = 0;  // the source of `selectors_`
    bool gave_text_ = false;
};

// The HTML parser under the page selectors (libxml2, as lxml runs it with
// its huge-tree option) stops at elements nested this deep and leaves out the
// rest of the page without an error of its own.
inline constexpr size_t kParserDepthLimit = 2048;

// The depth of a page node's element in its page (`html` is 1), of the first
// node of a selection; 0 when it is no element of a parsed page.
inline size_t element_depth(nb::handle node) {
    static constinit const LazyImport selector_type{"parsel", "Selector"};
    static constinit const LazyImport element_type{"lxml.etree", "_Element"};
    static const Name root_name{"root"}, ancestors_name{"iterancestors"};
    nb::object selector = nb::borrow(node);
    if (!is_instance(selector, selector_type)) {
        if (!nb::isinstance<nb::list>(selector) || nb::len(selector) == 0) return 0;
        selector = item(selector, 0);
        if (!is_instance(selector, selector_type)) return 0;
    }
    nb::object root = selector.attr(root_name);
    if (!is_instance(root, element_type)) return 0;
    size_t depth = 1;
    for (nb::handle ancestor : root.attr(ancestors_name)()) {
        (void)ancestor;
        ++depth;
    }
    return depth;
}

// Raises the RecursionError of a walk that met elements at the parser's
// depth limit (`deepest`, from `element_depth`): the page has lost its
// deeper content, which no walk can give back.
inline void check_parser_depth(size_t deepest) {
    if (deepest >= kParserDepthLimit)
        raise(PyExc_RecursionError,
              cat("maximum recursion depth exceeded while loading an HTML page: its elements nest ",
                  std::to_string(kParserDepthLimit),
                  " deep, where the HTML parser stops and leaves out the rest of the page"));
}

}  // namespace vt::loader::html
