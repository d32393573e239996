// `Element`: text, structure and metadata, with its conversions to element
// mappings and to platform chunks.
#include "vorn_tavrine/model/element.hpp"

#include <optional>

#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::model {
namespace {

constexpr const char *kModule = "vorn_tavrine.model.element";
// The element module; its names are read from it at every call, so a
// patched name takes effect.
const ModuleHandle this_module{kModule};

namespace names {
const Name text{"text"}, structure{"structure"}, metadata{"metadata"}, Element{"Element"},
    ElementMetadata{"ElementMetadata"}, from_dict{"from_dict"}, model_dump{"model_dump"},
    validator{"__pydantic_validator__"}, serializer{"__pydantic_serializer__"}, validate_python{"validate_python"},
    to_python{"to_python"}, to_list_dict{"to_list_dict"};
}  // namespace names

// The classes and functions as built, to tell them from a host's replacement:
// the record fast paths below run only while the module's names are these.
struct Originals {
    // `to_list_dict` is the function `Element.to_list_dict` gives; the class's
    // own entry for it (its static-method wrapper) is `to_list_dict_entry`.
    PyObject *element = nullptr, *metadata = nullptr, *from_dict = nullptr, *to_list_dict = nullptr,
             *to_list_dict_entry = nullptr, *element_dump = nullptr, *metadata_dump = nullptr;
};
Originals originals;

PyObject *type_attr(PyObject *cls, const Name &name) {
    PyObject *v = _PyType_Lookup(reinterpret_cast<PyTypeObject *>(cls), name.ptr());
    return v;  // borrowed, may be null
}

// The module's Element and ElementMetadata are the built ones, and neither
// class's `model_dump` was replaced on it: the pydantic-core validator and
// serializer then do exactly what the field-by-field conversion does.
bool records_as_built(nb::handle mod) {
    nb::object element = mod.attr(names::Element), metadata = mod.attr(names::ElementMetadata);
    return element.ptr() == originals.element && metadata.ptr() == originals.metadata &&
           type_attr(originals.element, names::model_dump) == originals.element_dump &&
           type_attr(originals.metadata, names::model_dump) == originals.metadata_dump;
}

// An element mapping that the model's validator reads the way `from_dict`
// does: a dict with str keys, a text, a structure and a metadata dict.
bool plain_element_mapping(PyObject *mapping) {
    if (!PyDict_CheckExact(mapping)) return false;
    PyObject *metadata = PyDict_GetItemWithError(mapping, names::metadata.ptr());
    if (!metadata || !PyDict_CheckExact(metadata)) return false;
    if (!PyDict_GetItemWithError(mapping, names::text.ptr()) ||
        !PyDict_GetItemWithError(mapping, names::structure.ptr()))
        return false;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(metadata, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    return !PyErr_Occurred();
}

// The element the model's validator makes of a plain element mapping whose
// text, structure and three declared metadata fields are exact str, made here
// directly: the declared fields in their order, every other metadata key
// among the extra keys in its order (the values shared, as the validator
// shares them) and every given key set. Nothing for any other mapping.
std::optional<nb::object> plain_element(nb::handle mapping) {
    static const Name source{"source"}, source_type{"source_type"}, loaded_datetime{"loaded_datetime"};
    static const Name *const declared[] = {&source, &source_type, &loaded_datetime};
    nb::handle text = dict_value(mapping, names::text), structure = dict_value(mapping, names::structure);
    nb::handle metadata = dict_value(mapping, names::metadata);
    if (!is_exact_str(text) || !is_exact_str(structure) || !is_exact_dict(metadata)) return std::nullopt;
    nb::dict fields;
    for (const Name *field : declared) {
        nb::handle value = dict_value(metadata, *field);
        if (!value.is_valid() || !is_exact_str(value)) return std::nullopt;
        set_item(fields, *field, value);
    }
    nb::dict extra = dict_copy(metadata);
    for (const Name *field : declared) del_item(extra, *field);
    nb::object record = record::new_record(originals.metadata, fields, extra, set_copy(metadata));
    nb::dict element_fields;
    set_item(element_fields, names::text, text);
    set_item(element_fields, names::structure, structure);
    set_item(element_fields, names::metadata, record);
    nb::set element_set;
    element_set.add(names::text.handle());
    element_set.add(names::structure.handle());
    element_set.add(names::metadata.handle());
    return record::new_record(originals.element, element_fields, nb::none(), element_set);
}

nb::object require_item(nb::handle mapping, const char *key) { return subscript(mapping, nb::str(key)); }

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
    return this_module.get().attr("Chunk")(nb::arg("id") = chunk_id, nb::arg("content") = self.attr("text"),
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
    nb::object structure_value =
        has_key(mapping, "structure") ? require_item(mapping, "structure") : nb::str(structure::UNCATEGORIZED_TEXT);
    nb::object metadata = make_metadata(metadata_cls, require_item(mapping, "metadata"));
    return build_element(cls, text, structure_value, metadata);
}

}  // namespace

nb::dict element_mapping(nb::handle text, nb::handle structure, nb::handle metadata) {
    nb::dict mapping;
    set_item(mapping, names::text, text);
    set_item(mapping, names::structure, structure);
    set_item(mapping, names::metadata, metadata);
    return mapping;
}

nb::object build_element(nb::handle cls, nb::handle text, nb::handle structure, nb::handle metadata) {
    return call_kw(cls, element_mapping(text, structure, metadata));
}

nb::object element_class() { return this_module.get().attr("Element"); }

namespace {

const Name new_name{"__new__"}, init_name{"__init__"}, call_name{"__call__"};

// A record class of the built ones whose construction is still pydantic's own:
// the class's `__new__` and `__init__` and its metaclass's call.
bool constructs_as_built(PyObject *c) {
    static constinit const LazyObject own_init_entry;
    PyObject *const own_init =
        own_init_entry.get([] { return nb::borrow(type_attr(import_attr("pydantic", "BaseModel").ptr(), init_name)); })
            .ptr();
    static PyObject *const own_new = type_attr(reinterpret_cast<PyObject *>(&PyBaseObject_Type), new_name);
    static PyObject *const own_call = type_attr(reinterpret_cast<PyObject *>(&PyType_Type), call_name);
    return (c == originals.element || c == originals.metadata) && type_attr(c, init_name) == own_init &&
           type_attr(c, new_name) == own_new &&
           type_attr(reinterpret_cast<PyObject *>(Py_TYPE(c)), call_name) == own_call;
}

}  // namespace

bool records_dump_as_given(nb::handle element_cls, nb::handle metadata_cls) {
    return element_cls.ptr() == originals.element && metadata_cls.ptr() == originals.metadata &&
           constructs_as_built(originals.element) && constructs_as_built(originals.metadata) &&
           records_as_built(this_module.get());
}

nb::object construct_record(nb::handle cls, nb::handle fields) {
    static const Name self_instance{"self_instance"};
    PyObject *c = cls.ptr();
    bool direct = is_exact_dict(fields) && constructs_as_built(c);
    if (direct)
        for (auto [key, value] : nb::borrow<nb::dict>(fields)) {
            (void)value;
            if (!is_str(key)) {
                direct = false;
                break;
            }
        }
    if (!direct) return call_kw(cls, fields);
    nb::object instance = cls.attr(new_name)(cls);
    nb::dict kw;
    set_item(kw, self_instance, instance);
    call(cls.attr(names::validator).attr(names::validate_python), nb::make_tuple(fields), kw);
    return instance;
}

bool records_are_built(nb::handle cls) {
    if (cls.ptr() != originals.element || !records_as_built(this_module.get())) return false;
    return constructs_as_built(originals.element) && constructs_as_built(originals.metadata) &&
           type_attr(originals.element, names::to_list_dict) == originals.to_list_dict_entry;
}

nb::object dump_metadata(nb::handle metadata) {
    static const Name source{"source"}, source_type{"source_type"}, loaded_datetime{"loaded_datetime"},
        dict_name{"__dict__"};
    PyObject *cls = reinterpret_cast<PyObject *>(Py_TYPE(metadata.ptr()));
    bool direct = cls == originals.metadata && type_attr(cls, names::model_dump) == originals.metadata_dump;
    if (direct) {
        nb::object fields = metadata.attr(dict_name);
        direct = is_exact_dict(fields);
        for (const Name *key : {&source, &source_type, &loaded_datetime}) {
            if (!direct) break;
            nb::handle value = dict_value(fields, *key);
            direct = value.is_valid() && is_exact_str(value);
        }
    }
    if (!direct) return metadata.attr(names::model_dump)();
    return nb::handle(cls).attr(names::serializer).attr(names::to_python)(metadata);
}

// An element of the built class with a metadata record of the built class and
// str text and structure dumps through the model's serializer to the mapping
// `element_to_dict` writes; any other element is converted field by field.
nb::list to_list_dict(nb::handle elements) {
    nb::list out;
    nb::handle mod = this_module.get();
    if (!records_as_built(mod)) {
        for (nb::handle e : elements) out.append(element_to_dict(e));
        return out;
    }
    nb::object to_python = nb::handle(originals.element).attr(names::serializer).attr(names::to_python);
    CollectorPause pause;
    PyObject *element_type = originals.element, *metadata_type = originals.metadata;
    for (nb::handle e : elements) {
        bool plain = Py_TYPE(e.ptr()) == reinterpret_cast<PyTypeObject *>(element_type);
        if (plain) {
            nb::object metadata = e.attr(names::metadata);
            plain = Py_TYPE(metadata.ptr()) == reinterpret_cast<PyTypeObject *>(metadata_type) &&
                    PyUnicode_CheckExact(e.attr(names::text).ptr()) &&
                    PyUnicode_CheckExact(e.attr(names::structure).ptr());
        }
        PyObject *dumped = plain ? PyObject_CallOneArg(to_python.ptr(), e.ptr()) : nullptr;
        if (plain && !dumped) throw nb::python_error();
        if (dumped) {
            if (PyList_Append(out.ptr(), dumped) < 0) {
                Py_DECREF(dumped);
                throw nb::python_error();
            }
            Py_DECREF(dumped);
        } else {
            out.append(element_to_dict(e));
        }
    }
    return out;
}

bool is_own_to_list_dict(nb::handle convert) {
    return convert.ptr() == originals.to_list_dict && records_as_built(this_module.get());
}

nb::object from_dict(nb::handle mapping) {
    nb::handle mod = this_module.get();
    return from_dict_impl(mod.attr("Element"), mod.attr("ElementMetadata"), mapping);
}

// The list conversions call the single conversion through the class (or, for
// `to_chunk`, the element), so an override or a patched method is the one used.
// While `from_dict` and the record classes are the built ones, a plain
// element mapping is validated by the model's own validator in one step (the
// same record `from_dict` builds, with the same fields set), or, when its
// text and fields are exact str, made directly as that validator makes it.
nb::list from_list_dict(nb::handle mappings) {
    nb::object convert = element_class().attr(names::from_dict);
    nb::list out;
    nb::handle mod = this_module.get();
    nb::object validate;
    if (convert.ptr() == originals.from_dict && records_as_built(mod))
        validate = nb::handle(originals.element).attr(names::validator).attr(names::validate_python);
    std::optional<CollectorPause> pause;
    if (validate.is_valid()) pause.emplace();
    for (nb::handle m : mappings) {
        if (validate.is_valid() && plain_element_mapping(m.ptr())) {
            if (std::optional<nb::object> made = plain_element(m)) {
                out.append(*made);
                continue;
            }
            PyObject *element = PyObject_CallOneArg(validate.ptr(), m.ptr());
            if (!element) throw nb::python_error();
            if (PyList_Append(out.ptr(), element) < 0) {
                Py_DECREF(element);
                throw nb::python_error();
            }
            Py_DECREF(element);
            continue;
        }
        if (PyErr_Occurred()) throw nb::python_error();
        out.append(convert(m));
    }
    return out;
}

bool is_uncategorized(nb::handle element) {
    nb::object current = element.attr("structure");
    return str_equals(current, structure::UNCATEGORIZED_TEXT);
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
    nb::object pydantic = vt::import("pydantic");
    m.attr("BaseModel") = pydantic.attr("BaseModel");
    m.attr("Chunk") = vt::import_attr("vorn_core.schema", "Chunk");
    nb::object metadata_cls = vt::import_attr("vorn_tavrine.model.element_metadata", "ElementMetadata");
    m.attr("ElementMetadata") = metadata_cls;

    m.attr("PAGE") = PAGE;
    m.attr("HEADER") = HEADER;
    m.attr("TITLE") = TITLE;
    m.attr("HEADING") =
        nb::make_tuple(HEADING[0], HEADING[1], HEADING[2], HEADING[3], HEADING[4], HEADING[5], HEADING[6]);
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
        .def_static(
            "to_list_dict", [](nb::handle elements) { return to_list_dict(elements); },
            nb::sig("def to_list_dict(elements: list[Element]) -> list[dict[str, typing.Any]]"),
            "The element mappings of the elements, in order: \"text\", \"structure\" and the metadata dump under\n"
            "\"metadata\".",
            nb::arg("elements"))
        .def_static(
            "from_dict", [](nb::handle element) { return from_dict(element); },
            nb::sig("def from_dict(element: dict[str, typing.Any]) -> Element"),
            "The Element of one mapping: \"text\" and \"metadata\" are required, \"structure\" defaults to\n"
            "\"uncategorized\"; other keys are ignored.",
            // None is looked up like any other item, so a null in an element list fails as a number there does.
            nb::arg("element").none())
        .def_static(
            "from_list_dict", [](nb::handle elements) { return from_list_dict(elements); },
            nb::sig("def from_list_dict(elements: list[dict[str, typing.Any]]) -> list[Element]"),
            "`from_dict` of each mapping, in order.", nb::arg("elements"))
        .def(
            "to_chunk", [](nb::handle self) { return to_chunk(self); },
            nb::sig("def to_chunk(self) -> vorn_core.schema.chunk.Chunk"),
            "The platform Chunk of the element: the text as content, the metadata dump with \"structure\" as\n"
            "metadata, and the metadata's `chunk_id` as id (an AttributeError when it has none).")
        .def_static(
            "from_chunk", [](nb::handle chunk) { return from_chunk_impl(element_class(), chunk); },
            nb::sig("def from_chunk(chunk: vorn_core.schema.chunk.Chunk) -> Element"),
            "The Element of a platform Chunk (the reverse of `to_chunk`).", nb::arg("chunk"))
        .def_static(
            "to_list_chunk",
            [](nb::handle elements) {
                nb::list out;
                for (nb::handle e : elements) out.append(e.attr("to_chunk")());
                return out;
            },
            nb::sig("def to_list_chunk(elements: list[Element]) -> list[vorn_core.schema.chunk.Chunk]"),
            "`to_chunk` of each element, in order.", nb::arg("elements"))
        .def_static(
            "from_list_chunk",
            [](nb::handle chunks) {
                nb::object convert = element_class().attr("from_chunk");
                nb::list out;
                for (nb::handle c : chunks) out.append(convert(c));
                return out;
            },
            nb::sig("def from_list_chunk(chunks: list[vorn_core.schema.chunk.Chunk]) -> list[Element]"),
            "`from_chunk` of each chunk, in order.", nb::arg("chunks"))
        .build();

    // Held for the life of the process, so a replaced class's address is never reused.
    nb::object element = m.attr("Element");
    originals.element = element.inc_ref().ptr();
    originals.metadata = metadata_cls.inc_ref().ptr();
    originals.from_dict = element.attr("from_dict").inc_ref().ptr();
    originals.to_list_dict = element.attr(names::to_list_dict).inc_ref().ptr();
    originals.element_dump = type_attr(originals.element, names::model_dump);
    originals.metadata_dump = type_attr(originals.metadata, names::model_dump);
    originals.to_list_dict_entry = type_attr(originals.element, names::to_list_dict);
}

}  // namespace

VT_MODULE("vorn_tavrine.model.element", init);
