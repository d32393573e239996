// Helpers shared by the HTML loading code: printing a line the way `print`
// does, and the tag name of a page node.
#pragma once
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "core/names.hpp"
#include "core/py.hpp"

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
inline nb::object node_name(nb::handle node) {
    static const nb::handle selector_type = import_attr("parsel", "Selector").release();
    static const nb::handle element_type = import_attr("lxml.etree", "_Element").release();
    static const Name root_name{"root"}, tag_name{"tag"}, xpath_name{"xpath"}, get_name{"get"};
    if (is_instance(node, selector_type)) {
        nb::object root = node.attr(root_name);
        if (is_str(root)) return nb::none();
        if (is_instance(root, element_type)) {
            nb::object tag = root.attr(tag_name);
            // A namespaced tag ("{uri}name") is left to the selector.
            if (is_str(tag) && !utf8_starts_with_brace(tag)) return tag;
        }
    }
    return node.attr(xpath_name)("name()").attr(get_name)();
}

// The HTML parser under the page selectors (libxml2, as lxml runs it with
// its huge-tree option) stops at elements nested this deep and leaves out the
// rest of the page without an error of its own.
inline constexpr size_t kParserDepthLimit = 2048;

// The depth of a page node's element in its page (`html` is 1), of the first
// node of a selection; 0 when it is no element of a parsed page.
inline size_t element_depth(nb::handle node) {
    static const nb::handle selector_type = import_attr("parsel", "Selector").release();
    static const nb::handle element_type = import_attr("lxml.etree", "_Element").release();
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
