// The flat loader's `Element` records as its merger's folds
// (loader/html/flat/html_flat_folds.hpp) and its table builder's row split
// and image pick (flat_table_utils.hpp) read and change them: each element's
// metadata record read and written in place, a missing key read as absent.
// The merger and the table builder each add what only they do (the merger
// its shared steps and the records it makes, the table builder its copy).
#pragma once
#include <cstddef>

#include <nanobind/nanobind.h>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"

namespace nb = nanobind;

namespace vt::loader::html::utils {

namespace record_keys {
inline const Name metadata{"metadata"}, text{"text"}, html_tags{"html_tags"}, media{"media"};
}  // namespace record_keys

inline nb::object element_metadata(nb::handle element) { return element.attr(record_keys::metadata); }

// The tag path as stored, set to a new empty list first when missing.
inline nb::object stored_tags_of(nb::handle element) {
    nb::object metadata = element_metadata(element);
    nb::object tags = record::get(metadata, record_keys::html_tags);
    if (tags.is_valid()) return tags;
    record::set(metadata, record_keys::html_tags, nb::list());
    return record::get(metadata, record_keys::html_tags);
}

// The element's media list when it has one that is not empty.
inline nb::object media_of(nb::handle element) {
    nb::object media = record::get(element_metadata(element), record_keys::media);
    if (!media.is_valid() || !truthy(media)) return nb::object();
    return media;
}

struct ElementRecords {
    using Item = nb::object;
    using Items = nb::list;

    Items items() { return nb::list(); }
    void push(Items &list, nb::handle e) { list.append(e); }
    size_t size(const Items &list) { return list.size(); }
    nb::object item(nb::handle e) { return nb::borrow(e); }
    nb::object text(nb::handle e) { return e.attr(record_keys::text); }
    void set_text(nb::handle e, nb::handle text) { e.attr(record_keys::text) = text; }
    // The tag path, invalid when missing.
    nb::object tags(nb::handle e) { return record::get(element_metadata(e), record_keys::html_tags); }
    nb::object stored_tags(nb::handle e) { return stored_tags_of(e); }
    nb::object media(nb::handle e) { return media_of(e); }
    // The metadata value under `key`, invalid when absent.
    nb::object get(nb::handle e, nb::handle key) { return record::get(element_metadata(e), key); }
    void set(nb::handle e, nb::handle key, nb::handle value) { record::set(element_metadata(e), key, value); }
    // `e in elements`.
    bool holds(nb::handle elements, nb::handle e) { return holds_element(elements, e); }
};

}  // namespace vt::loader::html::utils
