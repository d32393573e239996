// `ChunkerType`: the chunker kinds a router reports under `CHUNKER_TYPE_KEY`.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/kind_enums.hpp"

namespace {

void init(nb::module_ &m) {
    m.attr("CHUNKER_TYPE_KEY") = vt::model::CHUNKER_TYPE_KEY;
    vt::make_str_enum(m, "ChunkerType", {
        {"ID_REGULATION_CHUNKER", "id_regulation_chunker"},
        {"STRUCTURED_ELEMENT_CHUNKER", "structured_element_chunker"},
        {"UNCATEGORIZED", "uncategorized"},
    });
}

}  // namespace

VT_MODULE("vorn_tavrine.model.chunker_type", init);
