// `ConverterType`: the converter kinds a router reports under `CONVERTER_TYPE_KEY`.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/kind_enums.hpp"

namespace vt::model {
namespace {

void init(nb::module_ &m) {
    m.attr("CONVERTER_TYPE_KEY") = model::CONVERTER_TYPE_KEY;
    make_str_enum(m, "ConverterType",
                  {
                      {"DOC", "doc"},
                      {"UNCATEGORIZED", "uncategorized"},
                  });
}

}  // namespace
}  // namespace vt::model

VT_MODULE("vorn_tavrine.model.converter_type", vt::model::init);
