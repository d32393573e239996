// `vorn_tavrine.data_generator.text_rewrite_data_generator`: the LLM text rewrite generator.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Registers the package with its docstring and ties its one submodule to the class name listed for
// it, `LLMTextRewriteDataGenerator`.
void init(nb::module_ &m) {
    vt::init_package(m, "Rewriting element text with a language model.",
                     {{"vorn_tavrine.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator",
                       {"LLMTextRewriteDataGenerator"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.data_generator.text_rewrite_data_generator", init);
