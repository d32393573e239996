// `vorn_tavrine.chunker.id_regulation`: the Indonesian-regulation chunker
// package; its chunk records live in `models`.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) { vt::init_package(m, "Indonesian-regulation chunking: chunk records.", {}); }

}  // namespace

VT_PACKAGE("vorn_tavrine.chunker.id_regulation", init);
