// The page-head and downloaded-file functions, for C++ callers. Each goes
// through the module's function of the same name, looked up at call time.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::utils {

inline constexpr const char *kHtmlUtilsModule = "vorn_tavrine.loader.html.utils.html_utils";

// `is_html_content(content)`: the lower-cased text holds "<html" and "</html>".
bool html_content_test(nb::handle content);

// The parse tree of a page response whose queries reach the tree as the
// library's own (the root element of its selector), else an invalid object.
nb::object response_tree(nb::handle response);

// `resolve_relative_url(url, base_url)`.
nb::object resolve_url(nb::handle url, nb::handle base_url);

}  // namespace vt::loader::html::utils
