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

}  // namespace vt::loader::html
