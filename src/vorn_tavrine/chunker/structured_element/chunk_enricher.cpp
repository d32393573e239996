// `enrich_chunk`, `enrich_pdf_chunk` and `enrich_audio_chunk`.
//
// The three are callables with a real signature and type hints
// (chunk: Element, elements: list[Element]) -> Element, so that they pass the
// chunker's enricher check exactly like a host function does.
#include "vorn_tavrine/chunker/structured_element/chunk_enricher.hpp"

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::chunker::structured_element {
namespace {

// Copies facts from the source elements of a chunk into the chunk's metadata, changing the chunk
// in place and returning it. `enrich_chunk` is the entry point: it gathers media for every source
// type, then picks the PDF or the audio step by `source_type`. It reaches those steps through the
// module's attributes, not by a direct C++ call. `init` therefore publishes all three as
// `_EnricherFunction` instances under the names that `enrich_chunk` looks up.
constexpr const char *kModule = "vorn_tavrine.chunker.structured_element.chunk_enricher";
const ModuleHandle this_module{kModule};

namespace keys {
const Name media{"media"}, coordinates{"coordinates"}, page_number{"page_number"}, start_time{"start_time"},
    end_time{"end_time"}, lang_id{"lang_id"}, text{"text"}, position{"position"}, transcripts{"transcripts"},
    pdf{model::source_type::PDF}, audio{model::source_type::AUDIO}, video{model::source_type::VIDEO};
}  // namespace keys

// Looked up on the module at every call, so that a patched enricher is used.
nb::object module_function(const char *name) { return this_module.attr(name); }

// Builds one dictionary per element that has both values, in element order, so three elements of
// which the second lacks a page number give two positions.
nb::object enrich_pdf_chunk(nb::handle chunk, nb::handle elements) {
    nb::list positions;
    for (nb::handle element : elements) {
        nb::object metadata = element.attr("metadata");
        nb::object coordinates = record::get(metadata, keys::coordinates);
        if (!coordinates.is_valid()) continue;
        nb::object page_number = record::get(metadata, keys::page_number);
        if (!page_number.is_valid()) continue;
        nb::dict position;
        position[keys::coordinates] = coordinates;
        position[keys::page_number] = page_number;
        positions.append(position);
    }
    // With nothing collected the key is not written, so the metadata stays as it was.
    if (nb::len(positions) > 0) record::set(chunk.attr("metadata"), keys::position, positions);
    return nb::borrow(chunk);
}

nb::object enrich_audio_chunk(nb::handle chunk, nb::handle elements) {
    nb::object text = chunk.attr("text");
    // Python's `replace` makes one pass and does not rescan its output: two newlines in a row
    // become one, and four become two.
    nb::setattr(chunk, "text", text.attr("replace")("\n\n", "\n"));
    nb::list transcripts;
    for (nb::handle element : elements) {
        nb::object metadata = element.attr("metadata");
        // A segment without its bounds cannot be placed in the recording; it
        // is left out rather than failing the whole chunking call.
        nb::object start_time = record::get(metadata, keys::start_time);
        if (!start_time.is_valid()) continue;
        nb::object end_time = record::get(metadata, keys::end_time);
        if (!end_time.is_valid()) continue;
        nb::object lang_id = record::get(metadata, keys::lang_id);
        nb::dict transcript;
        transcript[keys::text] = element.attr("text");
        transcript[keys::start_time] = start_time;
        transcript[keys::end_time] = end_time;
        // A missing language does not drop the segment; None is stored instead, so each transcript
        // has the same four keys.
        transcript[keys::lang_id] = lang_id.is_valid() ? lang_id : nb::none();
        transcripts.append(transcript);
    }
    // Unlike `position`, this key is written even when the list is empty, so an enriched audio or
    // video chunk has `transcripts` even if no segment had both bounds.
    record::set(chunk.attr("metadata"), keys::transcripts, transcripts);
    return nb::borrow(chunk);
}

}  // namespace

nb::object enrich_chunk(nb::handle chunk, nb::handle elements) {
    nb::object metadata = chunk.attr("metadata");
    nb::object document_type = metadata.attr("source_type");
    nb::list media;
    for (nb::handle element : elements) {
        nb::object records = record::get(element.attr("metadata"), keys::media);
        if (!records.is_valid()) continue;
        for (nb::handle record : records) {
            // Scanning the list keeps the order of first appearance: elements holding [A, B] and
            // [B, C] give [A, B, C]. The scan grows with the number of distinct records.
            if (!contains(media, record)) media.append(record);
        }
    }
    if (nb::len(media) > 0) record::set(metadata, keys::media, media);
    // The media are already stored at this point, so a patched enricher receives a chunk that has
    // them. Whatever the enricher returns becomes the result of this call.
    if (equal(document_type, keys::pdf)) return module_function("enrich_pdf_chunk")(chunk, elements);
    if (equal(document_type, keys::audio) || equal(document_type, keys::video))
        return module_function("enrich_audio_chunk")(chunk, elements);
    // Any other source type gets the media step only.
    return nb::borrow(chunk);
}

namespace {

using EnricherImpl = nb::object (*)(nb::handle, nb::handle);

// A module function with an inspectable signature: `__signature__` and
// `__annotations__` live in the instance dictionary, next to `__name__`,
// `__qualname__`, `__module__` and `__doc__`.
struct EnricherFunction {
    // The bound constructor takes no arguments, so `define_enricher` stores the target here right
    // after creating the instance.
    EnricherImpl impl = nullptr;
};

// Creates one callable and publishes it on the module as `name`. `Element` and `_EnricherFunction`
// are read from the module, so both must be there before the first call.
void define_enricher(nb::module_ &m, const char *name, EnricherImpl impl, const char *doc) {
    nb::object element_cls = m.attr("Element");
    nb::object list_of_elements = subscript(nb::handle(reinterpret_cast<PyObject *>(&PyList_Type)), element_cls);

    nb::object inspect = import("inspect");
    nb::object parameter = inspect.attr("Parameter");
    // This kind matches the named arguments of the `__call__` binding, which accepts `chunk` and
    // `elements` by position or by keyword.
    nb::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    nb::list parameters;
    parameters.append(parameter("chunk", kind, nb::arg("annotation") = element_cls));
    parameters.append(parameter("elements", kind, nb::arg("annotation") = list_of_elements));
    nb::object signature = inspect.attr("Signature")(parameters, nb::arg("return_annotation") = element_cls);

    // The hints are given twice because they are read in two ways: `inspect.signature` uses
    // `__signature__`, while `typing.get_type_hints` reads `__annotations__`. Both are built from
    // the same class objects and must be changed together.
    nb::dict annotations;
    annotations["chunk"] = element_cls;
    annotations["elements"] = list_of_elements;
    annotations["return"] = element_cls;

    nb::object fn = m.attr("_EnricherFunction")();
    nb::inst_ptr<EnricherFunction>(fn)->impl = impl;
    nb::setattr(fn, "__name__", nb::str(name));
    nb::setattr(fn, "__qualname__", nb::str(name));
    nb::setattr(fn, "__module__", nb::str(kModule));
    nb::setattr(fn, "__doc__", nb::str(doc));
    nb::setattr(fn, "__signature__", signature);
    nb::setattr(fn, "__annotations__", annotations);
    // This attribute is what `module_function` finds later, so the names given in `init` must
    // match the strings used in `enrich_chunk`.
    nb::setattr(m, name, fn);
}

void init(nb::module_ &m) {
    m.attr("Element") = import_attr("vorn_tavrine.model.element", "Element");
    bind_names(m, "vorn_tavrine.model.element_metadata", {"AUDIO", "PDF", "VIDEO"});

    // `dynamic_attr` gives each instance a dictionary; without it, `define_enricher` could not set
    // `__signature__` and the other attributes.
    nb::class_<EnricherFunction>(m, "_EnricherFunction", nb::dynamic_attr())
        .def(nb::init<>())
        .def(
            "__call__",
            [](EnricherFunction &self, nb::handle chunk, nb::handle elements) { return self.impl(chunk, elements); },
            nb::arg("chunk"), nb::arg("elements"))
        .def("__repr__",
             [](nb::handle self) { return str(cat("<function ", to_utf8(self.attr("__qualname__")), ">")); });

    define_enricher(m, "enrich_chunk", &enrich_chunk,
                    "Copies the source elements' media into the chunk (each record once, in order of first "
                    "appearance), then hands PDF chunks to enrich_pdf_chunk and audio and video chunks to "
                    "enrich_audio_chunk.");
    define_enricher(m, "enrich_pdf_chunk", &enrich_pdf_chunk,
                    "Adds `position`: the coordinates and page number of every source element that has both.");
    define_enricher(m, "enrich_audio_chunk", &enrich_audio_chunk,
                    "Collapses blank lines of the chunk text and adds `transcripts`: text, start and end time and "
                    "language of every source segment that has its start and end time.");
}

}  // namespace
}  // namespace vt::chunker::structured_element

VT_MODULE("vorn_tavrine.chunker.structured_element.chunk_enricher", vt::chunker::structured_element::init);
