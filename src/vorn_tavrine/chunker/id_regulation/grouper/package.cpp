// `vorn_tavrine.chunker.id_regulation.grouper`: the groupers that cut tagged
// regulation elements into article groups, and the readers over a group.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Regulation grouping: article groups and the readers over their elements.",
                     {{"vorn_tavrine.chunker.id_regulation.grouper.utils",
                       {"ELEMENT_JOIN_SEPARATOR", "ArticleGroup", "detect_article_section_type", "extract_clauses"}},
                      {"vorn_tavrine.chunker.id_regulation.grouper.standard_grouper", {"group_by_article"}},
                      {"vorn_tavrine.chunker.id_regulation.grouper.amendment_grouper", {"group_by_article_amendment"}},
                      {"vorn_tavrine.chunker.id_regulation.grouper.utils", {"join_text", "page_of", "positions_of"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.chunker.id_regulation.grouper", init);
