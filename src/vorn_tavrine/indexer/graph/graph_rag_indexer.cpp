// `BaseGraphRAGIndexer`: the chunk-indexer contract plus `resolve_entities`,
// for indexers that hand chunk texts to a graph-RAG engine.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    // `BaseIndexer` has to be on the module before the builder reads it back as the base class.
    vt::bind_names(m, "vorn_tavrine.indexer", {"BaseIndexer"});
    m.attr("abstractmethod") = vt::import_attr("abc", "abstractmethod");
    vt::ClassBuilder(m, "BaseGraphRAGIndexer")
        .base(m.attr("BaseIndexer"))
        .doc("Abstract base class for Graph RAG Indexer.\n\nThis class defines the interface for a Graph RAG Indexer.")
        .def_abstract(
            "resolve_entities",
            [](nb::handle) -> nb::object {
                // The Python error is set first and then thrown as a C++ exception, so a subclass
                // that calls this body through `super()` gets `NotImplementedError` rather than a
                // silent None.
                PyErr_SetNone(PyExc_NotImplementedError);
                throw nb::python_error();
            },
            nb::sig("def resolve_entities(self) -> None"), "Resolve entities in the graph.")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.indexer.graph.graph_rag_indexer", init);
