// `ElementMetadata`: an open pydantic record with three required text fields;
// every further key is kept, in the order first set, and dumped after them.
#include "vorn_tavrine/model/element_metadata.hpp"

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::model {

// Builds the pydantic metadata class when the module is initialised, and gives C++ code helpers to
// find it, call it and read it. Construction goes through the class passed in by the caller, so
// pydantic validates the fields there. Reading goes the other way, from a record's attributes into
// a new dict.
nb::object element_metadata_class() { return import_attr("vorn_tavrine.model.element_metadata", "ElementMetadata"); }

nb::object make_metadata(nb::handle cls, nb::handle mapping) {
    PyObject *kwargs = mapping.ptr();
    // Owns the converted dict, so the plain pointer in kwargs stays valid until the call below.
    nb::object owned;
    // A dict, subclasses included, goes on uncopied; another object with a keys attribute is first
    // copied into a dict, and a list, having none, raises TypeError.
    if (!PyDict_Check(kwargs)) {
        if (!PyObject_HasAttrString(kwargs, "keys"))
            raise(PyExc_TypeError, cat("metadata must be a mapping, not ", Py_TYPE(kwargs)->tp_name));
        owned = nb::steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyDict_Type), kwargs));
        if (!owned) throw nb::python_error();
        kwargs = owned.ptr();
    }
    return call_kw(cls, kwargs);
}

nb::dict base_metadata_fields(nb::handle metadata) {
    static const Name source{"source"}, source_type_key{"source_type"}, loaded_datetime{"loaded_datetime"};
    nb::dict fields;
    for (const Name *key : {&source, &source_type_key, &loaded_datetime}) set_item(fields, *key, metadata.attr(*key));
    return fields;
}

}  // namespace vt::model

namespace {

using namespace vt::model::source_type;

void init(nb::module_ &m) {
    // Must come before the class is built, which reads BaseModel and ConfigDict back from m.
    vt::bind_names(m, "pydantic", {"BaseModel", "ConfigDict"});

    m.attr("PDF") = PDF;
    m.attr("DOCX") = DOCX;
    m.attr("XLSX") = XLSX;
    m.attr("PPTX") = PPTX;
    m.attr("CSV") = CSV;
    m.attr("TXT") = TXT;
    m.attr("HTML") = HTML;
    m.attr("AUDIO") = AUDIO;
    m.attr("IMAGE") = IMAGE;
    m.attr("VIDEO") = VIDEO;
    m.attr("GOOGLE_DOCS") = GOOGLE_DOCS;
    m.attr("TRELLAN") = TRELLAN;
    m.attr("SORVIA") = SORVIA;

    nb::handle str_type(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    // Without extra set to "allow", pydantic would silently drop undeclared keys.
    vt::ClassBuilder(m, "ElementMetadata")
        .base(m.attr("BaseModel"))
        .doc("Element metadata: the source, its type and the load time, plus any further keys.")
        .attr("model_config", m.attr("ConfigDict")(nb::arg("extra") = "allow"))
        .field("source", str_type)
        .field("source_type", str_type)
        .field("loaded_datetime", str_type)
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.model.element_metadata", init);
