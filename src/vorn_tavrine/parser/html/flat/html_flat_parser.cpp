// `HTMLFlatParser`: names the structure of each element of the flat HTML
// loader from its tag path (metadata "html_tags", outermost tag first): the
// element's own media tag first, then the outermost tag of the path that
// names a structure, else "paragraph". The mappings are changed in place.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/parser/base_parser.hpp"

namespace vt::parser::html::flat {
namespace {

// Labels loader mappings directly, without converting them to element objects. For each one
// `parse` writes a default structure, then replaces it when the tag path offers something more
// specific. The tag lookup and the default name are read from the module, so `init` has to bind
// them before the first call.
constexpr const char *kModule = "vorn_tavrine.parser.html.flat.html_flat_parser";
const ModuleHandle this_module{kModule};

namespace names {
const Name metadata{"metadata"}, html_tags{"html_tags"}, structure{"structure"}, get{"get"},
    get_structure{"get_structure"};
}  // namespace names

bool is_media_tag(nb::handle tag) {
    for (const char *media : {"img", "svg", "video", "audio"})
        if (str_equals(tag, media)) return true;
    return false;
}

nb::object parse(nb::handle, nb::handle loaded_elements, nb::kwargs) {
    nb::object paragraph = this_module.attr("PARAGRAPH");
    nb::object get_structure = this_module.attr("Structure").attr(names::get_structure);
    nb::object empty = nb::list();
    for (nb::handle element : loaded_elements) {
        // Written first so that an empty path, or one where no tag names a structure, needs no
        // further handling. Any structure the mapping already had is overwritten.
        set_item(element, names::structure, paragraph);
        nb::object metadata = subscript(element, names::metadata);
        // The shared empty list stands in for a missing key only; a stored None is returned as is
        // and fails at the length call.
        nb::object tags = metadata.attr(names::get)(names::html_tags.handle(), empty);
        Py_ssize_t count = PyObject_Length(tags.ptr());
        if (count < 0) throw nb::python_error();
        if (count == 0) continue;
        nb::object own = item(tags, count - 1);
        // Checked before the outermost-first search, where an enclosing tag that names a structure
        // would win: for ["table", "img"], count is 2 and item 1, "img", decides.
        if (is_media_tag(own)) {
            set_item(element, names::structure, get_structure(own));
            continue;
        }
        // Stops at the first hit: in ["ul", "li", "p"], "p" is not consulted if "ul" already names
        // a structure.
        for (nb::handle tag : tags) {
            nb::object name = get_structure(tag);
            if (!name.is_none() && truthy(name)) {
                set_item(element, names::structure, name);
                break;
            }
        }
    }
    return nb::borrow(loaded_elements);
}

void init(nb::module_ &m) {
    nb::object base = base_parser_class();
    m.attr("BaseParser") = base;
    bind_names(m, "vorn_tavrine.utils.html_constants", {"Structure", "ItemDataKeys", "HTMLTags"});
    m.attr("PARAGRAPH") = "paragraph";
    ClassBuilder(m, "HTMLFlatParser")
        .base(base)
        .doc("Gives each element of the flat HTML loader the structure its tag path names.")
        .def("parse", &parse,
             nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) "
                     "-> list[dict[str, typing.Any]]"),
             nb::arg("loaded_elements").none(), nb::arg("kwargs"),
             "Sets \"structure\" in every element mapping from its metadata \"html_tags\" and returns the same "
             "list.\n\nNo options are read.")
        .build();
}

}  // namespace
}  // namespace vt::parser::html::flat

VT_MODULE(vt::parser::html::flat::kModule, vt::parser::html::flat::init);
