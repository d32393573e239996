// `BaseIndexer`: the nine abstract operations that every chunk indexer
// implements, in their slot order.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/indexer_common.hpp"

namespace {

// Creates the abstract Python class that fixes the call shape of chunk indexers and holds no
// storage logic of its own. Its native bodies accept the arguments and return None, so the results
// described in the docstrings come from subclasses that override them. The signature texts are
// constants of the shared indexer header; FulltextDBIndexer binds its methods with the same
// constants, which keeps contract and implementation in step.
void init(nb::module_ &m) {
    nb::object abc = vt::import("abc");
    // These three attributes make the names importable from this module; the class takes its base
    // from `abc` directly and does not read them back.
    m.attr("ABC") = abc.attr("ABC");
    m.attr("abstractmethod") = abc.attr("abstractmethod");
    m.attr("Any") = vt::import_attr("typing", "Any");
    using nb::arg;
    // Each body has a handle for self, one for each named argument, and a trailing kwargs, so a
    // new parameter means changing the lambda, the signature constant and the arg list together.
    // For example, get_file_chunks takes four handles: self, file_id, page and size. Options that
    // only some indexers need, such as db_engine, travel in kwargs.
    vt::ClassBuilder(m, "BaseIndexer")
        .base(abc.attr("ABC"))
        .doc(
            "The contract of every chunk indexer.\n\n"
            "Chunks are element mappings whose metadata carries `file_id` and `chunk_id`. Writes return\n"
            "{\"success\", \"error_message\", \"total\"}, single-chunk writes {\"success\", \"error_message\",\n"
            "\"chunk_id\"}, deletes and metadata updates {\"success\", \"error_message\"}, and pages\n"
            "{\"chunks\", \"pagination\"}; `error_message` is empty on success.")
        .def_abstract(
            "index_file_chunks", [](nb::handle, nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(vt::indexer::sig::index_file_chunks), arg("elements"), arg("file_id"), arg("kwargs"),
            "Replaces every stored chunk of the file `file_id` by `elements`.")
        .def_abstract(
            "get_file_chunks", [](nb::handle, nb::handle, nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(vt::indexer::sig::get_file_chunks), arg("file_id"), arg("page") = 0, arg("size") = 20,
            arg("kwargs"), "Page `page` (from 0) of the file's chunks, `size` per page, in metadata `order`.")
        .def_abstract(
            "delete_file_chunks", [](nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(vt::indexer::sig::delete_file_chunks), arg("file_id"), arg("kwargs"),
            "Deletes every chunk of the file.")
        .def_abstract(
            "index_chunks", [](nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(vt::indexer::sig::index_chunks), arg("elements"), arg("kwargs"),
            "Inserts the chunks or overwrites stored chunks with the same ids; deletes nothing.")
        .def_abstract(
            "index_chunk", [](nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(vt::indexer::sig::index_chunk), arg("element"), arg("kwargs"),
            "Indexes one chunk; its neighbours' links are left as they are.")
        .def_abstract(
            "get_chunk", [](nb::handle, nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(vt::indexer::sig::get_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"),
            "The chunk as an element mapping, or None when it is not stored.")
        .def_abstract(
            "update_chunk", [](nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(vt::indexer::sig::update_chunk), arg("element"), arg("kwargs"),
            "Replaces the text and metadata of a stored chunk; fails when it does not exist.")
        .def_abstract(
            "update_chunk_metadata",
            [](nb::handle, nb::handle, nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(vt::indexer::sig::update_chunk_metadata), arg("chunk_id"), arg("file_id"), arg("metadata"),
            arg("kwargs"), "Merges the given keys into a stored chunk's metadata; fails when it does not exist.")
        .def_abstract(
            "delete_chunk", [](nb::handle, nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(vt::indexer::sig::delete_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"),
            "Deletes one chunk.")
        .build();
}

}  // namespace

// The full-text indexer binds BaseIndexer by this module name, so the two strings must agree.
VT_MODULE("vorn_tavrine.indexer.base_indexer", init);
