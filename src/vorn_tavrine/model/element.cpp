// `Element`: text, structure and metadata, with its conversions to element
// mappings and to platform chunks.
#include "vorn_tavrine/model/element.hpp"

#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::model {
namespace {

constexpr const char *kModule = "vorn_tavrine.model.element";
const vt::ModuleHandle this_module{kModule};

// The element module, kept from its initialiser on; its names are still read
// from it at every call, so a patched name takes effect.
PyObject *element_module = nullptr;

nb::handle module() {
    if (!element_module) this_module.get();
    return element_module;
}

nb::object require_item(nb::handle mapping, const char *key) {
    PyObject *v = PyObject_GetItem(mapping.ptr(), nb::str(key).ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

nb::dict element_to_dict(nb::handle element) {
    nb::dict out;
    out["text"] = element.attr("text");
    out["structure"] = element.attr("structure");
    out["metadata"] = element.attr("metadata").attr("model_dump")();
    return out;
}

nb::object to_chunk(nb::handle self) {
    nb::object metadata = self.attr("metadata");
    nb::object dumped = metadata.attr("model_dump")();
    dumped[structure::STRUCTURE_METADATA_KEY] = self.attr("structure");
    nb::object chunk_id = nb::getattr(metadata, "chunk_id", nb::none());
    if (!truthy(chunk_id)) raise(PyExc_AttributeError, "Missing required metadata field: 'chunk_id'");
    return module().attr("Chunk")(nb::arg("id") = chunk_id, nb::arg("content") = self.attr("text"),
                                  nb::arg("metadata") = dumped);
}

nb::object from_chunk_impl(nb::handle cls, nb::handle chunk) {
    nb::object copy = nb::steal(PyDict_New());
    if (PyDict_Update(copy.ptr(), chunk.attr("metadata").ptr()) < 0) throw nb::python_error();
    nb::str key(structure::STRUCTURE_METADATA_KEY);
    nb::object structure_value;
    if (PyDict_Contains(copy.ptr(), key.ptr())) {
        structure_value = copy[key];
        PyDict_DelItem(copy.ptr(), key.ptr());
    } else {
        structure_value = nb::str(structure::UNCATEGORIZED_TEXT);
    }
    return build_element(cls, chunk.attr("content"), structure_value, copy);
}

nb::object from_dict_impl(nb::handle cls, nb::handle metadata_cls, nb::handle mapping) {
    nb::object text = require_item(mapping, "text");
    nb::object structure_value = has_key(mapping, "structure") ? require_item(mapping, "structure")
                                                               : nb::str(structure::UNCATEGORIZED_TEXT);
    nb::object metadata = make_metadata(metadata_cls, require_item(mapping, "metadata"));
    return build_element(cls, text, structure_value, metadata);
}

}  // namespace

nb::object build_element(nb::handle cls, nb::handle text, nb::handle structure, nb::handle metadata) {
    static PyObject *const keys[3] = {intern("text"), intern("structure"), intern("metadata")};
    nb::dict kw;
    if (PyDict_SetItem(kw.ptr(), keys[0], text.ptr()) < 0 || PyDict_SetItem(kw.ptr(), keys[1], structure.ptr()) < 0 ||
        PyDict_SetItem(kw.ptr(), keys[2], metadata.ptr()) < 0)
        throw nb::python_error();
    return call_kw(cls, kw);
}

nb::object element_class() { return module().attr("Element"); }

nb::object make_element(nb::handle text, nb::handle structure, nb::handle metadata) {
    return build_element(element_class(), text, structure, metadata);
}

nb::list to_list_dict(nb::handle elements) {
    nb::list out;
    for (nb::handle e : elements) out.append(element_to_dict(e));
    return out;
}

nb::object from_dict(nb::handle mapping) {
    nb::handle mod = module();
    return from_dict_impl(mod.attr("Element"), mod.attr("ElementMetadata"), mapping);
}

// The list conversions call the single conversion through the class (or, for
// `to_chunk`, the element), so an override or a patched method is the one used.
nb::list from_list_dict(nb::handle mappings) {
    nb::object convert = element_class().attr("from_dict");
    nb::list out;
    for (nb::handle m : mappings) out.append(convert(m));
    return out;
}

bool is_uncategorized(nb::handle element) {
    nb::object current = element.attr("structure");
    return PyUnicode_Check(current.ptr()) &&
           PyUnicode_CompareWithASCIIString(current.ptr(), structure::UNCATEGORIZED_TEXT) == 0;
}

nb::list without_blank_texts(nb::handle elements) {
    nb::list kept;
    for (nb::handle element : elements)
        if (!is_blank(element.attr("text"))) kept.append(element);
    return kept;
}

}  // namespace vt::model

namespace {

using namespace vt::model;
using namespace vt::model::structure;

void init(nb::module_ &m) {
    Py_XDECREF(element_module);
    element_module = nb::object(m).release().ptr();
    nb::object pydantic = vt::import("pydantic");
    m.attr("BaseModel") = pydantic.attr("BaseModel");
    m.attr("Chunk") = vt::import_attr("vorn_core.schema", "Chunk");
    nb::object metadata_cls = vt::import_attr("vorn_tavrine.model.element_metadata", "ElementMetadata");
    m.attr("ElementMetadata") = metadata_cls;

    m.attr("PAGE") = PAGE;
    m.attr("HEADER") = HEADER;
    m.attr("TITLE") = TITLE;
    m.attr("HEADING") = nb::make_tuple(HEADING[0], HEADING[1], HEADING[2], HEADING[3], HEADING[4], HEADING[5], HEADING[6]);
    m.attr("MAX_HEADING_LEVEL") = MAX_HEADING_LEVEL;
    m.attr("PARAGRAPH") = PARAGRAPH;
    m.attr("FOOTER") = FOOTER;
    m.attr("FOOTNOTE") = FOOTNOTE;
    m.attr("TABLE") = TABLE;
    m.attr("IMAGE") = IMAGE;
    m.attr("AUDIO") = AUDIO;
    m.attr("VIDEO") = VIDEO;
    m.attr("UNCATEGORIZED_TEXT") = UNCATEGORIZED_TEXT;
    m.attr("STRUCTURE_METADATA_KEY") = STRUCTURE_METADATA_KEY;

    nb::handle str_type(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    vt::ClassBuilder(m, "Element")
        .base(pydantic.attr("BaseModel"))
        .doc("A piece of document text with its structure name and metadata.")
        .methods_after_creation()
        .field("text", str_type)
        .field("structure", str_type, nb::str(UNCATEGORIZED_TEXT))
        .field("metadata", metadata_cls)
        .def_static("to_list_dict", [](nb::handle elements) { return to_list_dict(elements); },
                    nb::arg("elements"))
        .def_static("from_dict", [](nb::handle element) { return from_dict(element); }, nb::arg("element"))
        .def_static("from_list_dict", [](nb::handle elements) { return from_list_dict(elements); },
                    nb::arg("elements"))
        .def("to_chunk", [](nb::handle self) { return to_chunk(self); })
        .def_static("from_chunk", [](nb::handle chunk) { return from_chunk_impl(element_class(), chunk); },
                    nb::arg("chunk"))
        .def_static(
            "to_list_chunk",
            [](nb::handle elements) {
                nb::list out;
                for (nb::handle e : elements) out.append(e.attr("to_chunk")());
                return out;
            },
            nb::arg("elements"))
        .def_static(
            "from_list_chunk",
            [](nb::handle chunks) {
                nb::object convert = element_class().attr("from_chunk");
                nb::list out;
                for (nb::handle c : chunks) out.append(convert(c));
                return out;
            },
            nb::arg("chunks"))
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.model.element", init);
