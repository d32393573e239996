// `create_base_chunk_metadata` and `ORIGINAL_FILE_METADATA`.
#include "vorn_tavrine/chunker/utils.hpp"

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::chunker {
namespace {

// Builds the metadata a composed chunk starts from and makes element texts repeatable by swapping
// media ids for content digests. `create_impl` serves both the C++ function and the Python
// binding. With `MediaDigests`, the `add` calls must come before `append_stable`, which replaces
// just the ids the table holds at that moment.
constexpr const char *kModule = "vorn_tavrine.chunker.utils";
const vt::ModuleHandle this_module{kModule};
const vt::Name original_file_metadata{ORIGINAL_FILE_METADATA};

nb::object create_impl(nb::handle module, nb::handle metadata) {
    nb::object result = call_kw(module.attr("ElementMetadata"), model::base_metadata_fields(metadata));
    nb::object original = record::get_or(metadata, original_file_metadata, nb::none());
    // A missing field and a stored None are treated alike. The deep copy keeps later edits of the
    // chunk's nested metadata from reaching the input's.
    if (!original.is_none())
        nb::setattr(result, ORIGINAL_FILE_METADATA, module.attr("copy").attr("deepcopy")(original));
    return result;
}

}  // namespace

nb::object create_base_chunk_metadata(nb::handle metadata) { return create_impl(this_module.get(), metadata); }

namespace {

const vt::Name media_id{"media_id"}, media_content{"media_content"};

nb::object media_field(nb::handle item, nb::handle name) {
    if (is_dict(item)) return nb::borrow(dict_value(item, name));
    return attr_if_present(item, name.ptr());
}

}  // namespace

void MediaDigests::add(nb::handle module, nb::handle media_list) {
    if (!media_list.is_valid() || media_list.is_none() || !is_list(media_list)) return;
    for (nb::handle item : media_list) {
        nb::object id = media_field(item, media_id);
        nb::object content = media_field(item, media_content);
        // An empty id is left out because it would match any "[]" in a text; empty content is
        // still digested.
        if (!id.is_valid() || !content.is_valid() || !is_str(id) || !is_str(content) || str_length(id) == 0) continue;
        std::string key = to_utf8(id);
        // The first item with a given id wins, and a repeated one costs no hashing.
        if (digests_.count(key)) continue;
        // Lets a lone surrogate be encoded where strict UTF-8 would raise.
        nb::object data = nb::str(content).attr("encode")("utf-8", "surrogatepass");
        digests_.emplace(std::move(key), to_utf8(module.attr("hashlib").attr("sha256")(data).attr("hexdigest")()));
    }
}

void MediaDigests::append_stable(std::string &out, std::string_view text) const {
    if (digests_.empty()) {
        out.append(text);
        return;
    }
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('[', i);
        if (open == std::string_view::npos) break;
        size_t close = text.find(']', open + 1);
        if (close == std::string_view::npos) break;
        auto found = digests_.find(std::string(text.substr(open + 1, close - open - 1)));
        // Stepping past just the '[' lets an inner bracket match: in "[[x]" the key "[x" fails,
        // the scan resumes at 1 and finds "x".
        if (found == digests_.end()) {
            out.append(text.substr(i, open + 1 - i));
            i = open + 1;
            continue;
        }
        // For "a [x] b" with x known, `open` is 2 and `close` is 4: "a [", the digest and "]" go
        // out and `i` becomes 5, leaving " b" for the tail.
        out.append(text.substr(i, open + 1 - i));
        out.append(found->second);
        out.push_back(']');
        i = close + 1;
    }
    out.append(text.substr(i));
}

}  // namespace vt::chunker

namespace {

void init(nb::module_ &m) {
    m.attr("copy") = vt::import("copy");
    m.attr("ElementMetadata") = vt::import_attr("vorn_tavrine.model.element_metadata", "ElementMetadata");
    m.attr("ORIGINAL_FILE_METADATA") = vt::chunker::ORIGINAL_FILE_METADATA;
    // A handle owns no reference, so the module has to outlive the function below.
    nb::handle module = m;
    m.def(
        "create_base_chunk_metadata",
        [module](nb::handle metadata) { return vt::chunker::create_impl(module, metadata); },
        nb::sig("def create_base_chunk_metadata(metadata: vorn_tavrine.model.element_metadata.ElementMetadata) -> "
                "vorn_tavrine.model.element_metadata.ElementMetadata"),
        nb::arg("metadata"),
        "The metadata a composed chunk starts from: the input's source, source type and load time, "
        "and a deep copy of its original file metadata when that is not None.");
}

}  // namespace

VT_MODULE("vorn_tavrine.chunker.utils", init);
