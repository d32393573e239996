// `HTMLNestedLoader`: a web page as a nested tag tree, the list of the
// body's top-level nodes with the page metadata on the first.
#include <optional>

#include "core/extras.hpp"
#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/html/html_base_loader.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::loader::html::nested {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.html.nested.html_nested_loader";

const ModuleHandle this_module{kModule};

namespace names {
const Name HtmlResponse{"HtmlResponse"}, RemovedComponents{"RemovedComponents"}, extract_html_head{"extract_html_head"},
    model_dump{"model_dump"}, get_element_content{"get_element_content"}, css{"css"},
    HtmlLoadException{"HtmlLoadException"}, __init__{"__init__"}, HTMLNestedLoader{"HTMLNestedLoader"},
    _load_from_html_string_to_nested{"_load_from_html_string_to_nested"}, _cached_selector{"_cached_selector"};
}  // namespace names

nb::list load_nested(nb::handle url, nb::handle html_content, nb::handle removed_components,
                     nb::handle element_metadata) {
    nb::handle m = this_module.get();
    try {
        nb::dict kw;
        kw["url"] = url;
        kw["body"] = html_content;
        kw["encoding"] = "utf-8";
        nb::object response = call_kw(m.attr(names::HtmlResponse), kw);
        nb::object components = (removed_components.is_none() || !truthy(removed_components))
                                    ? nb::object(m.attr(names::RemovedComponents)())
                                    : nb::borrow(removed_components);
        nb::object metadata = m.attr(names::extract_html_head)(response, element_metadata).attr(names::model_dump)();
        nb::object body = response.attr(names::css)("body");
        // The response and the page selector it caches refer to each other,
        // so the page's bytes and text would stay until the next collection,
        // which the walk holds off. The walk needs only the body's selectors
        // (they hold the parse tree): the response goes now.
        static constinit const LazyImport text_response{"scrapy.http", "TextResponse"};
        if (is_instance(response, text_response)) nb::setattr(response, names::_cached_selector, nb::none());
        response = nb::object();
        // The tree's nodes are mappings and lists, never cycles: collections
        // would only rescan them.
        std::optional<model::CollectorPause> pause;
        pause.emplace();
        nb::object body_element = m.attr(names::get_element_content)(body, components);
        pause.reset();
        // An empty body, or a page without one, has no nodes and so nothing
        // to carry the page metadata: it loads as an empty tree.
        if (nb::len(body_element) == 0) return nb::list();
        nb::object content = item(body_element, 0)["content"];
        if (nb::len(content) == 0) return nb::list();
        item(content, 0)["metadata"] = metadata;
        return nb::borrow<nb::list>(content);
    } catch (nb::python_error &e) {
        // A page the parser cut short (its elements nest too deep) is the
        // walk's RecursionError, not a load failure of its own.
        if (!is_ordinary_error(e) || e.matches(PyExc_RecursionError)) throw;
        raise_from(m.attr(names::HtmlLoadException), cat("Failed to get info from response: ", error_text(e)), e);
    }
}

void base_init(nb::handle self) {
    nb::handle m = this_module.get();
    m.attr("HTMLBaseLoader")
        .attr(names::__init__)(self, m.attr(names::HTMLNestedLoader).attr(names::_load_from_html_string_to_nested));
}

void init(nb::module_ &m) {
    nb::object base = vt::loader::html::html_base_loader_class();
    m.attr("HTMLBaseLoader") = base;
    vt::bind_names_lazily(m, "scrapy.http", {"HtmlResponse"});
    vt::bind_names(m, "vorn_tavrine.loader.html.exception", {"HtmlLoadException"});
    vt::bind_names(m, "vorn_tavrine.loader.html.utils.removed_components", {"RemovedComponents"});
    vt::bind_names(m, vt::loader::html::utils::kHtmlUtilsModule, {"extract_html_head"});
    vt::bind_names(m, "vorn_tavrine.loader.html.nested.html_nested_base_handler", {"get_element_content"});
    vt::bind_names(m, "vorn_tavrine.loader.html.nested.dictionary_utils", {"DictionaryUtils"});
    vt::bind_names(m, "vorn_tavrine.utils.html_constants", {"MetaDataKeys"});

    nb::object load_page = nb::cpp_function(
        &load_nested, nb::arg("url"), nb::arg("html_content"), nb::arg("removed_components").none() = nb::none(),
        nb::arg("element_metadata").none() = nb::none(), nb::name("_load_from_html_string_to_nested"),
        "The page's body as a list of tree nodes, the first carrying the page metadata.");
    vt::ClassBuilder(m, "HTMLNestedLoader")
        .base(base)
        .doc(
            "Loads a web page into a nested tag tree: the body's top-level nodes, each element's children under "
            "\"content\", the page metadata on the first node.")
        .def(
            "__init__", [](nb::handle self) { base_init(self); }, nb::sig("def __init__(self) -> None"),
            "Builds the loader around the nested page walk.")
        .method("_load_from_html_string_to_nested", vt::static_method(load_page))
        .build();
}

}  // namespace
}  // namespace vt::loader::html::nested

VT_MODULE("vorn_tavrine.loader.html.nested.html_nested_loader", vt::loader::html::nested::init);
