// `vorn_tavrine.chunker.table`: the table chunker and its text formats.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::chunker::table {
namespace {

void init(nb::module_ &m) {
    init_package(m, "Table chunking: table elements cut into chunks in Markdown, CSV, HTML or YAML.",
                 {{"vorn_tavrine.chunker.table.table_chunker", {"CSV", "HTML", "MARKDOWN", "YAML", "TableChunker"}}});
}

}  // namespace
}  // namespace vt::chunker::table

VT_PACKAGE("vorn_tavrine.chunker.table", vt::chunker::table::init);
