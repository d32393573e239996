// The metadata every composed chunk starts from.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::chunker {

inline constexpr const char *ORIGINAL_FILE_METADATA = "original_file_metadata";

// `create_base_chunk_metadata(metadata)`: a new `ElementMetadata` with the
// input's `source`, `source_type` and `loaded_datetime`, plus a deep copy of a
// non-null `original_file_metadata`.
nb::object create_base_chunk_metadata(nb::handle metadata);

// The media ids of one call, each with the SHA-256 hex digest of its item's
// `media_content`. Records draw their ids at random when a file is loaded, so
// a default file id digests the element texts with every "[media_id]" they
// name written as "[digest]" instead: the same bytes give the same file id
// (and so the same chunk ids) in every run and process.
class MediaDigests {
  public:
    // Takes the items of one element's `media` list (dumped records or
    // records; items without a text id and content are left out). `module`
    // is the calling chunker's module, which binds `hashlib`.
    void add(nb::handle module, nb::handle media_list);
    // Appends `text` to `out`, every bracketed id known here replaced.
    void append_stable(std::string &out, std::string_view text) const;
    bool empty() const { return digests_.empty(); }

  private:
    std::unordered_map<std::string, std::string> digests_;
};

}  // namespace vt::chunker
