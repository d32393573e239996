// `vorn_tavrine.chunker.table`: the table chunker and its text formats.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Table chunking: table elements cut into chunks in Markdown, CSV, HTML or YAML.",
                     {{"vorn_tavrine.chunker.table.table_chunker", {"CSV", "HTML", "MARKDOWN", "YAML", "TableChunker"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.chunker.table", init);
