// `ChunkerType`: the chunker kinds a router reports under `CHUNKER_TYPE_KEY`.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/kind_enums.hpp"

namespace vt::model {
namespace {

// Fills the Python module with the key constant and a string enumeration built from name and value
// pairs, where each value is the member name in lower case, when the registered init runs.
void init(nb::module_ &m) {
    m.attr("CHUNKER_TYPE_KEY") = model::CHUNKER_TYPE_KEY;
    make_str_enum(m, "ChunkerType",
                  {
                      {"ID_REGULATION_CHUNKER", "id_regulation_chunker"},
                      {"STRUCTURED_ELEMENT_CHUNKER", "structured_element_chunker"},
                      {"UNCATEGORIZED", "uncategorized"},
                  });
}

}  // namespace
}  // namespace vt::model

VT_MODULE("vorn_tavrine.model.chunker_type", vt::model::init);
